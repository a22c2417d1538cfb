#include "test_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

void closeBoth(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

// Runs fork() on one thread that lives as long as the process: a child's
// death signal follows the thread that forked it, and the threads that
// start children (a test's helper threads too) may end long before them.
void forkOnSpawner(const std::function<void()> &job) {
    struct Spawner {
        std::mutex callers, m;
        std::condition_variable cv;
        const std::function<void()> *job = nullptr;
        bool done = false;
        Spawner() {
            std::thread([this] {
                std::unique_lock<std::mutex> l(m);
                for (;;) {
                    cv.wait(l, [this] { return job != nullptr; });
                    (*job)();
                    job = nullptr;
                    done = true;
                    cv.notify_all();
                }
            }).detach();
        }
    };
    static Spawner *s = new Spawner; // never ends, never destroyed
    std::lock_guard<std::mutex> one(s->callers);
    std::unique_lock<std::mutex> l(s->m);
    s->done = false;
    s->job = &job;
    s->cv.notify_all();
    s->cv.wait(l, [] { return s->done; });
}

// In the forked child: tells the parent why, and ends.
[[noreturn]] void childFailed(int fd) {
    const int err = errno;
    ssize_t n = write(fd, &err, sizeof err);
    (void)n;
    _exit(127);
}

} // namespace

TestChild::~TestChild() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

bool TestChild::start(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    if (pid_ > 0 || argv.empty())
        return false;
    // Everything the child needs is made before the fork: between fork and
    // exec it may only make system calls (the test has threads, and a lock
    // one of them held stays locked in the child).
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e)
        envStore.push_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : envStore)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // Close-on-exec, so children started at the same time by other threads
    // get none of them. fail is closed by a successful exec and carries
    // errno when the exec failed.
    int in[2], out[2], fail[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        closeBoth(in);
        return false;
    }
    if (pipe2(fail, O_CLOEXEC) != 0) {
        closeBoth(in);
        closeBoth(out);
        return false;
    }
    pid_t pid = -1;
    forkOnSpawner([&] {
        const pid_t parent = getpid();
        pid = fork();
        if (pid != 0)
            return;
        // The child ends with the test process, also when that is killed;
        // a parent that died before this line is no longer our parent.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            childFailed(fail[1]);
        if (getppid() != parent)
            _exit(127);
        // dup2 leaves the close-on-exec flag off the copies.
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0)
            childFailed(fail[1]);
        execve(args[0], args.data(), envp.data());
        childFailed(fail[1]);
    });
    close(in[0]);
    close(out[1]);
    close(fail[1]);
    bool ok = pid > 0;
    if (ok) {
        int err = 0;
        ssize_t n;
        do
            n = read(fail[0], &err, sizeof err);
        while (n < 0 && errno == EINTR);
        if (n > 0) { // the exec failed
            waitpid(pid, nullptr, 0);
            ok = false;
        }
    }
    close(fail[0]);
    if (!ok) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    pid_ = pid;
    in_ = in[1];
    out_ = out[0];
    return true;
}

bool TestChild::write(const std::string &s) {
    return in_ >= 0 && ::write(in_, s.data(), s.size()) == ssize_t(s.size());
}

bool TestChild::readLine(std::string *line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        if (out_ < 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, msLeft(deadline)) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            close(out_);
            out_ = -1;
            return false;
        }
        buffer_.append(chunk, size_t(n));
    }
}

std::string TestChild::waitLine(const std::string &prefix, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (readLine(&line, msLeft(deadline)))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line;
    return {};
}

void TestChild::signal(int sig) {
    if (pid_ > 0)
        kill(pid_, sig);
}

int TestChild::wait(int timeoutMs) {
    if (pid_ <= 0)
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        usleep(5000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child process with its standard output on a pipe, for the two-process tests.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace vxtest {

// pid_ is positive only from a successful start() until the child is reaped; signal(), wait() and
// the destructor test it before they touch a process.
class ChildProcess {
public:
    // env: extra "NAME=VALUE" entries on top of this process's environment.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // envStore owns the strings and is filled before any pointer into it is taken: growing it
        // later could move them and leave envp dangling.
        std::vector<std::string> envStore;
        for (char **e = environ; *e; ++e)
            envStore.push_back(*e);
        for (const std::string &e : env)
            envStore.push_back(e);
        std::vector<char *> envp;
        for (std::string &e : envStore)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const int r = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // The child has its own copy of the write end. Were this one kept open, read() would never
        // report the end of the output.
        close(fds[1]);
        if (r != 0) {
            close(fds[0]);
            pid_ = -1;
            return false;
        }
        out_ = fds[0];
        return true;
    }

    // Next line starting with prefix within timeoutMs; empty when none came.
    std::string waitLine(const std::string &prefix, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl;
            // Lines that do not match are dropped for good. With "a\nready 1\nb\n" buffered and
            // the prefix "ready", a is discarded, "ready 1" is returned and b stays for the next
            // call.
            while ((nl = buf_.find('\n')) != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Tested after the buffer is searched, so a full line already read is still found once
            // the time is up or the pipe is closed.
            if (left.count() <= 0 || out_ < 0)
                return {};
            pollfd p{out_, POLLIN, 0};
            // A time-out or an interrupting signal comes back here, and the next round works out
            // the time left anew.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                close(out_);
                out_ = -1;
                continue;
            }
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    void signal(int sig) {
        if (pid_ > 0)
            kill(pid_, sig);
    }

    // Exit status, or -1 when it had to be killed after timeoutMs.
    int wait(int timeoutMs) {
        if (pid_ <= 0)
            return -1;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // SIGKILL cannot be caught or ignored, so the waitpid() after it may block.
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            usleep(5000);
        }
        // Once reaped, the number may be given to another process; forgetting it keeps signal()
        // and the destructor from hitting that one.
        pid_ = -1;
        // A child ended by SIGTERM (15) gives 128 + 15 = 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Reaps as well as kills, so no zombie is left in the test process.
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buf_;
};

} // namespace vxtest

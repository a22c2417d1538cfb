/*
 * Runs a program as a child process and exchanges text with it over two pipes. The constructor
 * forks and executes argv, and started() tells whether that gave a process. readLine() gathers
 * output in buffer_ until it holds a newline, so bytes past one line serve the next call. wait()
 * polls for the exit and records that the child was reaped, which tells the destructor whether it
 * still has to kill it.
 */
#pragma once
// A child process with pipes to its standard input and output.

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class Child {
public:
    explicit Child(const std::vector<std::string> &argv) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            // execv does no PATH search, so argv[0] must be a path. The next line runs only when
            // it fails; _exit skips the exit handlers and stdio buffers copied from the parent.
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        // While the parent held this write end, reading out_ could never reach end of file.
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
    }
    bool write(const std::string &s) {
        return ::write(in_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    // One line of output (without the newline), or false after timeoutMs.
    bool readLine(std::string *line, int timeoutMs) {
        while (true) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                *line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return false;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return false;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // Exit status, or -1 when still running after timeoutMs.
    int wait(int timeoutMs) {
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // Death by a signal maps above 128, as in a shell: SIGKILL (9) gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20000);
        }
        return -1;
    }
    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    bool exited_ = false;
    std::string buffer_;
};

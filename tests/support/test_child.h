#pragma once
// A child process of a test or benchmark: its standard input and output on
// pipes, its lines read with a time limit, its end awaited with one. The
// child is killed when the test process ends, also when it is killed (by a
// time-out), so no child is left behind.

#include <string>
#include <sys/types.h>
#include <vector>

class TestChild {
public:
    TestChild() = default;
    // Starts at once; see start().
    explicit TestChild(const std::vector<std::string> &argv,
                       const std::vector<std::string> &env = {}) {
        start(argv, env);
    }
    // Kills a child that still runs.
    ~TestChild();
    TestChild(const TestChild &) = delete;
    TestChild &operator=(const TestChild &) = delete;

    // argv[0] is the program's path; env: "NAME=VALUE" entries on top of
    // this process's environment. false when it could not be started.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // Writes to the child's standard input.
    bool write(const std::string &s);
    // One line of output (without the newline); false after timeoutMs or at
    // the end of the output.
    bool readLine(std::string *line, int timeoutMs);
    // The next line that starts with prefix, within timeoutMs; empty when
    // none came.
    std::string waitLine(const std::string &prefix, int timeoutMs);

    void signal(int sig);
    // Exit status (128 + the signal's number for a child ended by one), or -1
    // when it still ran after timeoutMs; it is then killed.
    int wait(int timeoutMs);

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

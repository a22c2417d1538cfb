#include "test_child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

TEST(TestChild, RunsAProgramOnPipesOrSaysItCouldNot) {
    TestChild child({"/bin/sh", "-c", "read x; echo got $x; echo $SEEN; exit 3"}, {"SEEN=env"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.write("hello\n"));
    EXPECT_EQ(child.waitLine("got", 5000), "got hello");
    std::string line;
    ASSERT_TRUE(child.readLine(&line, 5000));
    EXPECT_EQ(line, "env");
    EXPECT_EQ(child.wait(5000), 3);

    TestChild missing;
    EXPECT_FALSE(missing.start({"/nonexistent/program"}));
    EXPECT_FALSE(missing.started());
}

// Waits for pid (a child of this process) for up to ms; its status, or -1.
int reap(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// In a process of its own: a "test" process starts a long child and is
// then killed; the child is reparented here (a subreaper) and must die.
// Exit codes: 0 it died, 1 it lived on, 2 set-up failed, 3 it ended
// otherwise, 4 it did not outlive the thread that started it.
[[noreturn]] void childOfAKilledTest() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int fds[2];
    if (pipe(fds) != 0)
        std::_Exit(2);
    const pid_t test = fork();
    if (test == 0) {
        // Started by a thread that then ends, as tests start cameras side
        // by side: the child outlives the thread.
        TestChild child;
        std::thread([&child] { child.start({"/bin/sleep", "60"}); }).join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int pid = child.pid();
        if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) != 0)
            pid = -1;
        if (write(fds[1], &pid, sizeof pid) != sizeof pid)
            std::_Exit(2);
        pause();
        std::_Exit(0);
    }
    int pid = 0;
    if (read(fds[0], &pid, sizeof pid) != sizeof pid || pid == 0)
        std::_Exit(2);
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    if (pid < 0)
        std::_Exit(4);
    const int status = reap(pid, 5000);
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::_Exit(1);
    }
    std::_Exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 3);
}

TEST(TestChild, EndsWhenTheTestProcessIsKilled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(childOfAKilledTest(), ::testing::ExitedWithCode(0), "");
}

} // namespace

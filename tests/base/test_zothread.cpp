#include "zoclock.h"
#include "zothread.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

namespace {

// Runs until stopped or until its own time limit passes.
class SleeperThread : public ZoThread {
public:
    explicit SleeperThread(int limitMs) : limit(limitMs) {}
    void run() override {
        QElapsedTimer t;
        t.start();
        while (!isThreadStopped(this) && t.elapsed() < limit)
            msleep(1);
        finished = true;
    }
    const int limit;
    std::atomic<bool> finished{false};
};

struct JoinCase {
    const char *name;
    const char *what;
    int runMs;        // how long the worker runs unless stopped
    int joinMs;       // argument of join (msec); INT_MIN for join ()
    bool stopFirst;   // stop before joining
    bool expectEnded; // the thread has ended when join returns
    qint64 maxWaitMs; // upper bound on the time join takes
};

void PrintTo(const JoinCase &c, std::ostream *os) {
    *os << c.what;
}

class ZoThreadJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(ZoThreadJoin, ReturnsWhenEndedOrAtDeadline) {
    const JoinCase &c = GetParam();
    SleeperThread thread(c.runMs);
    thread.start();
    if (c.stopFirst)
        thread.stop();
    QElapsedTimer t;
    t.start();
    if (c.joinMs == INT_MIN)
        thread.join();
    else
        thread.join(c.joinMs);
    const qint64 waited = t.elapsed();
    EXPECT_EQ(c.expectEnded, !thread.isRunning()) << c.what;
    EXPECT_LT(waited, c.maxWaitMs) << c.what;
    thread.stop();
    thread.join();
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ZoThreadJoin,
    ::testing::Values(
        JoinCase{"WaitsForEnd", "join () waits for the end", 150, INT_MIN, false, true, 5000},
        JoinCase{"ZeroWaitsForEnd", "join (0) waits like join ()", 150, 0, false, true, 5000},
        JoinCase{"NegativeWaitsForEnd", "join (-5) waits like join ()", 150, -5, false, true, 5000},
        JoinCase{"LimitLeavesWorkerRunning", "join (100) leaves a long worker running", 10000, 100,
                 false, false, 2000},
        JoinCase{"LimitEndsEarlyWhenStopped", "join (5000) returns early once stopped", 10000, 5000,
                 true, true, 2000}),
    [](const ::testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

// The thread's end includes its finished() signal: an owner that deletes
// the thread once join returns must not do so while that signal still runs.
TEST(ZoThreadJoin, ALimitedJoinReturnsOnlyAfterTheFinishedSignal) {
    for (int limit : {INT_MIN, 5000}) {
        SleeperThread thread(0);
        std::atomic<bool> slotDone{false};
        QObject::connect(
            &thread, &QThread::finished, &thread,
            [&] {
                QThread::msleep(50);
                slotDone = true;
            },
            Qt::DirectConnection);
        thread.start();
        if (limit == INT_MIN)
            thread.join();
        else
            thread.join(limit);
        EXPECT_TRUE(slotDone) << limit;
        EXPECT_TRUE(thread.isFinished()) << limit;
    }
}

TEST(ZoThreadJoin, DeadlineIsAtLeastTheLimit) {
    SleeperThread thread(10000);
    thread.start();
    QElapsedTimer t;
    t.start();
    thread.join(100);
    EXPECT_GE(t.elapsed(), 99);
    EXPECT_TRUE(thread.isRunning());
    ZoThread::stopAndDelete(nullptr);
    thread.stop();
    thread.join();
    EXPECT_TRUE(thread.finished);
}

// A clock that stands still until the test moves it.
class FakeClock : public ZoClock {
public:
    qint64 monotonicMs() const override { return mono; }
    qint64 wallMs() const override { return wall; }
    std::atomic<qint64> mono{5000};
    std::atomic<qint64> wall{1700000000000};
};

TEST(ZoThreadJoin, DeadlineFollowsTheMonotonicClockOnly) {
    FakeClock clock;
    SleeperThread thread(10000);
    thread.setClock(&clock);
    thread.start();
    std::atomic<bool> advanced{false};
    std::thread mover([&] {
        QThread::msleep(100);
        clock.wall -= 3600 * 1000; // a wall-clock step changes nothing
        QThread::msleep(100);
        advanced = true;
        clock.mono += 1000;
    });
    thread.join(1000);
    EXPECT_TRUE(advanced); // returned only once monotonic time had passed
    EXPECT_TRUE(thread.isRunning());
    mover.join();
    thread.stop();
    thread.join();
}

TEST(ZoThreadStatics, NullThreadIsStoppedAndNotRunning) {
    EXPECT_TRUE(ZoThread::isThreadStopped(nullptr));
    EXPECT_FALSE(ZoThread::isThreadRunning(nullptr));
    ZoThread::stopAndDelete(nullptr); // must not crash
}

TEST(ZoThreadStatics, FlagAndRunningState) {
    auto *thread = new SleeperThread(10000);
    EXPECT_FALSE(ZoThread::isThreadStopped(thread));
    EXPECT_FALSE(ZoThread::isThreadRunning(thread));
    thread->start();
    EXPECT_TRUE(ZoThread::isThreadRunning(thread));
    thread->stop();
    EXPECT_TRUE(ZoThread::isThreadStopped(thread));
    QElapsedTimer t;
    t.start();
    ZoThread::stopAndDelete(thread); // stop, join, delete
    EXPECT_LT(t.elapsed(), 2000);
}

// Sleeps once, long, and tells whether the full time passed.
class PauseThread : public ZoThread {
public:
    void run() override { fullPause = sleepUnlessStopped(20000); }
    std::atomic<bool> fullPause{true};
};

TEST(ZoThreadSleep, StopWakesASleepingWorker) {
    PauseThread thread;
    thread.start();
    QThread::msleep(20);
    QElapsedTimer t;
    t.start();
    thread.stop();
    thread.join();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(thread.fullPause);
}

TEST(ZoThreadSleep, AWakeUpCutsOneSleepShortAndIsNeverLost) {
    PauseThread thread;
    thread.start();
    QThread::msleep(20);
    QElapsedTimer t;
    t.start();
    thread.wakeUp();
    thread.join();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(thread.fullPause);
    EXPECT_FALSE(thread.isStopped());

    // Made while nobody sleeps, it cuts the next sleep short, and only that.
    ZoThread idle;
    idle.wakeUp();
    t.restart();
    EXPECT_FALSE(idle.sleepUnlessStopped(10000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(idle.sleepUnlessStopped(20));
}

TEST(ZoThreadSleep, FullPauseWithoutStop) {
    ZoThread idle;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(idle.sleepUnlessStopped(30));
    EXPECT_GE(t.elapsed(), 29);
    idle.stop();
    EXPECT_FALSE(idle.sleepUnlessStopped(10000));
}

} // namespace

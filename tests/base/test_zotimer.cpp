#include "zoclock.h"
#include "zotimer.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Fired {
    std::atomic<int> count{0};
    std::atomic<QThread *> thread{nullptr};
};

void onTimeout(void *context) {
    auto *f = static_cast<Fired *>(context);
    f->thread = QThread::currentThread();
    ++f->count;
}

// Waits up to limitMs of real time for the callback.
bool waitFired(const Fired &f, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (f.count == 0 && t.elapsed() < limitMs)
        QThread::msleep(1);
    return f.count > 0;
}

// Hand-driven clock: the test moves the monotonic and the wall reading
// separately, the way a wall-clock step moves only the latter.
class FakeClock : public ZoClock {
public:
    qint64 monotonicMs() const override {
        ++monoReads;
        return mono;
    }
    qint64 wallMs() const override { return wall; }
    std::atomic<qint64> mono{1000};
    std::atomic<qint64> wall{1700000000000};
    mutable std::atomic<int> monoReads{0};
};

TEST(ZoTimer, StopBeforeFiringNeverCallsAndReturnsQuickly) {
    Fired f;
    ZoTimer timer(&f, onTimeout);
    timer.start(20000);
    QThread::msleep(100);
    QElapsedTimer t;
    t.start();
    timer.stop();
    // Far below the interval; room for a loaded machine and the checkers.
    EXPECT_LT(t.elapsed(), 2000);
    QThread::msleep(50);
    EXPECT_EQ(0, f.count);
}

TEST(ZoTimer, ZeroIntervalFiresAtOnceOnTheTimerThread) {
    Fired f;
    ZoTimer timer(&f, onTimeout);
    timer.start(0);
    ASSERT_TRUE(waitFired(f, 5000));
    timer.stop();
    EXPECT_EQ(1, f.count);
    EXPECT_NE(nullptr, f.thread.load());
    EXPECT_NE(QThread::currentThread(), f.thread.load());
}

TEST(ZoTimer, FiresOnceAfterTheInterval) {
    Fired f;
    ZoTimer timer(&f, onTimeout);
    QElapsedTimer t;
    t.start();
    timer.start(60);
    ASSERT_TRUE(waitFired(f, 5000));
    EXPECT_GE(t.elapsed(), 59);
    QThread::msleep(100);
    EXPECT_EQ(1, f.count);
}

TEST(ZoTimer, DestroyingARunningTimerStopsItFirst) {
    Fired f;
    {
        ZoTimer timer(&f, onTimeout);
        timer.start(100);
    }
    QThread::msleep(250);
    EXPECT_EQ(0, f.count);
}

TEST(ZoTimer, NullCallbackWaitsAndEnds) {
    ZoTimer timer(nullptr, nullptr);
    timer.start(10);
    QThread::msleep(50);
    timer.stop(); // joins an ended thread
    SUCCEED();
}

TEST(ZoTimer, RestartReplacesTheRunningWait) {
    Fired f;
    ZoTimer timer(&f, onTimeout);
    timer.start(20000);
    timer.start(0);
    ASSERT_TRUE(waitFired(f, 5000));
    timer.stop();
    EXPECT_EQ(1, f.count);
}

// The watchdog's callback cancels a connect while the connecting thread
// stops the timer: the stop must wait for the callback instead of freeing
// the thread under it.
struct Blocking {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
};

void onTimeoutBlocking(void *context) {
    auto *b = static_cast<Blocking *>(context);
    b->entered = true;
    QElapsedTimer t;
    t.start();
    while (!b->release && t.elapsed() < 5000)
        QThread::msleep(1);
    b->left = true;
}

TEST(ZoTimer, StopDuringTheCallbackWaitsForItToReturn) {
    Blocking b;
    ZoTimer timer(&b, onTimeoutBlocking);
    timer.start(0);
    QElapsedTimer t;
    t.start();
    while (!b.entered && t.elapsed() < 5000)
        QThread::msleep(1);
    ASSERT_TRUE(b.entered);
    std::thread releaser([&b] {
        QThread::msleep(100);
        b.release = true;
    });
    timer.stop();
    EXPECT_TRUE(b.left);
    releaser.join();
}

TEST(ZoTimer, WallClockStepDoesNotMoveTheFiringTime) {
    FakeClock clock;
    Fired f;
    ZoTimer timer(&f, onTimeout, &clock);
    timer.start(20000);
    // The thread has taken its start time (its first monotonic reading).
    QElapsedTimer started;
    started.start();
    while (clock.monoReads == 0 && started.elapsed() < 10000)
        QThread::msleep(1);
    ASSERT_GT(clock.monoReads, 0);

    // The wall clock jumps an hour forward, then a day back: no firing.
    clock.wall += 3600 * 1000;
    QThread::msleep(150);
    EXPECT_EQ(0, f.count);
    clock.wall -= 25 * 3600 * 1000;
    QThread::msleep(150);
    EXPECT_EQ(0, f.count);

    // Monotonic time decides: just short of the interval, then past it.
    clock.mono += 19999;
    QThread::msleep(150);
    EXPECT_EQ(0, f.count);
    clock.mono += 1;
    EXPECT_TRUE(waitFired(f, 5000));
    timer.stop();
    EXPECT_EQ(1, f.count);
}

} // namespace

#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class ZoClock;

// Base of every worker thread: a cooperative stop flag on top of QThread.
// A worker's run calls one method of its owner, which loops until the flag
// says stop.
class ZoThread : public QThread {
public:
    explicit ZoThread(QObject *parent = nullptr);
    ~ZoThread() override;

    virtual bool isStopped();
    // Sets the flag and wakes a sleepUnlessStopped wait; does not wait itself.
    virtual void stop();
    // Waits until the thread has ended. Never call from the thread itself.
    virtual void join();
    // msec <= 0 waits without limit; otherwise returns when the thread has
    // ended or msec have passed on the monotonic clock.
    virtual void join(int msec);

    // Clock used for join deadlines; null restores the real clock.
    void setClock(const ZoClock *clock);

    // Sleeps up to msec, returning early (false) as soon as the thread is
    // stopped or woken; true when the full time passed. Lets worker loops
    // pause without polling.
    bool sleepUnlessStopped(int msec);
    // Cuts the current sleepUnlessStopped short, or the next one when the
    // thread is not sleeping, so a wake-up is never lost.
    void wakeUp();

    static bool isThreadRunning(ZoThread *thread);
    static bool isThreadStopped(ZoThread *thread);
    static void stopAndDelete(ZoThread *thread);

private:
    // Pairs the thread's end with a joiner through a lock the race checker
    // sees (Qt's own wait is invisible to it).
    void markEnded();
    void syncWithEnd();

    std::atomic<bool> stopped{false};
    std::mutex endMutex;
    bool ended = false;
    std::atomic<const ZoClock *> clock;
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool woken = false; // under wakeMutex
};

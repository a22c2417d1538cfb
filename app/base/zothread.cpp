#include "zothread.h"

#include "zoclock.h"

#include <chrono>

ZoThread::ZoThread(QObject *parent) : QThread(parent), clock(ZoClock::system()) {
    connect(
        this, &QThread::finished, this, [this] { markEnded(); }, Qt::DirectConnection);
}

ZoThread::~ZoThread() = default;

bool ZoThread::isStopped() {
    return stopped.load(std::memory_order_acquire);
}

void ZoThread::stop() {
    {
        // Taking the mutex orders the store against a sleeper's check.
        std::lock_guard<std::mutex> lock(wakeMutex);
        stopped.store(true, std::memory_order_release);
    }
    wakeCondition.notify_all();
}

void ZoThread::wakeUp() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        woken = true;
    }
    wakeCondition.notify_all();
}

void ZoThread::markEnded() {
    std::lock_guard<std::mutex> lock(endMutex);
    ended = true;
}

void ZoThread::syncWithEnd() {
    std::lock_guard<std::mutex> lock(endMutex);
}

void ZoThread::join() {
    if (QThread::currentThread() == this)
        return;
    wait();
    syncWithEnd();
}

void ZoThread::join(int msec) {
    if (msec <= 0) {
        join();
        return;
    }
    if (QThread::currentThread() == this)
        return;
    const ZoClock *c = clock.load();
    const qint64 deadline = c->monotonicMs() + msec;
    // Not isRunning(): it turns false before the thread has emitted
    // finished(), so an owner that deleted it then would destroy it under
    // that emission. wait(1) is true only once the thread is wholly done,
    // and the 1 ms step only bounds how late the deadline is noticed.
    do {
        if (wait(1)) {
            syncWithEnd();
            return;
        }
    } while (c->monotonicMs() < deadline);
}

void ZoThread::setClock(const ZoClock *c) {
    clock.store(c ? c : ZoClock::system());
}

bool ZoThread::sleepUnlessStopped(int msec) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    const bool cut =
        wakeCondition.wait_for(lock, std::chrono::milliseconds(msec > 0 ? msec : 0),
                               [this] { return woken || stopped.load(std::memory_order_acquire); });
    woken = false;
    return !cut;
}

bool ZoThread::isThreadRunning(ZoThread *thread) {
    return thread && thread->isRunning();
}

bool ZoThread::isThreadStopped(ZoThread *thread) {
    return !thread || thread->isStopped();
}

void ZoThread::stopAndDelete(ZoThread *thread) {
    if (!thread)
        return;
    thread->stop();
    thread->join();
    delete thread;
}

#include "zotimer.h"

#include "zoclock.h"
#include "zotimerthread.h"
#include "zoutils.h"

#include <algorithm>

namespace {

// Upper bound of one wait: the deadline is checked against the clock at
// least this often (a stop wakes the wait at once).
constexpr qint64 kWaitSliceMs = 50;

} // namespace

ZoTimerThread::ZoTimerThread(void *context, ZoTimer::TimeoutCallback callback, int interval,
                             int count, const ZoClock *clock)
    : ZoThread(nullptr), context(context), callback(callback), interval(interval), count(count),
      clock(clock ? clock : ZoClock::system()) {}

void ZoTimerThread::run() {
    const qint64 startMs = clock->monotonicMs();
    if (isThreadStopped(this))
        return;
    for (;;) {
        const qint64 remaining = interval - (clock->monotonicMs() - startMs);
        if (remaining <= 0)
            break;
        if (!sleepUnlessStopped(int(std::min(remaining, kWaitSliceMs))))
            return;
    }
    if (isThreadStopped(this))
        return;
    ZoUtils::log("%p ZoTimer timeout\n", 3, static_cast<void *>(this));
    if (callback)
        callback(context);
    Q_UNUSED(count); // one firing per thread
}

ZoTimer::ZoTimer(void *context, TimeoutCallback callback, const ZoClock *clock)
    : QObject(nullptr), context(context), callback(callback), clock(clock) {
    connect(this, &ZoTimer::startSignal, this, &ZoTimer::_doStart);
    connect(this, &ZoTimer::stopSignal, this, &ZoTimer::_doStop);
}

ZoTimer::~ZoTimer() {
    ZoUtils::log("ZoTimer stop\n", 3);
    _doStop();
}

void ZoTimer::start(int msec) {
    ZoUtils::log("ZoTimer start\n", 3);
    _doStart(msec);
}

void ZoTimer::stop() {
    ZoUtils::log("ZoTimer stop\n", 3);
    _doStop();
}

void ZoTimer::_doStart(int msec) {
    // A second start replaces the running wait rather than leaking it.
    _doStop();
    thread = new ZoTimerThread(context, callback, msec, 1, clock);
    thread->start();
}

void ZoTimer::_doStop() {
    if (!thread)
        return;
    thread->stop();
    thread->join();
    delete thread;
    thread = nullptr;
}

void ZoTimer::_invokeTimeout() {
    if (callback)
        callback(context);
}

/*
 * Reads the steady clock as seconds and sleeps towards a due time in a loop, rechecking the stop
 * flag and the time left after each sleep.
 */
#include "zomediaclock.h"

#include "zothread.h"

#include <QThread>

#include <chrono>
#include <cmath>

ZoMediaClock::~ZoMediaClock() = default;

double ZoMediaClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ZoMediaClock::sleepUntil(double due, ZoThread *thread) const {
    for (;;) {
        if (ZoThread::isThreadStopped(thread) && thread)
            return;
        const double left = due - now();
        if (left <= 0.0)
            return;
        // Rounding up matters: 0.4 ms left becomes 1 ms, where truncation would give 0 and spin.
        const int ms = int(std::ceil(left * 1000.0));
        if (thread)
            thread->sleepUnlessStopped(ms);
        else
            QThread::msleep(unsigned(ms));
    }
}

const ZoMediaClock *ZoMediaClock::system() {
    static const ZoMediaClock clock;
    return &clock;
}

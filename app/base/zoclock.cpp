/*
 * Supplies steady time for waits and system time for dates, both through virtual methods that a
 * test can override.
 */
#include "zoclock.h"

#include <QDateTime>
#include <chrono>

ZoClock::~ZoClock() = default;

qint64 ZoClock::monotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 ZoClock::wallMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

const ZoClock *ZoClock::system() {
    static const ZoClock clock;
    return &clock;
}

/*
 * Turns frame arrivals into sleep times: onFrame works out when the next frame is due, and
 * idleWaitMs waits for that moment or, after a long silence, a fixed longer period.
 */
#include "zoframepacer.h"

#include <chrono>

long long zoMonotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ZoFramePacer::onFrame(long long nowUs, uint32_t timestampMs, bool afterIdle) {
    // The unsigned difference survives a wrap of the camera's clock: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const int32_t d = int32_t(timestampMs - lastTime);
    intervalMs = haveTime && d > 0 && d <= kMaxIntervalMs ? d : 0;
    haveTime = true;
    lastTime = timestampMs;
    clockStarted = true;
    lastFrameUs = nowUs;
    // Behind a backlog the next frame may be due at once.
    dueUs = afterIdle && intervalMs > kEarlyMs ? nowUs + (intervalMs - kEarlyMs) * 1000LL : 0;
}

int ZoFramePacer::idleWaitMs(long long nowUs) {
    if (!clockStarted) {
        clockStarted = true;
        lastFrameUs = nowUs;
    }
    if (quiet(nowUs)) {
        const int ms =
            nowUs - lastFrameUs >= kSilentAfterMs * 1000LL ? kSilentPollMs : kQuietPollMs;
        return pollMs > ms ? pollMs : ms;
    }
    const long long left = dueUs - nowUs;
    if (left <= 0)
        return pollMs;
    // Rounded up so that the sleep does not end early: 35200 us gives 36 ms.
    const int ms = int((left + 999) / 1000);
    return ms > pollMs ? ms : pollMs;
}

bool ZoFramePacer::quiet(long long nowUs) const {
    return clockStarted && nowUs - lastFrameUs >= kQuietAfterMs * 1000LL;
}

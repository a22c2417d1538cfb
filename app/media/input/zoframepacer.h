#pragma once

#include <cstdint>

// When a receive loop with nothing to read polls again. A camera sends at a
// steady rate, so right after a frame the next one cannot be there yet: the
// loop sleeps until shortly before it is due (the interval of the camera's
// last two frame times after the last frame read) and only then polls at the
// short period. A frame read straight after another one (a backlog) or
// frame times that repeat, step back or jump leave the short period alone.
// A camera that has sent nothing for a while is polled rarely until its next
// frame; while frames flow the short period keeps the library's resend
// timing, which runs inside the reads.
// The monotonic clock the inputs read their pacers' times from.
long long zoMonotonicUs();

class ZoFramePacer {
public:
    // Frame intervals beyond this are not a frame rate (a clock step).
    static constexpr int kMaxIntervalMs = 200;
    // The first poll goes this long before the next frame is due.
    static constexpr int kEarlyMs = 4;
    // After this long without a frame the loop polls at kQuietPollMs, and
    // after kSilentAfterMs at kSilentPollMs: a camera that has stopped
    // sending costs little, and its first frame back still shows within a
    // tenth of a second.
    static constexpr int kQuietAfterMs = 1000;
    static constexpr int kQuietPollMs = 50;
    static constexpr int kSilentAfterMs = 5000;
    static constexpr int kSilentPollMs = 100;

    explicit ZoFramePacer(int pollMs) : pollMs(pollMs) {}
    // A frame read at nowUs (monotonic) with the camera's time in ms;
    // afterIdle: the read before it found nothing.
    void onFrame(long long nowUs, uint32_t timestampMs, bool afterIdle);
    // The wait after a read that found nothing; the first call starts the
    // quiet clock when no frame came yet.
    int idleWaitMs(long long nowUs);
    // True once the loop has gone kQuietAfterMs without a frame (counted
    // from the first idle call when no frame came yet).
    bool quiet(long long nowUs) const;

private:
    int pollMs;
    bool haveTime = false;
    uint32_t lastTime = 0;
    int intervalMs = 0; // 0: unknown, poll at the short period
    long long dueUs = 0;
    bool clockStarted = false;
    long long lastFrameUs = 0;
};

#pragma once
// The camera's millisecond frame clock: monotonic, so a client can measure
// latency against its own monotonic clock on the same machine; it can be made
// to run 0.5% fast or to jump 30 s ahead.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace camsim {

class CamClock {
public:
    using Steady = std::chrono::steady_clock;

    CamClock();
    // Frame time stamp now, in ms (wraps at 2^32).
    uint32_t nowMs(bool fast, bool jumped);
    // Same, at a given steady time (for tests).
    uint32_t atMs(Steady::time_point t, bool fast, bool jumped);

    // Milliseconds of CLOCK_MONOTONIC, the reference the stamps start from.
    static uint64_t monotonicMs(Steady::time_point t);

private:
    std::mutex mu_;
    bool fast_ = false;
    Steady::time_point since_; // when the rate last changed
    double base_ = 0;          // clock value at since_
};

} // namespace camsim

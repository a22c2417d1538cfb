/*
 * Stamps frames from a straight line: base_ is the clock value reached at since_, and the time
 * elapsed since then, stretched by 1.005 while fast, is added to it.
 */
#include "camclock.h"

namespace camsim {

CamClock::CamClock() : since_(Steady::now()) {
    base_ = static_cast<double>(monotonicMs(since_));
}

uint64_t CamClock::monotonicMs(Steady::time_point t) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

uint32_t CamClock::atMs(Steady::time_point t, bool fast, bool jumped) {
    std::lock_guard<std::mutex> lock(mu_);
    auto valueAt = [&](Steady::time_point at) {
        double elapsed = std::chrono::duration<double, std::milli>(at - since_).count();
        return base_ + elapsed * (fast_ ? 1.005 : 1.0);
    };
    if (fast != fast_) {
        // Change the rate without a step: continue from the value reached.
        base_ = valueAt(t);
        since_ = t;
        fast_ = fast;
    }
    // The jump is added to the result only, not to base_, so clearing it steps the stamps back 30
    // s.
    double v = valueAt(t) + (jumped ? 30000.0 : 0.0);
    // Going through 64 bits makes the value wrap at 2^32; a double too large for uint32_t has no
    // defined direct conversion.
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

uint32_t CamClock::nowMs(bool fast, bool jumped) {
    return atMs(Steady::now(), fast, jumped);
}

} // namespace camsim

// The timing rules of a second-generation send task, kept apart so they are
// checked on the injected clock: the budget of one pass, frame ages, resend
// throttles and the login wait.
#pragma once

#include "clock.h"

#include <algorithm>
#include <cstdint>

namespace morvik {

constexpr uint32_t kMaxFrameWaitMs = 200;
constexpr uint32_t kHoldBackMs = 1000;
constexpr uint32_t kServedKeepMs = 300;
constexpr int kCongestionResendFirst = 2;

// A pass may run 1000 ms shared by the clients, at least 30 ms; 100 ms with
// none.
inline uint32_t passBudgetMs(int clients) {
    if (clients <= 0)
        return 100;
    return std::max<uint32_t>(1000u / static_cast<uint32_t>(clients), 30u);
}

// A prebuffered frame that waited longer than 200 ms is dropped, except when
// resends come first (those frames are sent at once).
inline bool frameTooOld(uint32_t now, uint32_t stamp, int mode) {
    return mode != kCongestionResendFirst && msSince(now, stamp) > kMaxFrameWaitMs;
}

// A frame the resend buffer refused is held back for the next pass while it
// is younger than 1000 ms (always when resends come first), else dropped.
inline bool holdBack(uint32_t now, uint32_t stamp, int mode) {
    return mode == kCongestionResendFirst || msSince(now, stamp) < kHoldBackMs;
}

// A requested block is looked at once its request is older than
// min(1.5 x timeout, 1000 ms), and sent again only when its last sending is
// older than min(5/3 x timeout, 1000 ms).
inline bool requestRipe(uint32_t now, uint32_t queuedAt, uint32_t resendTimeout) {
    return msSince(now, queuedAt) > std::min<uint64_t>(uint64_t{resendTimeout} * 3 / 2, 1000);
}
inline bool blockResendDue(uint32_t now, uint32_t lastSent, uint32_t resendTimeout) {
    return msSince(now, lastSent) > std::min<uint64_t>(uint64_t{resendTimeout} * 5 / 3, 1000);
}
// Served entries go after 300 ms.
inline bool servedExpired(uint32_t now, uint32_t servedAt) {
    return msSince(now, servedAt) > kServedKeepMs;
}

// The login wait of a canal, counted down by the passes. A wait of 0 is no
// limit, as the server start reads it.
class LoginWait {
public:
    explicit LoginWait(uint32_t waitMs) : unlimited_(waitMs == 0), left_(waitMs) {}
    // True once, on the pass the wait runs out.
    bool expire(uint32_t elapsedMs) {
        if (unlimited_ || reported_)
            return false;
        left_ = elapsedMs >= left_ ? 0 : left_ - elapsedMs;
        if (left_ > 0)
            return false;
        reported_ = true;
        return true;
    }

private:
    bool unlimited_;
    bool reported_ = false;
    uint32_t left_;
};

} // namespace morvik

// Millisecond clock and sleeps behind one seam, so tests can drive time.
// Only differences of nowMs() values are meaningful; compare them with
// msSince() / msAfter(), which stay right across the 32-bit wrap.
#pragma once

#include <cstdint>

namespace morvik {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t nowMs() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
};

// The clock in use (monotonic by default). setClock(nullptr) restores it.
Clock &clock();
void setClock(Clock *c);

inline uint32_t nowMs() {
    return clock().nowMs();
}
inline void sleepMs(uint32_t ms) {
    clock().sleepMs(ms);
}

// Milliseconds from `then` to `now`, wrap-safe.
inline uint32_t msSince(uint32_t now, uint32_t then) {
    return now - then;
}
// True when a lies after b in serial order (32-bit).
inline bool seqAfter(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}
inline bool seqAfter8(uint8_t a, uint8_t b) {
    return static_cast<int8_t>(static_cast<uint8_t>(a - b)) > 0;
}

} // namespace morvik

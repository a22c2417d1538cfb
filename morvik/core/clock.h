// Millisecond clock and sleeps behind one seam, so tests can drive time.
// Only differences of nowMs() values are meaningful; compare them with
// msSince() / msAfter(), which stay right across the 32-bit wrap.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace morvik {

// What a waiting call waits on: whoever changes what it waits for calls
// notify(), so the call wakes at once instead of at its next poll.
// seq counts the notifies, so a waiter that read it before looking at its
// work sees a notify made meanwhile.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<uint32_t> seq{0};
    void notify() {
        seq.fetch_add(1);
        { std::lock_guard<std::mutex> g(m); }
        cv.notify_all();
    }
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t nowMs() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
    // Waits up to ms for done() (checked under the waiter's lock after every
    // notify). A clock that drives time by hand just sleeps ms.
    virtual void waitFor(Waiter &w, uint32_t ms, const std::function<bool()> &done) {
        (void)w;
        (void)done;
        sleepMs(ms);
    }
};

// The clock in use (monotonic by default). setClock(nullptr) restores it.
Clock &clock();
void setClock(Clock *c);
// The monotonic clock, whichever is in use.
Clock &steadyClock();

inline uint32_t nowMs() {
    return clock().nowMs();
}
inline void sleepMs(uint32_t ms) {
    clock().sleepMs(ms);
}
inline void waitFor(Waiter &w, uint32_t ms, const std::function<bool()> &done) {
    clock().waitFor(w, ms, done);
}

// Milliseconds from `then` to `now`, wrap-safe.
inline uint32_t msSince(uint32_t now, uint32_t then) {
    return now - then;
}
// The clock value ms after now, at most 2^31 - 1 ms ahead: a deadline further
// off would read as passed to the wrap-safe comparisons.
inline uint32_t deadlineAfter(uint32_t now, uint64_t ms) {
    return now + static_cast<uint32_t>(std::min<uint64_t>(ms, INT32_MAX));
}
// True when a lies after b in serial order (32-bit).
inline bool seqAfter(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}
inline bool seqAfter8(uint8_t a, uint8_t b) {
    return static_cast<int8_t>(static_cast<uint8_t>(a - b)) > 0;
}

} // namespace morvik

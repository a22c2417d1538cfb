// The session layer and clock the library's fuzz targets run on: no network,
// no threads, time moved by the target.
#pragma once

#include "clock.h"
#include "library.h"
#include "session_api.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace fuzzfake {

// Accepts every write and delivers nothing.
class SinkSession : public morvik::SessionApi {
public:
    int check(int, morvik::SessionInfo *info) override {
        if (info)
            *info = morvik::SessionInfo{};
        return 0;
    }
    int checkStatus(int) override { return 0; }
    int remoteProtocolVersion(int) override { return 20; }
    int write(int, const uint8_t *, int size, uint8_t) override { return size; }
    int channelOn(int, uint8_t) override { return 0; }
    int channelOff(int, uint8_t) override { return 0; }
    int setRecvCb(int, uint8_t, morvik::RecvFn, unsigned) override { return 0; }
    int setCloseCb(int, uint8_t, morvik::CloseFn, unsigned) override { return 0; }
    void lock() override { m_.lock(); }
    void unlock() override { m_.unlock(); }
    int sendErrorCode(int, int, const char *) override { return 0; }
    uint32_t random() override { return 1; }

private:
    std::recursive_mutex m_;
};

// Starts just before the 32-bit wrap, so every input crosses it soon.
class StepClock final : public morvik::Clock {
public:
    explicit StepClock(uint32_t start) : now(start) {}
    uint32_t nowMs() override { return now; }
    void sleepMs(uint32_t ms) override { now += ms; }
    uint32_t now;
};

// Record `index` made fresh and in use on (sid, channel 0), resend on, as a
// start leaves it; the caller holds the session lock.
inline morvik::Record &freshRecord(int index, int sid, morvik::Role role) {
    morvik::Record &r = *morvik::recordAt(index);
    morvik::initRecord(r);
    r.sid = sid;
    r.ident.channel = 0;
    r.ident.role = role;
    r.inUse = true;
    r.resend = true;
    return r;
}

// Reads an input's bytes in order, zero past their end.
struct Reader {
    const uint8_t *p;
    std::size_t n;
    std::size_t at = 0;
    uint8_t u8() { return at < n ? p[at++] : 0; }
    uint16_t u16() {
        const unsigned lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    bool more() const { return at < n; }
};

} // namespace fuzzfake

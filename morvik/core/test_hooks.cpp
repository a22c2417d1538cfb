// The library's test hooks: counts a test tool reads and the clock it may
// run the library on.
#include "clock.h"
#include "library.h"
#include "morvik_test.h"

#include <atomic>

using namespace morvik;

namespace {

// Now from the caller's function; sleeping and waiting on the real clock.
class CallerClock final : public Clock {
public:
    void set(uint32_t (*now)(void *), void *user) {
        user_.store(user, std::memory_order_relaxed);
        now_.store(now, std::memory_order_release);
    }
    uint32_t nowMs() override {
        uint32_t (*now)(void *) = now_.load(std::memory_order_acquire);
        return now ? now(user_.load(std::memory_order_relaxed)) : steadyClock().nowMs();
    }
    void sleepMs(uint32_t ms) override { steadyClock().sleepMs(ms); }
    void waitFor(Waiter &w, uint32_t ms, const std::function<bool()> &done) override {
        steadyClock().waitFor(w, ms, done);
    }

private:
    std::atomic<uint32_t (*)(void *)> now_{nullptr};
    std::atomic<void *> user_{nullptr};
};

CallerClock g_callerClock;

} // namespace

extern "C" {

MORVIK_API int MORVIK_Test_GetAgeDrops(int canal, uint32_t *videoFrames, uint32_t *audioFrames) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, !videoFrames || !audioFrames))
        return code;
    *videoFrames = r->m2s.ageDroppedVideo.load();
    *audioFrames = r->m2s.ageDroppedAudio.load();
    return 0;
}

MORVIK_API void MORVIK_Test_SetClock(uint32_t (*now)(void *user), void *user) {
    g_callerClock.set(now, user);
    setClock(now ? &g_callerClock : nullptr);
}

} // extern "C"

/*
 * Supplies the time source behind clock(): a steady clock by default, or one installed through an
 * atomic pointer that may be swapped while other threads read it.
 */
#include "clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace morvik {
namespace {

class SteadyClock final : public Clock {
public:
    uint32_t nowMs() override {
        using namespace std::chrono;
        auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        // The cut to 32 bits makes the value wrap about every 49.7 days, so only differences
        // count.
        return static_cast<uint32_t>(ms);
    }
    void sleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void waitFor(Waiter &w, uint32_t ms, const std::function<bool()> &done) override {
        std::unique_lock<std::mutex> l(w.m);
        w.cv.wait_for(l, std::chrono::milliseconds(ms), done);
    }
};

SteadyClock g_steady;
std::atomic<Clock *> g_clock{&g_steady};

} // namespace

Clock &clock() {
    return *g_clock.load(std::memory_order_acquire);
}

Clock &steadyClock() {
    return g_steady;
}

void setClock(Clock *c) {
    // The caller keeps ownership of c, which must outlive its use here.
    g_clock.store(c ? c : &g_steady, std::memory_order_release);
}

} // namespace morvik

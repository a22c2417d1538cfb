// Injected faults on session data packets (off unless configured): seeded
// loss with optional bursts, duplication, reordering, delay, and writes that
// report a full send buffer. Loss decisions use a stream of their own, one
// number per packet, so a seed always drops the same packets in the same
// order of writes.
#pragma once

#include "vexolink_test.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vexolink {

class Rng {
public:
    explicit Rng(uint64_t seed = 0) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    uint64_t s_;
};

// Two-state loss model: independent losses, or runs of mean length `burst`
// with the same long-run loss rate (what a fading Wi-Fi link does).
class LossModel {
public:
    void reset(uint64_t seed, double loss, double burst);
    bool drop();

private:
    Rng rng_;
    double loss_ = 0;
    double burst_ = 0;
    bool bad_ = false;
};

struct FaultDecision {
    bool drop = false;
    bool overRate = false; // dropped: the rate limit's queue is full
    bool duplicate = false;
    std::chrono::microseconds delay{0}; // 0: now
};

class Faults {
public:
    static Faults &instance();
    void configure(const VexoFaultConfig &c);
    VexoFaultConfig config();
    bool active(int direction) const { return active_[direction].load(std::memory_order_relaxed); }
    bool sendFull();
    FaultDecision decide(int direction, std::size_t bytes); // 0 tx, 1 rx

private:
    Faults();
    struct Dir {
        LossModel loss;
        Rng other;
        std::chrono::steady_clock::time_point linkFree{}; // the rate limit's queue empties
    };
    std::mutex m_;
    VexoFaultConfig cfg_{};
    Dir dir_[2];
    Rng full_;
    std::atomic<bool> active_[2];
    std::atomic<bool> fullActive_{false};
};

struct Counters {
    std::atomic<unsigned long long> txPackets{0}, rxPackets{0}, txDropped{0}, rxDropped{0},
        txDuplicated{0}, rxDuplicated{0}, sendFull{0}, unopened{0}, recvBatches{0}, sendBatches{0},
        sentInBatches{0}, unsentInBatches{0};
};
Counters &counters();

} // namespace vexolink

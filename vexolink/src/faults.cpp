/*
 * Turns fault settings into a verdict for each packet: drop, duplicate, or hold for some time. The
 * first use of Faults::instance() reads the settings from the environment, and configure() can
 * replace them later, which restarts every random stream. decide() then draws from the streams of
 * one direction and charges the packet to a simulated link. One mutex guards settings and streams,
 * while atomic flags let a caller skip the lock when nothing is switched on. The exported function
 * at the end replays the loss stream alone, to count drops in advance.
 */
#include "faults.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace vexolink {
namespace {

// The whole string must parse: "0.1" is taken, while "0.1x", an empty value or an unset variable
// gives the fallback.
double envDouble(const std::string &name, double fallback) {
    const char *v = getenv(name.c_str());
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    const double d = strtod(v, &end);
    return *end == '\0' ? d : fallback;
}

void readDirection(const char *prefix, VexoFaultDirection *d) {
    const std::string p = std::string("VEXOLINK_FAULT_") + prefix + "_";
    d->loss = envDouble(p + "LOSS", 0);
    d->burst = envDouble(p + "BURST", 0);
    d->duplicate = envDouble(p + "DUP", 0);
    d->reorder = envDouble(p + "REORDER", 0);
    d->reorderMs = static_cast<int>(envDouble(p + "REORDER_MS", 20));
    d->delayMs = static_cast<int>(envDouble(p + "DELAY_MS", 0));
    d->jitterMs = static_cast<int>(envDouble(p + "JITTER_MS", 0));
    d->rateKbps = static_cast<int>(envDouble(p + "RATE_KBPS", 0));
    d->rateQueueMs = static_cast<int>(envDouble(p + "RATE_QUEUE_MS", 0));
}

// burst, reorderMs and rateQueueMs only shape other faults, so they switch nothing on by
// themselves.
bool any(const VexoFaultDirection &d) {
    return d.loss > 0 || d.duplicate > 0 || d.reorder > 0 || d.delayMs > 0 || d.jitterMs > 0 ||
           d.rateKbps > 0;
}

double clamp01(double v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

} // namespace

void LossModel::reset(uint64_t seed, double loss, double burst) {
    rng_ = Rng(seed);
    loss_ = clamp01(loss);
    burst_ = burst;
    bad_ = false;
}

bool LossModel::drop() {
    const double u = rng_.uniform();
    if (loss_ <= 0)
        return false;
    // A loss of 1 must end here, since 1 - loss_ is a divisor below. For loss 0.1 and burst 5, a
    // run is left with probability 0.2 and entered with 0.1 / (5 * 0.9) = 0.022, and 0.022 / 0.222
    // gives back 0.1.
    if (burst_ <= 1 || loss_ >= 1)
        return u < loss_;
    // Leave a run with probability 1/burst; enter one so that the share of
    // time spent in runs equals the loss rate.
    if (bad_)
        bad_ = u >= 1.0 / burst_;
    else
        bad_ = u < loss_ / (burst_ * (1.0 - loss_));
    return bad_;
}

// Never destroyed: the network thread may still run while the process exits.
Faults &Faults::instance() {
    static Faults *f = new Faults;
    return *f;
}

Faults::Faults() {
    active_[0] = false;
    active_[1] = false;
    VexoFaultConfig c{};
    const char *seed = getenv("VEXOLINK_FAULT_SEED");
    c.seed = seed ? strtoull(seed, nullptr, 10) : 1;
    readDirection("TX", &c.tx);
    readDirection("RX", &c.rx);
    c.sendFull = envDouble("VEXOLINK_FAULT_SEND_FULL", 0);
    configure(c);
}

void Faults::configure(const VexoFaultConfig &c) {
    std::lock_guard<std::mutex> lock(m_);
    cfg_ = c;
    const VexoFaultDirection *d[2] = {&cfg_.tx, &cfg_.rx};
    for (int i = 0; i < 2; ++i) {
        // Separate streams: duplication and timing never shift the losses.
        dir_[i].loss.reset(c.seed * 2 + static_cast<uint64_t>(i), d[i]->loss, d[i]->burst);
        dir_[i].other = Rng(~(c.seed * 2 + static_cast<uint64_t>(i)));
        // The clock's epoch lies before now, so the link starts idle.
        dir_[i].linkFree = {};
        active_[i] = any(*d[i]);
    }
    full_ = Rng(c.seed ^ 0x5EEDull);
    fullActive_ = c.sendFull > 0;
}

VexoFaultConfig Faults::config() {
    std::lock_guard<std::mutex> lock(m_);
    return cfg_;
}

bool Faults::sendFull() {
    if (!fullActive_.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(m_);
    return full_.uniform() < cfg_.sendFull;
}

FaultDecision Faults::decide(int direction, std::size_t bytes) {
    FaultDecision r;
    std::lock_guard<std::mutex> lock(m_);
    const VexoFaultDirection &c = direction == 0 ? cfg_.tx : cfg_.rx;
    Dir &d = dir_[direction];
    r.drop = d.loss.drop();
    // All three are drawn before the drop check, so a lost packet uses up as many numbers as a
    // delivered one and later packets keep their timing.
    const double dup = d.other.uniform();
    const double reorder = d.other.uniform();
    const double jitter = d.other.uniform();
    if (r.drop)
        return r;
    r.duplicate = dup < c.duplicate;
    // The draw is below 1, so truncation gives 0 to jitterMs inclusive: with jitterMs 10, 0.95 *
    // 11 = 10.45 becomes 10.
    int ms = c.delayMs + static_cast<int>(jitter * (c.jitterMs + 1));
    if (reorder < c.reorder)
        ms += c.reorderMs;
    r.delay = std::chrono::milliseconds(ms);
    if (c.rateKbps > 0) {
        // The packet waits for those ahead of it, then takes its own time
        // on the link.
        using namespace std::chrono;
        const auto now = steady_clock::now();
        const auto start = std::max(now, d.linkFree);
        const int queueMs = c.rateQueueMs > 0 ? c.rateQueueMs : 1000;
        // An over-limit packet leaves linkFree alone, so it takes no link time from later ones.
        if (start - now > milliseconds(queueMs)) {
            r.drop = r.overRate = true;
            return r;
        }
        // Bytes * 8000 / kbps is microseconds: 1250 bytes at 1000 kbps take 10000, or 10 ms.
        d.linkFree = start + microseconds(static_cast<int64_t>(bytes) * 8000 / c.rateKbps);
        r.delay += duration_cast<microseconds>(d.linkFree - now);
    }
    return r;
}

Counters &counters() {
    static Counters *c = new Counters;
    return *c;
}

} // namespace vexolink

extern "C" unsigned long long VEXO_Test_ExpectedLoss(unsigned long long seed, int direction,
                                                     double loss, double burst,
                                                     unsigned long long n) {
    vexolink::LossModel m;
    // Must derive the seed just as configure() does, or the count no longer matches the real
    // drops.
    m.reset(seed * 2 + static_cast<uint64_t>(direction != 0), loss, burst);
    unsigned long long dropped = 0;
    for (unsigned long long i = 0; i < n; ++i)
        dropped += m.drop() ? 1 : 0;
    return dropped;
}

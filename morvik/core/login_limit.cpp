/*
 * Slows down repeated failed logins with a table of sources shared by all sessions and guarded by
 * one mutex. loginAllowed is asked before a login is checked and noteLoginResult records the
 * outcome after it. Only failures create entries; a success or a long enough quiet time removes
 * them.
 */
#include "login_limit.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace morvik {
namespace {

// A source's first few failures cost nothing extra; from then on each one
// doubles its wait, up to a minute. Ten quiet minutes forget it.
constexpr int kFreeFailures = 3;
constexpr uint32_t kFirstWaitMs = 1000;
constexpr uint32_t kMaxWaitMs = 60000;
constexpr uint32_t kForgetMs = 600000;
constexpr std::size_t kMaxSources = 1024;

struct Source {
    int failures = 0;
    uint32_t lastFailureMs = 0;
};

std::mutex gMutex;
std::unordered_map<std::string, Source> gSources;

uint32_t waitAfter(int failures) {
    if (failures < kFreeFailures)
        return 0;
    // The third failure waits 1000 ms and the fourth 2000; the ninth would wait 64000 and is cut
    // to 60000. Capping the doublings at 16 keeps the shifted value within 32 bits.
    const int doublings = std::min(failures - kFreeFailures, 16);
    return std::min<uint32_t>(kMaxWaitMs, kFirstWaitMs << doublings);
}

} // namespace

bool loginAllowed(const std::string &source, uint32_t nowMs, uint32_t *waitMs) {
    std::lock_guard<std::mutex> lock(gMutex);
    *waitMs = 0;
    auto it = gSources.find(source);
    if (it == gSources.end())
        return true;
    // Unsigned subtraction survives a wrap of the millisecond clock: a last failure at 0xFFFFFF00
    // and now 0x100 give 512.
    const uint32_t since = nowMs - it->second.lastFailureMs;
    if (since >= kForgetMs) {
        gSources.erase(it);
        return true;
    }
    const uint32_t wait = waitAfter(it->second.failures);
    if (since >= wait)
        return true;
    *waitMs = wait - since;
    return false;
}

void noteLoginResult(const std::string &source, bool accepted, uint32_t nowMs) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (accepted) {
        gSources.erase(source);
        return;
    }
    if (!gSources.count(source) && gSources.size() >= kMaxSources) {
        // Full: the source quiet longest makes room.
        auto oldest = std::max_element(gSources.begin(), gSources.end(), [&](auto &a, auto &b) {
            return nowMs - a.second.lastFailureMs < nowMs - b.second.lastFailureMs;
        });
        gSources.erase(oldest);
    }
    Source &s = gSources[source];
    ++s.failures;
    s.lastFailureMs = nowMs;
}

void resetLoginLimits() {
    std::lock_guard<std::mutex> lock(gMutex);
    gSources.clear();
}

} // namespace morvik

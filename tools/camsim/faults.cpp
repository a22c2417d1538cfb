/*
 * Ties each fault to its text name through one table, used to parse a name, to print one and to
 * describe the set now on.
 */
#include "faults.h"

namespace camsim {

namespace {
// Indexed by the value of Fault, so the order must follow the enum.
const char *const kNames[] = {
    "wrong-password",    "no-login-answer",   "silent",          "slow-acks",     "no-acks",
    "short-device-type", "short-device-info", "event-count-lie", "playback-fail", "big-keyframes",
    "ts-jump",           "fast-clock",        "no-sdcard",       "huge-event",    "format-fail",
    "no-stream",
};
// Catches a missing or extra name, but not two names swapped.
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Fault::Count),
              "a name for every fault");
} // namespace

const char *faultName(Fault f) {
    // f must be below Count, which has no entry.
    return kNames[static_cast<int>(f)];
}

bool parseFault(const std::string &name, Fault *out) {
    for (int i = 0; i < static_cast<int>(Fault::Count); ++i)
        if (name == kNames[i]) {
            *out = static_cast<Fault>(i);
            return true;
        }
    return false;
}

std::vector<std::string> faultNames() {
    return {std::begin(kNames), std::end(kNames)};
}

std::string FaultSet::describe() const {
    std::string s;
    // Flags are read one by one, so a change made during the loop may or may not show.
    for (int i = 0; i < static_cast<int>(Fault::Count); ++i)
        if (flags_[i].load()) {
            if (!s.empty())
                s += ',';
            s += kNames[i];
        }
    return s.empty() ? "none" : s;
}

} // namespace camsim

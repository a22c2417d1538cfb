#pragma once
// Fault switches of one camera: set at start (--fault NAME) and switched while
// running (commands on standard input). Read by the camera's threads.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace camsim {

enum class Fault {
    WrongPassword,   // logins are refused as if the password were wrong
    NoLoginAnswer,   // logins are never answered
    Silent,          // the camera sends nothing at all (no replies, frames or heartbeats)
    SlowAcks,        // control messages are taken (and so acknowledged) 1500 ms late
    NoAcks,          // control messages are never taken, so never acknowledged
    ShortDeviceType, // 3-byte device-type reply
    ShortDeviceInfo, // 20-byte device-information reply
    EventCountLie,   // event-list count larger than the records sent
    PlaybackFail,    // play-record START answered with result -1
    BigKeyFrames,    // key frames padded beyond 256 KiB
    TimestampJump,   // frame time stamps 30 s ahead
    FastClock,       // frame clock runs 0.5% fast
    NoSdCard,        // SD-card total 0, no recordings
    HugeEvent,       // the event list ends with an event of 0xFFFFFFFF minutes
    FormatFail,      // SD-card format answered with result 1, the card unchanged
    NoStream,        // no live frames, though started; replies and heartbeats go on
    Count
};

const char *faultName(Fault f);
bool parseFault(const std::string &name, Fault *out);
std::vector<std::string> faultNames();

class FaultSet {
public:
    bool on(Fault f) const { return flags_[static_cast<int>(f)].load(std::memory_order_relaxed); }
    void set(Fault f, bool v) {
        flags_[static_cast<int>(f)].store(v);
        if (changed_)
            changed_(f, v);
    }
    // Called on every set (from the setting thread); install before use.
    void onChange(std::function<void(Fault, bool)> fn) { changed_ = std::move(fn); }
    std::string describe() const; // "silent,no-sdcard" or "none"

private:
    std::atomic<bool> flags_[static_cast<int>(Fault::Count)] = {};
    std::function<void(Fault, bool)> changed_;
};

} // namespace camsim

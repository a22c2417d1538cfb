// Keeping a canal's audio and video in step by their frame-info time stamps:
// both play against the clock since sync began, so neither runs more than
// 30 ms ahead of it (and so of the other); a stamp more than 10 s away from
// the clock, or from the other stream, ends the sync.
#pragma once

#include <cstdint>

namespace morvik {

constexpr uint32_t kSyncAheadMs = 30;
constexpr int32_t kSyncGiveUpMs = 10000;

class TimeSync {
public:
    enum Pick { kWait, kVideo, kAudio, kGiveUpClock, kGiveUpStreams };

    void reset() { *this = TimeSync(); }
    // Which held frame goes out now (stamps of the frames held, if any).
    Pick pick(uint32_t now, bool haveVideo, uint32_t videoStamp, bool haveAudio,
              uint32_t audioStamp);
    // A frame went out.
    void handed(bool video, uint32_t stamp);
    // The stamp the clock stands at (valid once started).
    uint32_t position(uint32_t now) const { return stamp0_ + (now - clock0_); }
    bool started() const { return started_; }
    uint32_t lastVideo() const { return lastVideo_; }
    uint32_t lastAudio() const { return lastAudio_; }

private:
    bool started_ = false;
    uint32_t clock0_ = 0;
    uint32_t stamp0_ = 0;
    bool videoOut_ = false;
    bool audioOut_ = false;
    uint32_t lastVideo_ = 0;
    uint32_t lastAudio_ = 0;
};

} // namespace morvik

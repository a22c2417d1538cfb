/*
 * Chooses which of two held frames, video or audio, goes out next by measuring their stamps
 * against a clock anchored at the first pick. pick() hands nothing out itself: the caller reports
 * a sent frame through handed(), and those last stamps show when the streams have drifted apart.
 */
#include "m2_time_sync.h"

#include <cstdlib>

namespace morvik {
namespace {

// Signed distance that holds across a wrap: 5 against 0xFFFFFFFB gives 10.
int32_t diff(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b);
}

} // namespace

TimeSync::Pick TimeSync::pick(uint32_t now, bool haveVideo, uint32_t videoStamp, bool haveAudio,
                              uint32_t audioStamp) {
    if (!haveVideo && !haveAudio)
        return kWait;
    if (!started_) {
        started_ = true;
        clock0_ = now;
        // The earlier stamp anchors the clock: with video 1000 and audio 1040, video may go at
        // once and audio 10 ms later.
        stamp0_ = !haveAudio                         ? videoStamp
                  : !haveVideo                       ? audioStamp
                  : diff(videoStamp, audioStamp) < 0 ? videoStamp
                                                     : audioStamp;
    }
    const uint32_t pos = position(now);
    if ((haveVideo && std::abs(diff(videoStamp, pos)) > kSyncGiveUpMs) ||
        (haveAudio && std::abs(diff(audioStamp, pos)) > kSyncGiveUpMs))
        return kGiveUpClock;
    if (videoOut_ && audioOut_ && std::abs(diff(lastVideo_, lastAudio_)) > kSyncGiveUpMs)
        return kGiveUpStreams;
    // The earlier of the two goes first, once the clock is within 30 ms of it.
    const bool video = haveVideo && (!haveAudio || diff(videoStamp, audioStamp) <= 0);
    const uint32_t stamp = video ? videoStamp : audioStamp;
    if (diff(stamp, pos) > static_cast<int32_t>(kSyncAheadMs))
        return kWait;
    return video ? kVideo : kAudio;
}

void TimeSync::handed(bool video, uint32_t stamp) {
    if (video) {
        videoOut_ = true;
        lastVideo_ = stamp;
    } else {
        audioOut_ = true;
        lastAudio_ = stamp;
    }
}

} // namespace morvik

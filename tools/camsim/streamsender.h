#pragma once
// Sends frames on one AV server channel with the camera's frame info: codec,
// key flag, sequence byte (+1 a video frame, 255 wraps to 0) and the frame
// clock's time stamp. Applies the faults that change what goes on the wire.

#include "camclock.h"
#include "encoded.h"
#include "faults.h"

#include <cstdint>
#include <vector>

namespace camsim {

class StreamSender {
public:
    StreamSender(int avIndex, CamClock &clock, const FaultSet &faults)
        : avIndex_(avIndex), clock_(clock), faults_(faults) {}

    // Result of the library's send call (0 sent, negative refused).
    int sendVideo(uint16_t codec, const EncodedFrame &frame);
    int sendAudio(uint16_t codec, const std::vector<uint8_t> &frame);

    uint8_t nextSequence() const { return sequence_; }
    long long videoSent() const { return videoSent_; }
    long long videoRefused() const { return videoRefused_; }

    // True for the results after which nothing more can be sent.
    static bool fatal(int result);

    // A key frame padded with filler to more than 256 KiB, still decodable.
    static std::vector<uint8_t> padKeyFrame(uint16_t codec, const std::vector<uint8_t> &frame);

private:
    int avIndex_;
    CamClock &clock_;
    const FaultSet &faults_;
    uint8_t sequence_ = 0;
    long long videoSent_ = 0;
    long long videoRefused_ = 0;
};

} // namespace camsim

/*
 * Wraps an encoded frame with its frame info and passes both to the AV library in one call.
 * sendVideo numbers the frames, marks key frames and counts the outcome, while sendAudio fills in
 * codec and time only. Both return the library's result unchanged, and callers pass it to fatal to
 * decide whether to go on.
 */
#include "streamsender.h"

#include "morvik.h"
#include "zofrminfo.h"

namespace camsim {

namespace {
constexpr size_t kBigKeyFrame = 300 * 1024;
}

// Other negative results concern the one frame, and the caller may carry on with the next.
bool StreamSender::fatal(int r) {
    return r == AV_ER_SESSION_CLOSE_BY_REMOTE || r == AV_ER_REMOTE_TIMEOUT_DISCONNECT ||
           r == AV_ER_INVALID_SID || r == AV_ER_NOT_INITIALIZED || r == AV_ER_INVALID_ARG ||
           r == AV_ER_CLIENT_NOT_LOGGED_IN;
}

std::vector<uint8_t> StreamSender::padKeyFrame(uint16_t codec, const std::vector<uint8_t> &frame) {
    std::vector<uint8_t> out(frame);
    // A frame that is already large enough is returned as it is.
    if (out.size() >= kBigKeyFrame)
        return out;
    // A 100 KiB frame gets 200 KiB of fill; the NAL header and stop byte come on top.
    size_t fill = kBigKeyFrame - out.size();
    // 0x0C is NAL type 12, filler data, which decoders discard.
    if (codec == zoctrl::CAMCODEC_H264) {
        // Filler-data NAL unit: ff bytes, then the stop bit.
        const uint8_t head[] = {0, 0, 0, 1, 0x0C};
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), fill, 0xFF);
        out.push_back(0x80);
    } else if (codec == zoctrl::CAMCODEC_HEVC) {
        // HEVC has a two-byte NAL header with the type one bit up: filler is type 38, so the first
        // byte is 76.
        const uint8_t head[] = {0, 0, 0, 1, 38 << 1, 1};
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), fill, 0xFF);
        out.push_back(0x80);
    } else {
        out.insert(out.end(), fill, 0); // after the end-of-image marker: ignored
    }
    return out;
}

int StreamSender::sendVideo(uint16_t codec, const EncodedFrame &frame) {
    zoctrl::AVFrmInfo info;
    info.codec = codec;
    info.flags = frame.key ? 1 : 0;
    // The number is used up even if the send is refused, so a lost frame shows as a gap.
    info.sequence = sequence_++;
    info.timestamp = clock_.nowMs(faults_.on(Fault::FastClock), faults_.on(Fault::TimestampJump));
    uint8_t raw[zoctrl::AVFrmInfo::kSize];
    info.write(raw);
    int r;
    if (frame.key && faults_.on(Fault::BigKeyFrames)) {
        std::vector<uint8_t> big = padKeyFrame(codec, frame.data);
        r = avSendFrameData(avIndex_, reinterpret_cast<const char *>(big.data()),
                            static_cast<int>(big.size()), raw, sizeof raw);
    } else {
        r = avSendFrameData(avIndex_, reinterpret_cast<const char *>(frame.data.data()),
                            static_cast<int>(frame.data.size()), raw, sizeof raw);
    }
    if (r < 0)
        ++videoRefused_;
    else
        ++videoSent_;
    return r;
}

// Leaves sequence_ alone, so audio makes no gaps in the video numbering, and the sent and refused
// counters cover video only.
int StreamSender::sendAudio(uint16_t codec, const std::vector<uint8_t> &frame) {
    zoctrl::AVFrmInfo info;
    info.codec = codec;
    info.timestamp = clock_.nowMs(faults_.on(Fault::FastClock), faults_.on(Fault::TimestampJump));
    uint8_t raw[zoctrl::AVFrmInfo::kSize];
    info.write(raw);
    return avSendAudioData(avIndex_, reinterpret_cast<const char *>(frame.data()),
                           static_cast<int>(frame.size()), raw, sizeof raw);
}

} // namespace camsim

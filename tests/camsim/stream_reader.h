/*
 * Measures a live AV channel by polling it until a time limit or a stop callback ends the run.
 * Each pass takes at most one video frame and then drains the waiting audio, passing the payloads
 * through one Decoder per medium. Frame info is checked for codec, size and sequence, and all
 * results are counted in a StreamStats that is returned by value. Video is decoded only from the
 * first key frame on, while the counts of received frames include those before it.
 */
#pragma once
// Reads video and audio frames from a client AV channel, checks their frame
// info and decodes them with libavcodec.

#include "morvik.h"
#include "zofrminfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

struct StreamStats {
    int video = 0;    // frames received
    int pictures = 0; // pictures decoded
    int decodeErrors = 0;
    int sequenceGaps = 0; // sequence byte not previous + 1
    int keyFrames = 0;
    int beforeKey = 0;    // frames ahead of the first key frame, not decoded
    int infoErrors = 0;   // wrong codec or info size
    int notSupported = 0; // the library cannot receive frames yet
    size_t largest = 0;
    bool firstIsKey = false;
    std::vector<uint32_t> stamps; // video time stamps in arrival order
    int audio = 0;
    int audioDecoded = 0;
    uint16_t audioCodec = 0;
};

// Owns one libavcodec context with a packet and a frame that are reused for each call. A failed
// open is remembered in ok_ and shows up as -1 from decode().
class Decoder {
public:
    explicit Decoder(AVCodecID id) {
        const AVCodec *c = avcodec_find_decoder(id);
        ctx_ = avcodec_alloc_context3(c);
        // Raw A-law data has no header to tell its format, so rate and channel count are set
        // before the codec is opened.
        if (id == AV_CODEC_ID_PCM_ALAW) {
            ctx_->sample_rate = 8000;
            av_channel_layout_default(&ctx_->ch_layout, 1);
        }
        ok_ = avcodec_open2(ctx_, c, nullptr) == 0;
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~Decoder() {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }
    // Pictures (or sound frames) out; -1 on a decoding error.
    int decode(const uint8_t *data, int size) {
        buf_.assign(data, data + size);
        // libavcodec may read past the end of the input, so the copy gets zeroed padding. The
        // packet size set below leaves the padding out.
        buf_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt_->data = buf_.data();
        pkt_->size = size;
        if (!ok_ || avcodec_send_packet(ctx_, pkt_) < 0)
            return -1;
        int n = 0;
        // One packet may give no picture yet or several, so the decoder is drained until it has no
        // more. A count of 0 is therefore no error.
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            if (frame_->decode_error_flags)
                return -1;
            ++n;
        }
        return n;
    }

private:
    AVCodecContext *ctx_ = nullptr;
    AVPacket *pkt_ = nullptr;
    AVFrame *frame_ = nullptr;
    std::vector<uint8_t> buf_;
    bool ok_ = false;
};

// Reads for `duration` (or until stop() says so) from avIndex.
inline StreamStats readStream(int avIndex, std::chrono::milliseconds duration, uint16_t videoCodec,
                              AVCodecID videoId, int bufferSize = 262144,
                              const std::function<bool()> &stop = nullptr,
                              AVCodecID audioId = AV_CODEC_ID_PCM_ALAW) {
    StreamStats s;
    Decoder video(videoId), audio(audioId);
    std::vector<char> buf(static_cast<size_t>(bufferSize));
    char info[16], ainfo[16], abuf[1024];
    // -1 means no frame has arrived yet, so the first one is not checked for a gap.
    int prevSeq = -1;
    bool keySeen = false; // a reader joining mid-stream decodes from a key frame
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end && !(stop && stop())) {
        int actual = 0, expected = 0, infoSize = 0;
        uint32_t frameNo = 0;
        int r = avRecvFrameData2(avIndex, buf.data(), bufferSize, &actual, &expected, info,
                                 sizeof info, &infoSize, &frameNo);
        bool idle = true;
        // Polling on would not help here, so the run ends early with the counts so far.
        if (r == AV_ER_NOT_SUPPORTED) {
            ++s.notSupported;
            return s;
        }
        if (r > 0) {
            idle = false;
            zoctrl::AVFrmInfo fi =
                zoctrl::AVFrmInfo::decode(reinterpret_cast<uint8_t *>(info), sizeof info);
            // Must come before the count goes up, since a count of zero marks the first frame.
            if (s.video == 0)
                s.firstIsKey = fi.flags != 0;
            ++s.video;
            s.keyFrames += fi.flags != 0;
            s.largest = std::max(s.largest, static_cast<size_t>(r));
            if (fi.codec != videoCodec || infoSize != 16)
                ++s.infoErrors;
            // The sequence is one byte and wraps: after 255 the expected value is (255 + 1) & 0xFF
            // = 0, which is no gap.
            if (prevSeq >= 0 && fi.sequence != ((prevSeq + 1) & 0xFF))
                ++s.sequenceGaps;
            prevSeq = fi.sequence;
            s.stamps.push_back(fi.timestamp);
            keySeen = keySeen || fi.flags != 0;
            if (!keySeen) {
                ++s.beforeKey;
                continue;
            }
            int n = video.decode(reinterpret_cast<uint8_t *>(buf.data()), r);
            if (n < 0)
                ++s.decodeErrors;
            else
                s.pictures += n;
        }
        // Takes all the waiting sound in one pass, so that audio does not queue up behind the
        // single video frame read above.
        while (avCheckAudioBuf(avIndex) > 0) {
            uint32_t afn = 0;
            int a = avRecvAudioData(avIndex, abuf, sizeof abuf, ainfo, sizeof ainfo, &afn);
            if (a <= 0)
                break;
            idle = false;
            ++s.audio;
            zoctrl::AVFrmInfo fi =
                zoctrl::AVFrmInfo::decode(reinterpret_cast<uint8_t *>(ainfo), sizeof ainfo);
            s.audioCodec = fi.codec;
            if (audio.decode(reinterpret_cast<uint8_t *>(abuf), a) > 0)
                ++s.audioDecoded;
        }
        // Sleeps only when neither medium gave anything; otherwise the next frame is fetched at
        // once.
        if (idle)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return s;
}

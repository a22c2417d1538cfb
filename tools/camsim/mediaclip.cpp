/*
 * Fills VideoClip and AudioClip with encoded frames held in memory, ready to be repeated. Video is
 * either painted and encoded picture by picture or copied from a file without re-encoding; both
 * ways make sure that the first frame is a key frame, because the loop comes back to it. Sound is
 * a computed tone run through an FFmpeg encoder, with an ADTS header put before each AAC frame.
 * The builders return false with *error set on failure, and may then leave the clip partly filled.
 */
#include "mediaclip.h"

#include "picture.h"
#include "videoencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdio>
#include <memory>

namespace camsim {

namespace {

std::string averr(int r) {
    char msg[128];
    av_strerror(r, msg, sizeof msg);
    return msg;
}

// One beep per second: 1 kHz for the first 200 ms.
double beepSample(long n, int rate) {
    // At 8000 samples a second the beep covers samples 0 to 1599 of each second, at 16000 samples
    // 0 to 3199. The sine can run on n itself, since 1 kHz makes whole cycles in a second and each
    // beep starts at phase zero.
    long inSecond = n % rate;
    if (inSecond >= rate / 5)
        return 0.0;
    return 0.25 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / rate);
}

} // namespace

bool buildSyntheticClip(const VideoSettings &s, const std::string &name, int styleIndex,
                        VideoClip *out, std::string *error) {
    VideoEncoder enc;
    if (!enc.open(s.codec, s.width, s.height, s.fps, s.keyInterval, error, s.bitRate))
        return false;
    // A key interval of 50 gives 100 pictures, 4 seconds at 25 frames a second. paintScene gets
    // the same total, so the sweep ends where the loop does.
    const int steps = s.keyInterval * 2;
    const SceneStyle style = styleForIndex(styleIndex);
    out->frames.clear();
    for (int i = 0; i < steps; ++i) {
        AVFrame *pic = enc.picture();
        if (!pic) {
            *error = "picture not writable";
            return false;
        }
        char counter[32];
        std::snprintf(counter, sizeof counter, "%03d", i);
        paintScene(pic, style, i, steps, {name, counter});
        if (!enc.encode(i, &out->frames)) {
            *error = "encoding failed";
            return false;
        }
    }
    // Frames still held by the encoder have to be collected before the clip is judged and used.
    enc.flush(&out->frames);
    // A decoder going from the last frame back to the first can only carry on if that one needs no
    // earlier picture.
    if (out->frames.empty() || !out->frames.front().key) {
        *error = "encoder gave no leading key frame";
        return false;
    }
    out->codec = camCodecOf(s.codec);
    out->fps = s.fps;
    out->width = s.width;
    out->height = s.height;
    return true;
}

bool loadClipFromFile(const std::string &path, int maxFrames, VideoClip *out, std::string *error) {
    AVFormatContext *fmt = nullptr;
    int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        *error = "cannot open " + path + ": " + averr(r);
        return false;
    }
    // The guard holds the address of fmt and closes the input on every return below. It is made
    // only after a successful open, as avformat_open_input frees the context itself when it fails.
    std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> fmtGuard(
        &fmt, [](AVFormatContext **f) { avformat_close_input(f); });
    if ((r = avformat_find_stream_info(fmt, nullptr)) < 0) {
        *error = "cannot read " + path + ": " + averr(r);
        return false;
    }
    int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0) {
        *error = path + " holds no video stream";
        return false;
    }
    AVStream *st = fmt->streams[vs];
    const char *bsfName = nullptr;
    switch (st->codecpar->codec_id) {
    case AV_CODEC_ID_H264:
        out->codec = camCodecOf(VideoCodec::H264);
        // MP4-style files store each NAL unit behind its length and keep the parameter sets in the
        // header. The filter writes start codes instead and puts the parameter sets into the
        // stream; MJPEG needs none, so bsfName stays null there.
        bsfName = "h264_mp4toannexb";
        break;
    case AV_CODEC_ID_HEVC:
        out->codec = camCodecOf(VideoCodec::HEVC);
        bsfName = "hevc_mp4toannexb";
        break;
    case AV_CODEC_ID_MJPEG:
        out->codec = camCodecOf(VideoCodec::MJPEG);
        break;
    default:
        *error = path + ": video codec is not H.264, H.265 or MJPEG";
        return false;
    }
    AVBSFContext *bsf = nullptr;
    if (bsfName) {
        const AVBitStreamFilter *f = av_bsf_get_by_name(bsfName);
        if (!f || av_bsf_alloc(f, &bsf) < 0 ||
            avcodec_parameters_copy(bsf->par_in, st->codecpar) < 0 || av_bsf_init(bsf) < 0) {
            av_bsf_free(&bsf);
            *error = std::string("cannot set up ") + bsfName;
            return false;
        }
    }
    // The average rate is preferred and the stream's base rate is the fallback. 30000/1001 rounds
    // to 30; a missing rate, or one that rounds to a value outside 1..60, becomes 25.
    AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    out->fps = fr.num > 0 && fr.den > 0 ? static_cast<int>(std::lround(av_q2d(fr))) : 25;
    if (out->fps < 1 || out->fps > 60)
        out->fps = 25;
    out->width = st->codecpar->width;
    out->height = st->codecpar->height;
    out->frames.clear();

    AVPacket *pkt = av_packet_alloc();
    // Packets before the first key frame are dropped, as they can't be decoded without it. The
    // limit is tested here as well as in the read loop because one packet sent to the filter may
    // give several back. The bytes are copied, so the caller can unref the packet straight away.
    auto take = [&](AVPacket *p) {
        bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        if (out->frames.empty() && !key)
            return;
        if (static_cast<int>(out->frames.size()) < maxFrames)
            out->frames.push_back({std::vector<uint8_t>(p->data, p->data + p->size), key});
    };
    // When the clip is full, the packet just read is left in pkt, and av_packet_free below
    // releases it.
    while (av_read_frame(fmt, pkt) >= 0 && static_cast<int>(out->frames.size()) < maxFrames) {
        if (pkt->stream_index != vs) {
            av_packet_unref(pkt);
            continue;
        }
        if (!bsf) {
            take(pkt);
            av_packet_unref(pkt);
            continue;
        }
        // A successful send moves the packet's data into the filter and leaves pkt blank for the
        // receive loop to reuse; after a failed one the data is still ours to release.
        if (av_bsf_send_packet(bsf, pkt) < 0) {
            av_packet_unref(pkt);
            continue;
        }
        while (av_bsf_receive_packet(bsf, pkt) == 0) {
            take(pkt);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_bsf_free(&bsf);
    if (out->frames.empty()) {
        *error = path + ": no key frame found";
        return false;
    }
    return true;
}

// The 13-bit length counts the header too and is spread over h[3], h[4] and h[5], so payloadSize
// may be at most 8184. For 200 bytes len is 207: h[3] gets 0, h[4] 25, and the top three bits of
// h[5] are 7. The channel count is split likewise, its high bit in h[2] and its low two in h[3].
// The ones at the end of h[5] and in h[6] mark a variable bit rate.
void writeAdtsHeader(uint8_t *h, int sampleRateIndex, int channels, int payloadSize) {
    const int len = payloadSize + 7;
    h[0] = 0xFF;
    h[1] = 0xF1; // MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>((1 << 6) | (sampleRateIndex << 2) | ((channels >> 2) & 1));
    h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((len >> 11) & 3));
    h[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
    h[6] = 0xFC;
}

bool buildBeepClip(AudioCodec codec, AudioClip *out, std::string *error) {
    const bool aac = codec == AudioCodec::AAC;
    const AVCodec *enc = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_ALAW);
    if (!enc) {
        *error = "audio encoder not available";
        return false;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(enc);
    std::unique_ptr<AVCodecContext *, void (*)(AVCodecContext **)> ctxGuard(
        &ctx, [](AVCodecContext **c) { avcodec_free_context(c); });
    const int rate = aac ? 16000 : 8000;
    ctx->sample_rate = rate;
    ctx->time_base = AVRational{1, rate};
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    if (aac)
        ctx->bit_rate = 32000;
    int r = avcodec_open2(ctx, enc, nullptr);
    if (r < 0) {
        *error = "cannot open the audio encoder: " + averr(r);
        return false;
    }
    // frame_size is only known once the encoder is open, and PCM has none, so A-law picks its own:
    // 8000 / 25 = 320 samples. With AAC's 1024 samples the next line rounds up to 16 frames.
    const int frameSamples = aac ? ctx->frame_size : rate / 25; // 40 ms of A-law
    // A whole number of frames close to one second, so the beep stays once a second.
    const int frames = aac ? (rate + frameSamples - 1) / frameSamples : 25;
    AVFrame *fr = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    out->frames.clear();
    // Takes whatever packets are ready, which may be none, since the AAC encoder gives its output
    // late. Called after each send so that the encoder has room for the next frame.
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            std::vector<uint8_t> f;
            if (aac) {
                f.resize(7 + static_cast<size_t>(pkt->size));
                writeAdtsHeader(f.data(), 8 /* 16 kHz */, 1, pkt->size);
                std::copy(pkt->data, pkt->data + pkt->size, f.begin() + 7);
            } else {
                f.assign(pkt->data, pkt->data + pkt->size);
            }
            out->frames.push_back(std::move(f));
            av_packet_unref(pkt);
        }
    };
    bool ok = true;
    long n = 0;
    for (int i = 0; i < frames && ok; ++i) {
        // av_frame_unref at the end of each round resets these fields along with the buffer, so
        // they are set again every time.
        fr->nb_samples = frameSamples;
        fr->format = ctx->sample_fmt;
        fr->sample_rate = rate;
        av_channel_layout_copy(&fr->ch_layout, &ctx->ch_layout);
        if (av_frame_get_buffer(fr, 0) < 0) {
            ok = false;
            break;
        }
        for (int k = 0; k < frameSamples; ++k, ++n) {
            double v = beepSample(n, rate);
            // The formats follow sample_fmt: floats in plane 0 for AAC, 16-bit integers for A-law.
            if (aac)
                reinterpret_cast<float *>(fr->data[0])[k] = static_cast<float>(v);
            else
                reinterpret_cast<int16_t *>(fr->data[0])[k] = static_cast<int16_t>(v * 32767);
        }
        // The sample loop has already moved n past this frame, so its start is one frame back.
        fr->pts = n - frameSamples;
        ok = avcodec_send_frame(ctx, fr) >= 0;
        av_frame_unref(fr);
        drain();
    }
    // A null frame tells the encoder that the input has ended, and the last drain collects what it
    // still held.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&fr);
    if (!ok || out->frames.empty()) {
        *error = "audio encoding failed";
        return false;
    }
    out->codec = camCodecOf(codec);
    out->sampleRate = rate;
    // 320 samples at 8000 Hz give 40 ms, 1024 at 16000 Hz give 64 ms.
    out->frameMs = frameSamples * 1000 / rate;
    return true;
}

} // namespace camsim

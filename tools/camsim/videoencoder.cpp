/*
 * Drives one libavcodec encoder with a single reused frame and packet. After a successful open,
 * the caller takes picture, paints it and calls encode for each frame; drain then copies the
 * finished packets into the caller's vector. flush comes last and collects whatever the encoder
 * still holds. The object owns the context, frame and packet until it is destroyed.
 */
#include "videoencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cstdio>

namespace camsim {

// The free functions accept null pointers, so this also cleans up after an open that failed
// halfway.
VideoEncoder::~VideoEncoder() {
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

// Meant to be called once per object, since the owned pointers are assigned without freeing
// earlier ones.
bool VideoEncoder::open(VideoCodec codec, int width, int height, int fps, int keyInterval,
                        std::string *error, long long bitRate) {
    const char *name = codec == VideoCodec::H264   ? "libx264"
                       : codec == VideoCodec::HEVC ? "libx265"
                                                   : "mjpeg";
    const AVCodec *enc = avcodec_find_encoder_by_name(name);
    if (!enc) {
        *error = std::string("encoder not available: ") + name;
        return false;
    }
    ctx_ = avcodec_alloc_context3(enc);
    ctx_->width = width;
    ctx_->height = height;
    // One tick is one frame, so encode can take the plain frame number as pts.
    ctx_->time_base = AVRational{1, fps};
    ctx_->framerate = AVRational{fps, 1};
    ctx_->gop_size = keyInterval;
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 1; // many cameras encode side by side
    char keyint[96];
    if (codec == VideoCodec::MJPEG) {
        ctx_->pix_fmt = AV_PIX_FMT_YUVJ420P;
        // MJPEG runs at a fixed quality, which is why bitRate has no effect on it.
        ctx_->flags |= AV_CODEC_FLAG_QSCALE;
        ctx_->global_quality = FF_QP2LAMBDA * 5;
    } else {
        ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
        // For 640 x 480 at 15 pictures a second this gives 384000 bits per second. The cast makes
        // the whole product 64 bits wide.
        ctx_->bit_rate = bitRate > 0 ? bitRate : static_cast<int64_t>(width) * height * fps / 12;
        av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
        // Turns off lookahead and frame delay, so a picture's packet is ready in the same encode
        // call.
        av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
        if (codec == VideoCodec::H264) {
            // Equal limits and no scene-cut detection keep key frames at the fixed interval,
            // whatever the picture shows.
            std::snprintf(keyint, sizeof keyint, "keyint=%d:min-keyint=%d:scenecut=0", keyInterval,
                          keyInterval);
            av_opt_set(ctx_->priv_data, "x264-params", keyint, 0);
        } else {
            std::snprintf(keyint, sizeof keyint,
                          "keyint=%d:min-keyint=%d:scenecut=0:bframes=0:log-level=error",
                          keyInterval, keyInterval);
            av_opt_set(ctx_->priv_data, "x265-params", keyint, 0);
        }
    }
    int r = avcodec_open2(ctx_, enc, nullptr);
    if (r < 0) {
        char msg[128];
        av_strerror(r, msg, sizeof msg);
        *error = std::string("cannot open ") + name + ": " + msg;
        return false;
    }
    frame_ = av_frame_alloc();
    frame_->format = ctx_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    if (av_frame_get_buffer(frame_, 0) < 0) {
        *error = "out of memory for a picture";
        return false;
    }
    pkt_ = av_packet_alloc();
    return true;
}

AVFrame *VideoEncoder::picture() {
    // The encoder may still hold a reference to the last picture. In that case the frame gets a
    // new buffer, so painting cannot change data still in use. Before open the result is null.
    if (frame_ && av_frame_make_writable(frame_) < 0)
        return nullptr;
    return frame_;
}

void VideoEncoder::drain(std::vector<EncodedFrame> *out) {
    // Stops when the encoder wants more input, has reached its end or reports an error; these are
    // not told apart.
    while (avcodec_receive_packet(ctx_, pkt_) == 0) {
        EncodedFrame f;
        // The bytes are copied because the packet's buffer is released below and the packet is
        // used again.
        f.data.assign(pkt_->data, pkt_->data + pkt_->size);
        f.key = (pkt_->flags & AV_PKT_FLAG_KEY) != 0;
        out->push_back(std::move(f));
        av_packet_unref(pkt_);
    }
}

bool VideoEncoder::encode(long long pts, std::vector<EncodedFrame> *out) {
    if (!ctx_)
        return false;
    frame_->pts = pts;
    if (avcodec_send_frame(ctx_, frame_) < 0)
        return false;
    drain(out);
    return true;
}

void VideoEncoder::flush(std::vector<EncodedFrame> *out) {
    if (!ctx_)
        return;
    // A null frame signals the end of input; the encoder takes no further pictures afterwards.
    avcodec_send_frame(ctx_, nullptr);
    drain(out);
}

} // namespace camsim

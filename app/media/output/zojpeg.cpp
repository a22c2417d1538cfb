/*
 * Encodes a single picture with the MJPEG encoder and saves the packet as a file. The two save
 * functions describe raw planes as an AVFrame through encodePlanes, and everything then goes
 * through encodeFrameToJpeg. There, planar 4:2:0, 4:2:2 and 4:4:4 reach the encoder with just a
 * new format label, while other layouts such as NV12 are first converted to 4:2:0. The file is
 * touched last, after encoding has succeeded.
 */
#include "zojpeg.h"

#include "zomediadata.h"
#include "zosavefile.h"

namespace {

// Owns what one encode allocates, so each early return frees it. The free functions accept null,
// which covers a return before everything was made.
struct EncodeState {
    AVCodecContext *context = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *converted = nullptr;
    SwsContext *scaler = nullptr;
    ~EncodeState() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&converted);
        sws_freeContext(scaler);
    }
};

bool isJpegFormat(int f) {
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P;
}

// The encoder refuses limited-range 4:2:0 without a relaxed standard; the
// planes are the same bytes, so they are handed over as full range.
AVPixelFormat relabel(int f) {
    switch (f) {
    case AV_PIX_FMT_YUV420P:
        return AV_PIX_FMT_YUVJ420P;
    case AV_PIX_FMT_YUV422P:
        return AV_PIX_FMT_YUVJ422P;
    case AV_PIX_FMT_YUV444P:
        return AV_PIX_FMT_YUVJ444P;
    default:
        return AVPixelFormat(f);
    }
}

int writeFile(const QString &path, const AVPacket *packet) {
    // Every step checked: a small picture stays in a buffer until the last
    // flush, whose failure on a full disk would otherwise go unseen.
    const bool saved = ZoSaveFile::write(path, ZoSaveFile::Shared, [packet](QIODevice &out) {
        // A short write counts as a failure, not just an error code.
        return out.write(reinterpret_cast<const char *>(packet->data), packet->size) ==
               packet->size;
    });
    return saved ? 0 : AVERROR(EIO);
}

} // namespace

int encodeFrameToJpeg(const AVFrame *frame, const QString &path) {
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0] || path.isEmpty())
        return AVERROR(EINVAL);
    EncodeState s;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return AVERROR_ENCODER_NOT_FOUND;
    s.context = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    if (!s.context || !s.packet)
        return AVERROR(ENOMEM);
    AVCodecContext *c = s.context;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->bit_rate = 32000;
    c->width = frame->width;
    c->height = frame->height;
    c->time_base = AVRational{1, 30};
    // With this flag the encoder works at a fixed quality instead of aiming for the bit rate. qmin
    // is the finest quantiser step allowed; FF_QP2LAMBDA turns it into the lambda units these
    // fields use.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = c->qmin * FF_QP2LAMBDA;
    c->mb_lmin = c->qmin * FF_QP2LAMBDA;
    c->mb_lmax = c->qmax * FF_QP2LAMBDA;

    const AVFrame *source = frame;
    // YUV420P becomes YUVJ420P and goes straight on. NV12 comes back unchanged, fails the test
    // below and takes the scaler.
    const AVPixelFormat own = relabel(frame->format);
    if (isJpegFormat(own)) {
        c->pix_fmt = own;
    } else {
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        // The target is the plain name of the layout that converted carries as YUVJ420P; the
        // planes are arranged the same way.
        s.scaler =
            sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                           frame->height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
        s.converted = av_frame_alloc();
        if (!s.scaler || !s.converted)
            return AVERROR(EINVAL);
        s.converted->format = AV_PIX_FMT_YUVJ420P;
        s.converted->width = frame->width;
        s.converted->height = frame->height;
        if (av_frame_get_buffer(s.converted, 0) < 0)
            return AVERROR(ENOMEM);
        sws_scale(s.scaler, frame->data, frame->linesize, 0, frame->height, s.converted->data,
                  s.converted->linesize);
        source = s.converted;
    }
    // The pixel format must be settled by now, since the encoder is set up for it when opened.
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0)
        return r;
    // A frame without buffers of its own is copied here, so the encoder
    // never keeps the caller's planes.
    AVFrame *in = av_frame_clone(source);
    if (!in)
        return AVERROR(ENOMEM);
    // Set on the clone, so the caller's frame keeps its own format, pts and quality. The format
    // has to agree with the one the encoder was opened with.
    in->format = c->pix_fmt;
    in->pts = 1;
    in->quality = c->global_quality;
    r = avcodec_send_frame(c, in);
    av_frame_free(&in);
    if (r < 0)
        return r;
    // Each MJPEG picture is coded by itself, so one frame gives its packet without draining the
    // encoder.
    r = avcodec_receive_packet(c, s.packet);
    if (r < 0)
        return r;
    if (s.packet->size <= 0)
        return AVERROR(EIO);
    return writeFile(path, s.packet);
}

namespace {

// Wraps the caller's planes in a frame for the encoder, which copies them.
int encodePlanes(const uint8_t *const planes[3], const int lines[3], int width, int height,
                 AVPixelFormat format, const QString &path) {
    AVFrame *f = av_frame_alloc();
    if (!f)
        return AVERROR(ENOMEM);
    for (int i = 0; i < 3; ++i) {
        // The planes are borrowed: the frame has no buffer references, so freeing it does not free
        // them. The const_cast is needed because AVFrame has no const planes.
        f->data[i] = const_cast<uint8_t *>(planes[i]);
        f->linesize[i] = lines[i];
    }
    f->width = width;
    f->height = height;
    f->format = format;
    const int r = encodeFrameToJpeg(f, path);
    for (auto &d : f->data)
        d = nullptr;
    av_frame_free(&f);
    return r;
}

} // namespace

int saveYUV420PToJpeg(const uint8_t *y, const uint8_t *u, const uint8_t *v, int width, int height,
                      const QString &path) {
    if (!y || !u || !v || width <= 0 || height <= 0)
        return AVERROR(EINVAL);
    const uint8_t *planes[3] = {y, u, v};
    // Row lengths without padding: a width of 641 gives 641 for luma and 321 for each chroma
    // plane.
    const int lines[3] = {width, zoChromaSize(width), zoChromaSize(width)};
    return encodePlanes(planes, lines, width, height, AV_PIX_FMT_YUV420P, path);
}

int saveNV12ToJpeg(const uint8_t *y, const uint8_t *uv, int width, int height,
                   const QString &path) {
    if (!y || !uv || width <= 0 || height <= 0)
        return AVERROR(EINVAL);
    const uint8_t *planes[3] = {y, uv, nullptr};
    // U and V bytes alternate in one plane, so its rows hold two chroma widths: 642 bytes for a
    // width of 641. There is no third plane.
    const int lines[3] = {width, zoChromaSize(width) * 2, 0};
    return encodePlanes(planes, lines, width, height, AV_PIX_FMT_NV12, path);
}

/*
 * Brings decoded frames to planar 4:2:0 in two forms: toPicture yields a reference-counted
 * AVFrame, convert a ZoYUV420P. Frames already in that layout skip swscale on both paths; the
 * others share the scaler that prepareScaler keeps between calls. toPicture then writes into a
 * pooled buffer and convert into the scratch frame, both kept while the picture size stays the
 * same. Nothing here locks, so calls on one object must not overlap.
 */
#include "zoframeconverter.h"

#include "zomediadata.h"

namespace {

// swscale wants the plain formats with the range given apart.
AVPixelFormat withoutJpegRange(AVPixelFormat f) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return f;
    }
}

// Row alignment of pooled pictures, as FFmpeg's own buffers have.
constexpr int kAlign = 32;

} // namespace

ZoFrameConverter::ZoFrameConverter() = default;

ZoFrameConverter::~ZoFrameConverter() {
    sws_freeContext(scaler);
    av_frame_free(&scratch);
    // Buffers still held by a view are freed when their last user lets go.
    av_buffer_pool_uninit(&pool);
}

bool ZoFrameConverter::isPicture(const AVFrame *f) {
    return f && f->width > 0 && f->height > 0 && f->data[0] && f->data[1] && f->data[2] &&
           (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P);
}

bool ZoFrameConverter::isFullRange(const AVFrame *f) {
    switch (f->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return f->color_range == AVCOL_RANGE_JPEG;
    }
}

SwsContext *ZoFrameConverter::prepareScaler(const AVFrame *f) {
    const AVPixelFormat src = AVPixelFormat(f->format);
    // A format without a descriptor is unknown to FFmpeg and is turned away before swscale sees
    // it.
    if (!av_pix_fmt_desc_get(src))
        return nullptr;
    const bool full = isFullRange(f);
    // Returns the old context while the parameters match, otherwise frees it and makes a new one,
    // so the result must replace the member. Width and height are equal on both sides: the layout
    // changes, never the size.
    scaler =
        sws_getCachedContext(scaler, f->width, f->height, withoutJpegRange(src), f->width,
                             f->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return nullptr;
    const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // The same range flag on both sides keeps the levels: limited-range black stays at 16.
    // Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture otherwise
    // unaltered.
    sws_setColorspaceDetails(scaler, coefficients, full ? 1 : 0, coefficients, full ? 1 : 0, 0,
                             1 << 16, 1 << 16);
    return scaler;
}

AVBufferRef *ZoFrameConverter::allocBuffer(void *self, size_t size) {
    // The pool calls this when it has no returned buffer to hand out, so made counts real
    // allocations and not pictures.
    ++static_cast<ZoFrameConverter *>(self)->made;
    return av_buffer_alloc(size);
}

int ZoFrameConverter::preparePool(int w, int h) {
    if (pool && w == poolWidth && h == poolHeight)
        return 0;
    // Buffers still in use survive this and are freed with their last reference. The pointer is
    // null afterwards, so a failure below makes the next call try again.
    av_buffer_pool_uninit(&pool);
    // Rows are padded to kAlign: at 1918 x 1080 luma rows take 1920 bytes and chroma rows 960
    // instead of 959, 3110400 bytes in all.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, kAlign);
    if (size <= 0)
        return size < 0 ? size : AVERROR(EINVAL);
    pool = av_buffer_pool_init2(size_t(size), this, allocBuffer, nullptr);
    if (!pool)
        return AVERROR(ENOMEM);
    poolWidth = w;
    poolHeight = h;
    return 0;
}

int ZoFrameConverter::toPicture(const AVFrame *f, AVFrame *out) {
    if (!out)
        return AVERROR(EINVAL);
    // Emptied before f is looked at, so f and out must be different frames.
    av_frame_unref(out);
    if (!f || f->width <= 0 || f->height <= 0 || !f->data[0])
        return AVERROR(EINVAL);
    if (isPicture(f))
        return av_frame_ref(out, f);
    if (!prepareScaler(f))
        return AVERROR(EINVAL);
    int r = preparePool(f->width, f->height);
    if (r < 0)
        return r;
    out->buf[0] = av_buffer_pool_get(pool);
    if (!out->buf[0])
        return AVERROR(ENOMEM);
    // All three planes lie in the one buffer. The alignment has to match the one preparePool used
    // for the size, or the planes would not fit.
    r = av_image_fill_arrays(out->data, out->linesize, out->buf[0]->data, AV_PIX_FMT_YUV420P,
                             f->width, f->height, kAlign);
    if (r >= 0)
        r = sws_scale(scaler, f->data, f->linesize, 0, f->height, out->data, out->linesize);
    // sws_scale returns the rows written, so 0 is a failure too. The unref gives the buffer back
    // to the pool.
    if (r <= 0) {
        av_frame_unref(out);
        return r < 0 ? r : AVERROR(EINVAL);
    }
    out->format = AV_PIX_FMT_YUV420P;
    out->width = f->width;
    out->height = f->height;
    // The format is the plain one, so a full-range source has to be marked here for isFullRange to
    // recognise the result.
    out->color_range = isFullRange(f) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    out->pts = f->pts;
    return 0;
}

ZoYUV420P *ZoFrameConverter::convert(const AVFrame *f) {
    if (!f || f->width <= 0 || f->height <= 0 || !f->data[0])
        return nullptr;
    const bool full = isFullRange(f);
    const AVPixelFormat src = AVPixelFormat(f->format);
    if (src == AV_PIX_FMT_YUV420P || src == AV_PIX_FMT_YUVJ420P) {
        ZoYUV420P *p = new ZoYUV420P(f->data, f->width, f->height, f->linesize);
        p->fullRange = full;
        return p;
    }
    if (!prepareScaler(f))
        return nullptr;
    if (!scratch || scratch->width != f->width || scratch->height != f->height) {
        av_frame_free(&scratch);
        scratch = av_frame_alloc();
        if (!scratch)
            return nullptr;
        scratch->format = AV_PIX_FMT_YUV420P;
        scratch->width = f->width;
        scratch->height = f->height;
        // On failure scratch goes back to null, so the next call does not take a frame without
        // buffers for a usable one.
        if (av_frame_get_buffer(scratch, 0) < 0) {
            av_frame_free(&scratch);
            return nullptr;
        }
    }
    if (sws_scale(scaler, f->data, f->linesize, 0, f->height, scratch->data, scratch->linesize) <=
        0)
        return nullptr;
    ZoYUV420P *p = new ZoYUV420P(scratch->data, f->width, f->height, scratch->linesize);
    p->fullRange = full;
    return p;
}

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

} // namespace

ZoFrameConverter::ZoFrameConverter() = default;

ZoFrameConverter::~ZoFrameConverter() {
    sws_freeContext(scaler);
    av_frame_free(&scratch);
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
    if (!av_pix_fmt_desc_get(src))
        return nullptr;
    const AVPixelFormat plain = withoutJpegRange(src);
    scaler = sws_getCachedContext(scaler, f->width, f->height, plain, f->width, f->height,
                                  AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return nullptr;
    const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(scaler, coefficients, full ? 1 : 0, coefficients, full ? 1 : 0, 0,
                             1 << 16, 1 << 16);
    if (!scratch || scratch->width != f->width || scratch->height != f->height) {
        av_frame_free(&scratch);
        scratch = av_frame_alloc();
        if (!scratch)
            return nullptr;
        scratch->format = AV_PIX_FMT_YUV420P;
        scratch->width = f->width;
        scratch->height = f->height;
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

/*
 * Maps camera codec ids to FFmpeg decoders and fills in the sound parameters that a raw camera
 * stream does not carry. The mapped id goes into the making of a codec context, which
 * zoPrepareCameraAudioContext then completes before it is opened.
 */
#include "zocameracodec.h"

#include "zofrminfo.h"

AVCodecID zoCameraCodecToFFmpeg(uint16_t c) {
    using namespace zoctrl;
    switch (c) {
    case CAMCODEC_MPEG4:
        return AV_CODEC_ID_MPEG4;
    case CAMCODEC_H263:
        return AV_CODEC_ID_H263;
    case CAMCODEC_H264:
        return AV_CODEC_ID_H264;
    case CAMCODEC_MJPEG:
        return AV_CODEC_ID_MJPEG;
    case CAMCODEC_HEVC:
        return AV_CODEC_ID_HEVC;
    // Some sound formats arrive under two ids, and both lead to the same decoder.
    case CAMCODEC_AAC:
    case CAMCODEC_AAC_ALT:
        return AV_CODEC_ID_AAC;
    case CAMCODEC_ALAW:
    case CAMCODEC_ALAW_ALT:
        return AV_CODEC_ID_PCM_ALAW;
    case CAMCODEC_ADPCM:
        return AV_CODEC_ID_ADPCM_IMA_QT;
    case CAMCODEC_PCM:
        return AV_CODEC_ID_PCM_S8;
    case CAMCODEC_SPEEX:
        return AV_CODEC_ID_SPEEX;
    case CAMCODEC_MP3:
        return AV_CODEC_ID_MP3;
    case CAMCODEC_G726:
        return AV_CODEC_ID_ADPCM_G726;
    default:
        return AV_CODEC_ID_NONE;
    }
}

void zoPrepareCameraAudioContext(AVCodecContext *ctx) {
    if (!ctx)
        return;
    switch (ctx->codec_id) {
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_ADPCM_G726:
    case AV_CODEC_ID_SPEEX:
        break;
    // Other codecs, AAC and MP3 among them, leave with their context untouched.
    default:
        return;
    }
    if (ctx->ch_layout.nb_channels <= 0) {
        // The uninit frees whatever a custom layout may hold before the mono default overwrites
        // it.
        av_channel_layout_uninit(&ctx->ch_layout);
        av_channel_layout_default(&ctx->ch_layout, 1);
    }
    // Only a missing value is filled: a rate of 0 becomes 8000, while 16000 stays.
    if (ctx->sample_rate <= 0)
        ctx->sample_rate = kZoCameraAudioRate;
    if (ctx->codec_id == AV_CODEC_ID_ADPCM_G726 && ctx->bits_per_coded_sample <= 0)
        ctx->bits_per_coded_sample = kZoCameraG726Bits;
}

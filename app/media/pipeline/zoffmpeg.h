#pragma once

// FFmpeg headers are C; every media file includes them through here.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

// Process-wide count of FFmpeg users. Current FFmpeg registers its codecs
// and formats by itself, so the count only documents who holds FFmpeg.
int ffmpegInit();
void ffmpegRelease();
int ffmpegUsers();

// Short text for an FFmpeg error code.
QString ffmpegErrorText(int code);

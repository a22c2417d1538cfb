#pragma once

#include "zoffmpeg.h"

#include <cstdint>

// The camera's codec id (frame info offset 0) to the FFmpeg codec that
// decodes it; AV_CODEC_ID_NONE for ids the program does not know.
AVCodecID zoCameraCodecToFFmpeg(uint16_t cameraCodec);

// Camera sound is headerless mono 8000 Hz; these decoders refuse to open
// without being told so. G.726 comes at 16 kbit/s, 2 bits a sample.
constexpr int kZoCameraAudioRate = 8000;
constexpr int kZoCameraG726Bits = 2;

// Fills what a camera audio decoder needs before avcodec_open2 (channel
// layout, rate, G.726 bits) when the context has not set it already.
void zoPrepareCameraAudioContext(AVCodecContext *context);

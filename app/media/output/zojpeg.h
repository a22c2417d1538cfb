#pragma once

#include "zoffmpeg.h"

#include <QString>

// Encodes one picture as a JPEG file with FFmpeg's MJPEG encoder. The file
// is written under a temporary name and renamed into place, so a failure
// leaves any earlier file of that name untouched. 0 on success, a negative
// code on every failure.
int encodeFrameToJpeg(const AVFrame *frame, const QString &path);
// Tightly packed planes; chroma rows are (width + 1) / 2 bytes.
int saveYUV420PToJpeg(const uint8_t *y, const uint8_t *u, const uint8_t *v, int width, int height,
                      const QString &path);
int saveNV12ToJpeg(const uint8_t *y, const uint8_t *uv, int width, int height, const QString &path);

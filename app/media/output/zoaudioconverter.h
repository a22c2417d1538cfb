#pragma once

#include "zoffmpeg.h"

#include <QObject>

#include <cstdint>

// Converts decoded audio frames to the sound device's format with
// libswresample and keeps the converted bytes in a FIFO for the writer.
// The resampler runs continuously across frames; it is only rebuilt when
// the input parameters change.
class ZoAudioConverter : public QObject {
    Q_OBJECT
public:
    ZoAudioConverter(int outRate, int64_t outLayout, int outChannels, int outFormat);
    ~ZoAudioConverter() override;

    // Samples converted so far this frame (>= 0) or a negative error.
    int convert(const AVFrame *frame);
    // Reads exactly size bytes (one buffer's worth when size < 0); -1 when
    // fewer are waiting.
    int read(uint8_t *buffer, int size);
    void allocBuffer(int samples);
    int bufferBytes() const;
    int available() const;
    void reset();
    int initResampler();
    void closeResampler();

    // Mono for one channel, stereo otherwise (as 64-bit channel masks).
    static int64_t layoutOf(int channels);

private:
    SwrContext *resampler = nullptr;
    int inRate = -1;
    int64_t inLayout = -1;
    int inChannels = -1;
    int inFormat = -1;
    int outRate;
    int64_t outLayout;
    int outChannels;
    int outFormat;
    uint8_t *buffer = nullptr;
    int bufferSamples = 0;
    int capacitySamples = 0;
    int bytesPerSample = 0;
    AVFifo *fifo = nullptr;
};

#pragma once

#include "zoffmpeg.h"

#include <cstdint>

class MutexQueue;
class ZoAudioData;

// Converts decoded audio frames to one output format and cuts the result
// into chunks of 1024 samples, queued for the player's audio thread. The
// converter runs continuously across frames; only flush() drains what it
// holds, at the end of the stream. Targets are interleaved or planar with
// at most two channels.
class ZoFFResampler {
public:
    ZoFFResampler();
    ~ZoFFResampler();

    static constexpr int kChunkSamples = 1024;

    // Layouts are FFmpeg channel masks; 0 means the default layout of the
    // channel count. -1 for a planar target of more than two channels or
    // counts out of range.
    int init(int srcRate, int64_t srcLayout, int srcChannels, int srcFormat, int dstRate,
             int64_t dstLayout, int dstChannels, int dstFormat);
    // Converts one frame; its chunks carry time. < 0 when nothing could be
    // converted (no usable converter, or it refused the frame).
    int convert(const AVFrame *frame, double time);
    // Drains the converter at the end of the stream.
    int flush(double time);
    int chunkCount();
    // The oldest chunk, or null; the caller deletes it.
    ZoAudioData *popChunk();
    // Drops queued chunks, collected samples and what the converter holds
    // (for a seek).
    void reset();
    void release();

    bool needsConversion() const { return conversion; }
    bool hasConverter() const { return swr != nullptr; }
    int chunkBytes() const { return bufferSize[0]; }

private:
    ZoFFResampler(const ZoFFResampler &) = delete;
    ZoFFResampler &operator=(const ZoFFResampler &) = delete;

    int collect(const uint8_t *const *planes, int samples, int format, double time);
    void freeBuffers();

    AVChannelLayout srcLayout = {};
    AVChannelLayout dstLayout = {};
    int srcRate = 0, srcFormat = -1;
    int dstRate = 0, dstFormat = -1;
    bool conversion = false;
    bool planar = false;
    int bytesPerSample = 0;
    int planes = 1;
    int bufferSize[2] = {0, 0}; // bytes of one chunk per plane
    uint8_t *out[2] = {nullptr, nullptr};
    int outSamples = 0;
    AVFifo *fifo[2] = {nullptr, nullptr};
    SwrContext *swr = nullptr;
    MutexQueue *chunks = nullptr;
};

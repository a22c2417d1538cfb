#pragma once

#include "zoffmpeg.h"
#include "zothread.h"

#include <QObject>

namespace zoctrl {
struct AVFrmInfo;
}

// Decodes a camera's raw frames one at a time from their frame info and
// bytes, opening the FFmpeg decoder for the camera's codec id and opening
// it anew when the id changes. Not thread-safe: one thread drives it.
class ZoYELMDecoder : public QObject {
    Q_OBJECT
public:
    explicit ZoYELMDecoder(QObject *parent = nullptr);
    ~ZoYELMDecoder() override;

    // 0 when a picture (or samples) is ready in videoFrame (audioFrame), a
    // negative FFmpeg code, or -1: unknown codec, decoder refused to open,
    // or (video) no key frame since the decoder opened.
    int decodeVideo(const zoctrl::AVFrmInfo &info, const uint8_t *data, int size);
    int decodeAudio(const zoctrl::AVFrmInfo &info, const uint8_t *data, int size);
    AVFrame *videoFrame() const { return video.frame; }
    AVFrame *audioFrame() const { return audio.frame; }
    // FFmpeg codec id of a camera codec id; 0 when unknown.
    static int codecId(int cameraCodec);

    // Decoders opened so far (tests count reopenings).
    int videoOpens() const { return video.opens; }
    int audioOpens() const { return audio.opens; }

private:
    struct Decoder {
        AVCodecContext *context = nullptr;
        const AVCodec *codec = nullptr;
        AVPacket *packet = nullptr;
        AVFrame *frame = nullptr;
        int cameraCodec = -1;
        bool started = false;
        int opens = 0;
    };

    int open(Decoder &d, int cameraCodec, bool audio);
    static void close(Decoder &d);
    static int decode(Decoder &d, const uint8_t *data, int size, int64_t time, int flags);

    Decoder video;
    Decoder audio;
};

// The worker thread meant to drive a ZoYELMDecoder: an event loop.
class ZoYELMPlayerThread : public ZoThread {
public:
    using ZoThread::ZoThread;
};

#pragma once

#include "zoffmpeg.h"

#include <QObject>

// One compressed packet from an input. The input makes it, the decoder or
// the recorder deletes it.
class ZoBasePlayerInputPacket : public QObject {
    Q_OBJECT
public:
    ZoBasePlayerInputPacket();
    // Refers to the source's data; the source stays the caller's.
    ZoBasePlayerInputPacket(const AVPacket *source, int codecId, int type, double time);
    explicit ZoBasePlayerInputPacket(const AVPacket *source);
    ~ZoBasePlayerInputPacket() override;

    enum Type { Video = 1, Audio = 2 };

    AVPacket *packet = nullptr;
    int codecId = 0;
    int type = 0;
    double time = 0.0;
};

// One decoded frame from the decoder. The output deletes it.
class ZoBasePlayerDecoderFrame : public QObject {
    Q_OBJECT
public:
    ZoBasePlayerDecoderFrame();
    // Refers to the source's buffers.
    ZoBasePlayerDecoderFrame(const AVFrame *source, double time);
    ~ZoBasePlayerDecoderFrame() override;
    // Takes the source's references over, leaving it empty.
    static ZoBasePlayerDecoderFrame *take(AVFrame *source, double time);

    AVFrame *frame = nullptr;
    double time = 0.0;
};

// Queue free functions; null does nothing.
void freeInputPacket(void *packet);
void freeDecoderFrame(void *frame);

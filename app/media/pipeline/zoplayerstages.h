#pragma once

#include "zoplayerrecords.h"

#include <QObject>

#include <mutex>

class ZoThread;

// Callbacks between stages and player: (user, code).
typedef void (*ZoBasePlayerInputCallback)(void *user, int event);
typedef void (*ZoBasePlayerDecoderCallback)(void *user, int event);
typedef void (*ZoBasePlayerOutputCallback)(void *user, int event);
// The recorder's tap on every packet an input queues; the packet stays the
// input's, the receiver copies what it keeps.
typedef void (*ZoBasePlayerInputPacketCallback)(void *user, ZoBasePlayerInputPacket *packet);

enum ZoBasePlayerInputEvent {
    ZoBasePlayerInputOpened = 0,
    ZoBasePlayerInputOpenFailed = 1,
    ZoBasePlayerInputEnded = 2,
    ZoBasePlayerInputStreamError = 3,
    ZoBasePlayerInputSeekDone = 4,
    ZoBasePlayerInputSeekFailed = 5,
};

enum ZoBasePlayerOutputEvent {
    ZoBasePlayerOutputFirstFrame = 0,
    ZoBasePlayerOutputFinished = 1,
    ZoBasePlayerOutputStopped = 2,
    ZoBasePlayerOutputLaterFrame = 3,
};

// The (user, callback) pair each stage reports its events to.
template <typename Callback> struct ZoStageEvents {
    void *user = nullptr;
    Callback callback = nullptr;
    void set(void *u, Callback c) {
        user = u;
        callback = c;
    }
    void raise(int code) const {
        if (callback)
            callback(user, code);
    }
};

// How long an idle stage thread sleeps on its queue before it looks again;
// pushes, stops and the end of the stage before it wake it at once, so this
// only bounds a wake-up that went astray.
constexpr int kZoStageIdleWaitMs = 2000;

class ZoBasePlayerInput : public QObject {
    Q_OBJECT
public:
    explicit ZoBasePlayerInput(QObject *parent = nullptr);

    void setEventCallback(void *user, ZoBasePlayerInputCallback callback);
    void doEvent(int code);
    void setPacketCallback(void *user, ZoBasePlayerInputPacketCallback callback);
    void doPacketCallback(ZoBasePlayerInputPacket *packet);

    virtual int start() = 0;
    virtual void stop() = 0;
    virtual void resume();
    virtual void pause();
    virtual void seek(double seconds) = 0;
    virtual double duration() = 0;
    virtual int popVideoPacket(ZoBasePlayerInputPacket **out) = 0;
    virtual int popAudioPacket(ZoBasePlayerInputPacket **out) = 0;
    virtual void freeVideoPacket(ZoBasePlayerInputPacket *packet);
    virtual void freeAudioPacket(ZoBasePlayerInputPacket *packet);
    // mediaType 0 video, 1 audio. An input that owns ready decoder contexts
    // fills both and returns 0; by default -1 and the decoder opens its own.
    virtual int getCodec(int mediaType, int codecId, AVCodecContext **context,
                         const AVCodec **codec);
    virtual int releaseCodec(int mediaType, AVCodecContext **context, const AVCodec **codec);
    virtual int speed() = 0;
    virtual bool isRunning() = 0;
    virtual void flush() = 0;

    // Lets a consumer sleep until a packet of that type (1 video, 2 audio)
    // may be there, the waiter is stopped, or msec pass. Inputs with packet
    // queues wait on them; the default sleeps one poll period.
    virtual bool waitForPacket(int type, int msec, ZoThread *waiter);
    // Wakes consumers blocked in waitForPacket (stop, end of input).
    virtual void wakePacketWaiters();

private:
    ZoStageEvents<ZoBasePlayerInputCallback> events;
    std::mutex packetMutex;
    void *packetUser = nullptr;
    ZoBasePlayerInputPacketCallback packetCallback = nullptr;
};

class ZoBasePlayerDecoder : public QObject {
    Q_OBJECT
public:
    explicit ZoBasePlayerDecoder(QObject *parent = nullptr);

    void setEventCallback(void *user, ZoBasePlayerDecoderCallback callback);
    void doEvent(int code);
    void setInput(ZoBasePlayerInput *input);
    ZoBasePlayerInput *input() const;

    virtual int start() = 0;
    virtual void stop() = 0;
    // Tells the stage's threads to end without waiting for them, so that
    // the stages of a player wind down together; stop still waits.
    virtual void requestStop() {}
    virtual AVCodecContext *videoCodecContext() = 0;
    virtual AVCodecContext *audioCodecContext() = 0;
    virtual int popVideoFrame(ZoBasePlayerDecoderFrame **out) = 0;
    virtual int popAudioFrame(ZoBasePlayerDecoderFrame **out) = 0;
    virtual void freeVideoFrame(ZoBasePlayerDecoderFrame *frame) = 0;
    virtual void freeAudioFrame(ZoBasePlayerDecoderFrame *frame) = 0;
    virtual bool isRunning() = 0;
    virtual void flush() = 0;

    // As ZoBasePlayerInput::waitForPacket, for decoded frames.
    virtual bool waitForFrame(int type, int msec, ZoThread *waiter);
    virtual void wakeFrameWaiters();
    // Copies the stream parameters of the open decoder of a media type (0
    // video, 1 audio) into out, from any thread; -1 when none is open. The
    // recorder describes its streams with them.
    virtual int copyStreamParameters(int mediaType, AVCodecParameters *out);

private:
    ZoBasePlayerInput *source = nullptr;
    ZoStageEvents<ZoBasePlayerDecoderCallback> events;
};

class ZoBasePlayerOutput : public QObject {
    Q_OBJECT
public:
    explicit ZoBasePlayerOutput(QObject *parent = nullptr);

    void setEventCallback(void *user, ZoBasePlayerOutputCallback callback);
    void doEvent(int code);
    void setDecoder(ZoBasePlayerDecoder *decoder);
    ZoBasePlayerDecoder *decoder() const;

    virtual double time();
    virtual int start() = 0;
    virtual void stop() = 0;
    // Tells the stage's threads to end without waiting for them, so that
    // the stages of a player wind down together; stop still waits.
    virtual void requestStop() {}
    virtual int displayVideo(AVFrame *frame, double time) = 0;
    virtual int playAudio(AVFrame *frame, double time) = 0;
    virtual bool isRunning() = 0;
    virtual void flush() = 0;

private:
    ZoBasePlayerDecoder *source = nullptr;
    ZoStageEvents<ZoBasePlayerOutputCallback> events;
};

// Sleeps one poll period of a waiter (or of the calling thread without one).
void zoSleepPollPeriod(ZoThread *waiter);

#pragma once

#include "zoplayerstages.h"

#include "zothread.h"

#include <atomic>
#include <mutex>
#include <vector>

class MutexQueue;
class ZoPlayerDecoder;

class ZoPlayerDecoderThread : public ZoThread {
public:
    explicit ZoPlayerDecoderThread(ZoPlayerDecoder *owner) : owner(owner) {}

protected:
    ZoPlayerDecoder *owner;
};

class ZoPlayerDecoderVideoThread : public ZoPlayerDecoderThread {
public:
    using ZoPlayerDecoderThread::ZoPlayerDecoderThread;

protected:
    void run() override;
};

class ZoPlayerDecoderAudioThread : public ZoPlayerDecoderThread {
public:
    using ZoPlayerDecoderThread::ZoPlayerDecoderThread;

protected:
    void run() override;
};

// Decodes the input's packets on one video and one audio thread. A decoder
// opens lazily from each packet's codec id and reopens when it changes;
// video waits for a key frame after start and flush and stays at most 3
// frames ahead of the output.
class ZoPlayerDecoder : public ZoBasePlayerDecoder {
    Q_OBJECT
public:
    explicit ZoPlayerDecoder(QObject *parent = nullptr);
    ~ZoPlayerDecoder() override;

    // Video frames the decoder keeps ready at most.
    static constexpr int kMaxVideoFrames = 3;
    // Frame records given back that are kept for the next frames, per media.
    static constexpr size_t kSpareRecords = 8;

    int start() override;
    void stop() override;
    void requestStop() override;
    AVCodecContext *videoCodecContext() override;
    AVCodecContext *audioCodecContext() override;
    int popVideoFrame(ZoBasePlayerDecoderFrame **out) override;
    int popAudioFrame(ZoBasePlayerDecoderFrame **out) override;
    void freeVideoFrame(ZoBasePlayerDecoderFrame *frame) override;
    void freeAudioFrame(ZoBasePlayerDecoderFrame *frame) override;
    bool isRunning() override;
    void flush() override;
    bool waitForFrame(int type, int msec, ZoThread *waiter) override;
    void wakeFrameWaiters() override;
    int copyStreamParameters(int mediaType, AVCodecParameters *out) override;

    int openVideoCodec(int codecId);
    void closeVideoCodec();
    int openAudioCodec(int codecId);
    void closeAudioCodec();

    void decodeVideoLoop();
    void decodeAudioLoop();

    // Frame records made so far; records given back are used again.
    int recordsMade() const { return made.load(); }

private:
    struct Media {
        int type = 0; // 0 video, 1 audio, as in getCodec
        MutexQueue *queue = nullptr;
        ZoPlayerDecoderThread *thread = nullptr;
        int codecId = 0;
        const AVCodec *codec = nullptr;
        std::atomic<AVCodecContext *> context{nullptr};
        bool ownContext = false;
        AVFrame *work = nullptr;
        // A copy of the open context's parameters for other threads, under
        // paramsMutex; refreshed when the first picture tells its size.
        AVCodecParameters *published = nullptr;
        bool decodedOne = false;
        // Records given back, under spareMutex.
        std::vector<ZoBasePlayerDecoderFrame *> spare;
    };

    int openCodec(Media &m, int codecId);
    void closeCodec(Media &m);
    // Sends one packet and queues every frame it releases; < 0 on refusal.
    int decode(Media &m, ZoBasePlayerInputPacket *packet, const char *what);
    int popFrame(Media &m, ZoBasePlayerDecoderFrame **out);
    void publish(Media &m, AVCodecContext *context);
    // A record that takes the work frame's references over.
    ZoBasePlayerDecoderFrame *record(Media &m, double time);
    void giveBack(Media &m, ZoBasePlayerDecoderFrame *frame);

    Media video;
    Media audio;
    std::atomic<bool> gotKeyFrame{false};
    std::mutex paramsMutex;
    std::mutex spareMutex;
    std::atomic<int> made{0};
};

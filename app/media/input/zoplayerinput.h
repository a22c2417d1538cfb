#pragma once

#include "zoffmpeg.h"
#include "zopacketqueues.h"
#include "zoplayerstages.h"
#include "zothread.h"

#include <QString>

#include <atomic>
#include <mutex>

class ZoPlayerInput;

class ZoPlayerInputThread : public ZoThread {
public:
    explicit ZoPlayerInputThread(ZoPlayerInput *owner) : owner(owner) {}

protected:
    ZoPlayerInput *owner;
};

class ZoPlayerInputRecvThread : public ZoPlayerInputThread {
public:
    explicit ZoPlayerInputRecvThread(ZoPlayerInput *owner) : ZoPlayerInputThread(owner) {
        setObjectName("file-in");
    }

protected:
    void run() override;
};

// A media file or URL read through FFmpeg's demuxer on one thread, looping
// back to the start at its end. The decoder gets this input's decoder
// contexts, one per stream, made from the stream's parameters; the input
// owns and frees them.
class ZoPlayerInput : public ZoBasePlayerInput {
    Q_OBJECT
public:
    explicit ZoPlayerInput(QObject *parent = nullptr);
    ~ZoPlayerInput() override;

    // Video packets queued at most is this plus the one just read.
    static constexpr int kVideoBacklog = 1;
    // Reading follows the video consumer; audio beyond this many queued
    // packets has no consumer keeping up (or none at all) and is dropped.
    // Without a video stream reading waits for the audio consumer instead.
    static constexpr int kMaxAudioPackets = 64;

    void setUrl(const QString &url);
    QString url();

    int start() override;
    void stop() override;
    void seek(double seconds) override;
    double duration() override { return seconds.load(); }
    int popVideoPacket(ZoBasePlayerInputPacket **out) override;
    int popAudioPacket(ZoBasePlayerInputPacket **out) override;
    int getCodec(int mediaType, int codecId, AVCodecContext **context,
                 const AVCodec **codec) override;
    int releaseCodec(int mediaType, AVCodecContext **context, const AVCodec **codec) override;
    int speed() override { return 0; }
    bool isRunning() override;
    void flush() override;
    bool waitForPacket(int type, int msec, ZoThread *waiter) override;
    void wakePacketWaiters() override;

    // The bitstream filter for a codec id, or null.
    static const char *filterFor(AVCodecID id);

    int openInput();
    void closeInput();
    int seekTo(double seconds);
    void recvLoop();

    // Audio packets dropped because nobody took audio.
    long long audioDiscarded() const { return discarded.load(); }
    int videoQueued();
    int audioQueued();

private:
    struct Codec {
        AVCodecContext *context = nullptr;
        bool lent = false;
        bool orphan = false; // the input closed while the decoder held it
    };

    void initFilter(AVStream *stream, AVBSFContext **out);
    AVCodecContext *makeContext(AVStream *stream);
    void dropCodec(Codec &c);
    void queuePacket(const AVPacket *packet);

    std::mutex urlMutex;
    QString source;
    AVFormatContext *container = nullptr;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    AVBSFContext *videoFilter = nullptr;
    AVBSFContext *audioFilter = nullptr;
    std::mutex codecMutex;
    Codec codecs[2];
    const AVCodec *decoders[2] = {nullptr, nullptr};
    ZoPacketQueues queues;
    ZoPlayerInputRecvThread *thread = nullptr;
    std::atomic<bool> seekRequested{false};
    std::atomic<double> seekTarget{0.0};
    std::atomic<double> seconds{-1.0};
    std::atomic<long long> discarded{0};
};

// Lets the file-preview device kind make its inputs as file inputs.
void zoRegisterFilePreviewInput();

#pragma once

#include "zoframegap.h"
#include "zoframereader.h"
#include "zopacketqueues.h"
#include "zoplayerstages.h"
#include "zothread.h"

#include <atomic>
#include <memory>
#include <mutex>

class ZoYELMCameraLink;
class ZoYELMDevice;
class ZoYELMInput;

class ZoYELMInputThread : public ZoThread {
public:
    explicit ZoYELMInputThread(ZoYELMInput *owner) : owner(owner) {}

protected:
    ZoYELMInput *owner;
};

// Named threads make per-thread CPU figures and debugger lists readable.
class ZoYELMInputRecvVideoThread : public ZoYELMInputThread {
public:
    explicit ZoYELMInputRecvVideoThread(ZoYELMInput *owner) : ZoYELMInputThread(owner) {
        setObjectName("live-video-in");
    }

protected:
    void run() override;
};

class ZoYELMInputRecvAudioThread : public ZoYELMInputThread {
public:
    explicit ZoYELMInputRecvAudioThread(ZoYELMInput *owner) : ZoYELMInputThread(owner) {
        setObjectName("live-audio-in");
    }

protected:
    void run() override;
};

// Figures of one input's run, for the tile's diagnostics and benchmarks.
struct ZoYELMInputStats {
    std::atomic<long long> videoFrames{0};  // frames received
    std::atomic<long long> videoDropped{0}; // held back by the gap rule
    std::atomic<long long> videoFlushes{0};
    std::atomic<long long> audioFrames{0};
    std::atomic<long long> audioFlushes{0};
    std::atomic<long long> audioDiscarded{0}; // not queued: nobody decodes audio, or muted
};

// A camera's live stream: asks the camera to send, reads video and audio
// frames from its AV channel on two threads and queues them as packets.
// Every AV call holds the camera's channel-user guard, so the camera can
// stop its channel while the loops run.
class ZoYELMInput : public ZoBasePlayerInput {
    Q_OBJECT
public:
    explicit ZoYELMInput(QObject *parent = nullptr);
    ~ZoYELMInput() override;

    // Largest queues before a flush.
    static constexpr int kMaxVideoPackets = 90;
    static constexpr int kMaxAudioPackets = 10;
    // An audio overflow with no audio taken for this long means nobody
    // decodes audio any more.
    static constexpr int kAudioConsumerGoneMs = 1000;
    // Polls while no video frame is ready (once the next one is due).
    static constexpr int kVideoIdleWaitMs = 10;
    // While the camera sends neither video nor sound the audio loop sleeps
    // this long between polls; the video loop wakes it at the next frame.
    static constexpr int kAudioSilentWaitMs = 1000;

    int start() override;
    void stop() override;
    void resume() override;
    void seek(double) override {}
    double duration() override { return -1.0; }
    int popVideoPacket(ZoBasePlayerInputPacket **out) override;
    int popAudioPacket(ZoBasePlayerInputPacket **out) override;
    int speed() override { return rate.load(); }
    bool isRunning() override;
    void flush() override;
    bool waitForPacket(int type, int msec, ZoThread *waiter) override;
    void wakePacketWaiters() override;

    // A muted tile reads its sound (the recorder still gets it) but queues
    // none, so nothing decodes or resamples it.
    void setAudioMuted(bool muted);
    bool isAudioMuted() const { return audioMuted.load(); }

    void setDevice(ZoYELMDevice *device);
    // A camera of any kind (tests); not owned.
    void setCameraLink(ZoYELMCameraLink *link);
    int startStream();
    void stopStream();
    int startThreads();
    void stopThreads();

    void recvVideoLoop();
    void recvAudioLoop();
    // Cuts the audio loop's sleep short (a frame after silence, the video
    // loop's end).
    void wakeAudioLoop();

    const ZoYELMInputStats &stats() const { return counters; }

private:
    void pushVideo(ZoBasePlayerInputPacket *p);
    void pushAudio(ZoBasePlayerInputPacket *p);
    void addRate(int bytes);
    // The video loop's side of the silent camera: a frame after a quiet
    // spell wakes a sleeping audio loop.
    void setVideoQuiet(bool quiet);

    ZoYELMDevice *device = nullptr;
    std::unique_ptr<ZoYELMCameraLink> ownLink;
    ZoYELMCameraLink *link = nullptr;
    ZoYELMInputRecvVideoThread *videoThread = nullptr;
    ZoYELMInputRecvAudioThread *audioThread = nullptr;
    ZoPacketQueues queues;
    std::atomic<int> rate{0};
    std::atomic<long long> byteCounter{0};
    // Set by a flush from outside; the video loop then waits for a key frame.
    std::atomic<bool> videoFlushed{false};
    // When the decoder last took audio (monotonic ms).
    std::atomic<long long> lastAudioPopMs{0};
    std::atomic<bool> audioUnwanted{false};
    std::atomic<bool> audioMuted{false};
    // The video loop has gone a quiet spell without a frame.
    std::atomic<bool> videoQuiet{false};
    // Guards the audio thread pointer against the video loop's wake-up
    // while stopThreads deletes the thread.
    std::mutex audioThreadMutex;
    ZoYELMInputStats counters;
};

// The input a camera record makes for a live tile.
class ZoYELMPreviewInput : public ZoYELMInput {
    Q_OBJECT
public:
    using ZoYELMInput::ZoYELMInput;
};

// Makes every camera build a ZoYELMPreviewInput for its live tile.
void zoRegisterPreviewInput();

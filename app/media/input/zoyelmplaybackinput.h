#pragma once

#include "zopacketqueues.h"
#include "zoplayerstages.h"
#include "zothread.h"

#include <QDateTime>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ZoYELMCameraLink;
class ZoYELMDevice;
class ZoYELMPlaybackInput;

class ZoYELMPlaybackInputThread : public ZoThread {
public:
    explicit ZoYELMPlaybackInputThread(ZoYELMPlaybackInput *owner) : owner(owner) {}

protected:
    ZoYELMPlaybackInput *owner;
};

class ZoYELMPlaybackOpenThread : public ZoYELMPlaybackInputThread {
public:
    explicit ZoYELMPlaybackOpenThread(ZoYELMPlaybackInput *owner)
        : ZoYELMPlaybackInputThread(owner) {
        setObjectName("sd-open");
    }

protected:
    void run() override;
};

class ZoYELMPlaybackInputRecvVideoThread : public ZoYELMPlaybackInputThread {
public:
    explicit ZoYELMPlaybackInputRecvVideoThread(ZoYELMPlaybackInput *owner)
        : ZoYELMPlaybackInputThread(owner) {
        setObjectName("sd-video-in");
    }

protected:
    void run() override;
};

class ZoYELMPlaybackInputRecvAudioThread : public ZoYELMPlaybackInputThread {
public:
    explicit ZoYELMPlaybackInputRecvAudioThread(ZoYELMPlaybackInput *owner)
        : ZoYELMPlaybackInputThread(owner) {
        setObjectName("sd-audio-in");
    }

protected:
    void run() override;
};

// Plays a recording from the camera's SD card: asks the camera for its
// clock offset and to play from the corrected time, opens a second AV
// channel on the session channel the camera names, and receives video and
// audio there until the camera reports the end or the player stops it.
class ZoYELMPlaybackInput : public ZoBasePlayerInput {
    Q_OBJECT
public:
    explicit ZoYELMPlaybackInput(QObject *parent = nullptr);
    ~ZoYELMPlaybackInput() override;

    enum State { Opening = 0, Receiving = 1, Ended = 3, StopConfirmed = 4 };

    // Reading pauses while this many video packets wait.
    static constexpr int kMaxVideoPackets = 90;
    // Offsets beyond a day are not a clock offset.
    static constexpr int kMaxOffsetMinutes = 1440;
    // Session channels are one byte.
    static constexpr int kSessionChannels = 256;
    static constexpr unsigned kLoginTimeoutSec = 20;
    static constexpr int kStopWaitMs = 1000;
    static constexpr double kFrameRate = 15.0;

    int start() override;
    void stop() override;
    void resume() override {}
    void pause() override {}
    void seek(double) override {}
    double duration() override { return -1.0; }
    int popVideoPacket(ZoBasePlayerInputPacket **out) override;
    int popAudioPacket(ZoBasePlayerInputPacket **out) override;
    int speed() override { return 0; }
    bool isRunning() override;
    void flush() override;
    bool waitForPacket(int type, int msec, ZoThread *waiter) override;
    void wakePacketWaiters() override;

    void setDevice(ZoYELMDevice *device);
    // A camera of any kind (tests); not owned.
    void setCameraLink(ZoYELMCameraLink *link);
    void setStartTime(const QDateTime &time);
    QDateTime startTime() const { return start_; }

    // The time the camera is asked to play from: the local start time moved
    // back by the camera's offset.
    static QDateTime cameraTime(const QDateTime &local, int offsetMinutes);

    int state() const { return state_.load(); }
    int channelId() const { return _channelId.load(); }

    void doOpen(ZoThread *self);
    void recvVideoLoop();
    void recvAudioLoop();

private:
    static void onResponseCallback(void *context, int type, const char *data, int size);
    void onResponse(int type, const char *data, int size);
    void attach(ZoYELMCameraLink *link);
    void detach();
    void retire();
    void send(int type, const std::vector<uint8_t> &payload);
    // Waits in 1 ms steps until done() holds, the open thread stops or the
    // playback is no longer wanted; true when done() holds.
    template <typename Done> bool waitOpen(ZoThread *self, Done done);
    void startChannel();
    int initChannel();
    void uninitChannel();
    void stopChannel();
    void stopLoops();

    ZoYELMDevice *device = nullptr;
    std::unique_ptr<ZoYELMCameraLink> ownLink;
    ZoYELMCameraLink *link = nullptr; // where the reply listener is
    // The camera of the running playback, and cameras replaced meanwhile.
    ZoYELMCameraLink *active = nullptr;
    std::vector<std::unique_ptr<ZoYELMCameraLink>> retired;
    QDateTime start_;
    std::atomic<int> _channel{-1};
    std::atomic<int> _channelId{-1};
    std::atomic<int> frameCount{0};
    std::atomic<int> _baseMinute{0};
    std::atomic<bool> offsetKnown{false};
    std::atomic<int> state_{Opening};
    std::atomic<bool> running{false};
    ZoYELMPlaybackOpenThread *openThread = nullptr;
    ZoYELMPlaybackInputRecvVideoThread *videoThread = nullptr;
    ZoYELMPlaybackInputRecvAudioThread *audioThread = nullptr;
    ZoPacketQueues queues;
};

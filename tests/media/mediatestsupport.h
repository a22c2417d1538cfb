#pragma once

#include "mutexqueue.h"
#include "test_limits.h"
#include "zoffmpeg.h"
#include "zopacketqueues.h"
#include "zoplayerstages.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One coded frame cut from a fixture stream, with its key mark.
struct FixtureFrame {
    std::vector<uint8_t> bytes;
    bool key = false;
};

std::string fixturePath(const char *name);
std::vector<uint8_t> readFile(const std::string &path);
// Cuts an elementary stream into frames with FFmpeg's parser.
std::vector<FixtureFrame> splitStream(const char *fixture, AVCodecID codec);
// Cuts headerless audio into pieces of the given size.
std::vector<FixtureFrame> splitBytes(const char *fixture, size_t piece);

// An input whose packets the test pushes; it runs until finish().
class ScriptedInput : public ZoBasePlayerInput {
public:
    ScriptedInput();
    ~ScriptedInput() override;

    void pushVideo(ZoBasePlayerInputPacket *packet);
    void pushAudio(ZoBasePlayerInputPacket *packet);
    // Ends the stream: isRunning turns false and waiting consumers wake.
    void finish();
    int videoQueued() { return queues.of(ZoBasePlayerInputPacket::Video)->size(); }
    int audioQueued() { return queues.of(ZoBasePlayerInputPacket::Audio)->size(); }

    int start() override;
    void stop() override;
    void seek(double) override {}
    double duration() override { return -1.0; }
    int popVideoPacket(ZoBasePlayerInputPacket **out) override;
    int popAudioPacket(ZoBasePlayerInputPacket **out) override;
    int speed() override { return 0; }
    bool isRunning() override { return running.load(); }
    void flush() override;
    bool waitForPacket(int type, int msec, ZoThread *waiter) override;
    void wakePacketWaiters() override;

    std::atomic<int> videoFreed{0};
    void freeVideoPacket(ZoBasePlayerInputPacket *packet) override;

private:
    ZoPacketQueues queues; // the inputs' own queues
    std::atomic<bool> running{true};
};

// YUV420P pictures of one size whose buffers come back to the pool when
// their last reference is gone, as a decoder's do; it counts the buffers it
// had to make. Must outlive every picture it handed out.
class PicturePool {
public:
    PicturePool(int width, int height);
    ~PicturePool();
    // A new picture with every byte of its planes set to value.
    AVFrame *take(int value);
    int made() const;
    int outstanding() const;
    // The plane belongs to one of this pool's buffers.
    bool owns(const uint8_t *plane) const;

private:
    static void giveBack(void *pool, uint8_t *data);

    const int width, height;
    size_t size = 0;
    mutable std::mutex mutex;
    std::vector<uint8_t *> all;
    std::vector<uint8_t *> idle;
    int out = 0;
};

// A decoder whose frames the test pushes; it runs until finish().
class FrameSource : public ZoBasePlayerDecoder {
public:
    FrameSource();
    // An 8 x 4 grey picture stamped with time.
    void pushVideo(double time);
    // Takes a reference to the frame.
    void pushAudio(const AVFrame *frame, double time);
    // Takes the frame's references over and frees the frame.
    void pushPicture(AVFrame *frame, double time);
    void finish();
    int queued() { return video.size(); }
    int audioQueued() { return audio.size(); }

    int start() override { return 0; }
    void stop() override {}
    AVCodecContext *videoCodecContext() override { return nullptr; }
    AVCodecContext *audioCodecContext() override { return nullptr; }
    int popVideoFrame(ZoBasePlayerDecoderFrame **out) override;
    int popAudioFrame(ZoBasePlayerDecoderFrame **out) override;
    void freeVideoFrame(ZoBasePlayerDecoderFrame *f) override { delete f; }
    void freeAudioFrame(ZoBasePlayerDecoderFrame *f) override { delete f; }
    bool isRunning() override { return running.load(); }
    void flush() override {}
    bool waitForFrame(int type, int msec, ZoThread *waiter) override;
    void wakeFrameWaiters() override;

    std::atomic<bool> running{true};

private:
    MutexQueue video;
    MutexQueue audio;
};

// Runs until pred is true or msec pass; true when it became true.
template <typename Pred> bool waitUntil(Pred pred, int msec = 3000);
void sleepMs(int msec);

template <typename Pred> bool waitUntil(Pred pred, int msec) {
    for (int i = 0; i < msec; ++i) {
        if (pred())
            return true;
        sleepMs(1);
    }
    return pred();
}

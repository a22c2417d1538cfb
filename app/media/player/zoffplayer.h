#pragma once

#include "zothread.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class MutexQueue;
class StreamReader;
class ZoFFAudioOutput;
class ZoFFPlayer;
class ZoFFResampler;
class ZoVideoView;
class ZoYUV420P;
struct SwsContext;

class ZoFFPlayerThread : public ZoThread {
public:
    explicit ZoFFPlayerThread(ZoFFPlayer *player) : player(player) {}

protected:
    ZoFFPlayer *player;
};

class ZoDecodeThread : public ZoFFPlayerThread {
public:
    using ZoFFPlayerThread::ZoFFPlayerThread;

protected:
    void run() override;
};

class ZoVideoThread : public ZoFFPlayerThread {
public:
    using ZoFFPlayerThread::ZoFFPlayerThread;

protected:
    void run() override;
};

class ZoAudioThread : public ZoFFPlayerThread {
public:
    using ZoFFPlayerThread::ZoFFPlayerThread;

protected:
    void run() override;
};

// A self-contained player of a media file: decodes on one thread into a
// bounded cache of pictures, shows them on a second paced by the monotonic
// clock and plays the sound on a third that follows the picture. Seeks, and
// steps single frames while paused. A source without video plays its sound,
// paced by the audio device.
class ZoFFPlayer {
public:
    // (user, event, a, b): 3 a frame shown, 1 the end of the file, 2 a read
    // error; a is the current time, b the duration, in seconds.
    typedef void (*Callback)(void *user, int event, double a, double b);
    enum Event { EventEnded = 1, EventFailed = 2, EventFrame = 3 };

    ZoFFPlayer();
    virtual ~ZoFFPlayer();

    int open(const QString &url);
    int openReader(const QString &url);
    int closeReader();
    void prepare();
    void play();
    void stopOutputThreads();
    void release();
    int close();
    void seek(double seconds);
    virtual int seekTo(double seconds, int flags);

    bool isDecoding();
    bool isPlaying();
    // ms a frame: -1 without a video stream, 33 without a frame rate.
    int frameInterval();
    double currentTime();
    double duration();
    void setFrameInterval(int64_t us) { intervalOverride = us; }
    void setVideoView(ZoVideoView *view) { videoViewPtr = view; }
    ZoVideoView *videoView() const { return videoViewPtr; }
    void setMute(bool on) { muted = on; }
    bool isMuted() const { return muted; }
    void setReaderOption(bool on) { readerOption = on; }
    void setCallback(void *user, Callback callback);
    void setVolume(float volume);
    float volume() const { return vol; }
    void stepForward();
    void stepBackward();

    // Pictures cached at most for a GOP size.
    static int cacheLimitFor(int gopSize);
    // Video pacing in µs for an average frame rate (num/den).
    static int64_t pacingFor(int num, int den);
    int cacheLimit() const { return limit.load(); }
    int cachedFrames();
    bool hasAudioThread() const { return audioThread.load() != nullptr; }
    // Chunks the decoder keeps ready at most when there is no picture.
    static constexpr int kMaxAudioChunks = 48;

    virtual void decodeLoop();
    virtual void videoLoop();
    virtual void audioLoop();

private:
    ZoFFPlayer(const ZoFFPlayer &) = delete;
    ZoFFPlayer &operator=(const ZoFFPlayer &) = delete;

    void show(ZoYUV420P *frame);
    void report(int event);
    void dropAudioUntil(double time);
    ZoYUV420P *toPicture(const struct AVFrame *frame);
    // The thread exists and is not stopped.
    static bool running(ZoThread *t) { return !ZoThread::isThreadStopped(t); }

    StreamReader *reader = nullptr;
    bool readerOption = false;
    std::atomic<ZoDecodeThread *> decodeThread{nullptr};
    std::atomic<ZoVideoThread *> videoThread{nullptr};
    std::atomic<ZoAudioThread *> audioThread{nullptr};
    std::atomic<double> videoTime{0.0};
    std::atomic<double> audioTime{0.0};
    std::atomic<double> frameTime{-1.0};
    std::atomic<int> limit{30};
    std::atomic<bool> seekRequested{false};
    std::atomic<double> seekTarget{0.0};
    std::atomic<int> lastReadResult{0};
    std::atomic<int64_t> intervalOverride{-1};
    MutexQueue *cache = nullptr;
    ZoFFResampler *resampler = nullptr;
    std::atomic<ZoVideoView *> videoViewPtr{nullptr};
    ZoFFAudioOutput *audioOutput = nullptr;
    std::atomic<bool> muted{false};
    std::mutex callbackMutex;
    void *callbackUser = nullptr;
    Callback callback = nullptr;
    float vol = 1.0f;
    SwsContext *scaler = nullptr; // decode thread only
};

#pragma once

#include "zoframeconverter.h"
#include "zoplayerstages.h"

#include "zothread.h"

#include <atomic>

class ZoMediaClock;
class ZoPcmPlayer;
class ZoPlayerOutput;
class ZoVideoView;

class ZoPlayerOutputThread : public ZoThread {
public:
    explicit ZoPlayerOutputThread(ZoPlayerOutput *owner) : owner(owner) {}

protected:
    ZoPlayerOutput *owner;
};

class ZoPlayerOutputVideoThread : public ZoPlayerOutputThread {
public:
    using ZoPlayerOutputThread::ZoPlayerOutputThread;

protected:
    void run() override;
};

class ZoPlayerOutputAudioThread : public ZoPlayerOutputThread {
public:
    using ZoPlayerOutputThread::ZoPlayerOutputThread;

protected:
    void run() override;
};

// Shows each decoded picture in a ZoVideoView, paced by its time stamp on
// the monotonic clock, and hands each audio frame to a PCM sink. Video and
// audio are not synchronised with each other.
class ZoPlayerOutput : public ZoBasePlayerOutput {
    Q_OBJECT
public:
    explicit ZoPlayerOutput(QObject *parent = nullptr);
    ~ZoPlayerOutput() override;

    // A picture due further ahead than this, or stamped before the previous
    // one (a camera clock step), restarts pacing from itself.
    static constexpr double kMaxLead = 1.0;

    double time() override;
    int start() override;
    void stop() override;
    void requestStop() override;
    int displayVideo(AVFrame *frame, double time) override;
    int playAudio(AVFrame *frame, double time) override;
    bool isRunning() override;
    void flush() override;
    virtual void setVolume(double volume);

    void setVideoView(ZoVideoView *view);
    void setAudioSink(ZoPcmPlayer *sink);
    // Null restores the real monotonic clock. Set before start.
    void setClock(const ZoMediaClock *clock);

    void displayVideoLoop();
    void playAudioLoop();

protected:
    ZoPcmPlayer *audioSink() const { return sink; }

private:
    std::atomic<ZoVideoView *> view{nullptr};
    ZoPcmPlayer *sink = nullptr;
    const ZoMediaClock *clock;
    ZoPlayerOutputVideoThread *videoThread = nullptr;
    ZoPlayerOutputAudioThread *audioThread = nullptr;
    std::atomic<double> shownTime{-1.0};
    std::atomic<int> shownCount{0};
    ZoFrameConverter converter;
    AVFrame *picture; // video thread only; handed on empty to the view each time
};

// The output both players use: owns its PCM player and passes the volume on.
class ZoPlayerOutputDefault : public ZoPlayerOutput {
    Q_OBJECT
public:
    explicit ZoPlayerOutputDefault(QObject *parent = nullptr);
    ~ZoPlayerOutputDefault() override;

    int start() override;
    void stop() override;
    void requestStop() override;
    void setVolume(double volume) override;

    ZoPcmPlayer *pcmPlayer() const { return pcm; }

private:
    ZoPcmPlayer *pcm;
};

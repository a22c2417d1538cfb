/*
 * Drains a decoder with two threads: one hands pictures to the view at the pace of their time
 * stamps, the other hands sound to the sink with no timing of its own. Both loops sleep in
 * waitForFrame while a running decoder has nothing ready, and end once it no longer runs or their
 * thread is told to stop. start replaces an earlier pair of threads, so it may be called
 * repeatedly. The default output adds a PCM player and interrupts it before the threads are waited
 * for, so that a blocked write cannot hold up the wait.
 */
#include "zoplayeroutput.h"

#include "zomediaclock.h"
#include "zopcmplayer.h"
#include "zovideoview.h"

#include <QDebug>

void ZoPlayerOutputVideoThread::run() {
    if (owner)
        owner->displayVideoLoop();
    stop();
}

void ZoPlayerOutputAudioThread::run() {
    if (owner)
        owner->playAudioLoop();
    stop();
}

ZoPlayerOutput::ZoPlayerOutput(QObject *parent)
    : ZoBasePlayerOutput(parent), clock(ZoMediaClock::system()), picture(av_frame_alloc()) {}

ZoPlayerOutput::~ZoPlayerOutput() {
    ZoPlayerOutput::stop();
    av_frame_free(&picture);
}

double ZoPlayerOutput::time() {
    return shownTime.load();
}

int ZoPlayerOutput::start() {
    // The qualified call matters: a virtual one would run ZoPlayerOutputDefault::stop, which stops
    // the PCM player that its start has just made ready.
    ZoPlayerOutput::stop();
    videoThread = new ZoPlayerOutputVideoThread(this);
    audioThread = new ZoPlayerOutputAudioThread(this);
    // Both pointers are set before either thread starts, because each loop reads its own on entry.
    videoThread->start();
    audioThread->start();
    return 0;
}

void ZoPlayerOutput::requestStop() {
    for (ZoThread *t : {static_cast<ZoThread *>(audioThread), static_cast<ZoThread *>(videoThread)})
        if (t)
            t->stop();
    if (decoder())
        decoder()->wakeFrameWaiters();
}

void ZoPlayerOutput::stop() {
    // Both threads end at once; then each is waited for.
    ZoPlayerOutput::requestStop();
    ZoThread::stopAndDelete(audioThread);
    ZoThread::stopAndDelete(videoThread);
    audioThread = nullptr;
    videoThread = nullptr;
}

int ZoPlayerOutput::displayVideo(AVFrame *frame, double t) {
    ZoVideoView *v = view.load();
    if (!v)
        return -1;
    // The view gets a reference to the decoder's picture, not a copy.
    if (!picture || converter.toPicture(frame, picture) < 0)
        return -1;
    // Read before the hand-over, since displayPicture leaves the frame empty; the address is only
    // logged.
    const void *planes = picture->data[0];
    v->displayPicture(picture);
    if (shownCount.load() != 0) {
        doEvent(ZoBasePlayerOutputLaterFrame);
    } else {
        qDebug("display yuv %p, time = %.3lf", planes, t);
        doEvent(ZoBasePlayerOutputFirstFrame);
    }
    ++shownCount;
    return 0;
}

int ZoPlayerOutput::playAudio(AVFrame *frame, double) {
    return sink ? sink->writeFrame(frame) : -1;
}

bool ZoPlayerOutput::isRunning() {
    return !ZoThread::isThreadStopped(videoThread) || !ZoThread::isThreadStopped(audioThread);
}

void ZoPlayerOutput::flush() {
    if (sink)
        sink->flush();
}

void ZoPlayerOutput::setVolume(double) {}

void ZoPlayerOutput::setVideoView(ZoVideoView *v) {
    view = v;
}

void ZoPlayerOutput::setAudioSink(ZoPcmPlayer *s) {
    sink = s;
}

void ZoPlayerOutput::setClock(const ZoMediaClock *c) {
    clock = c ? c : ZoMediaClock::system();
}

void ZoPlayerOutput::displayVideoLoop() {
    ZoThread *self = videoThread;
    ZoBasePlayerDecoder *dec = decoder();
    shownCount = 0;
    shownTime = -1.0;
    double origin = clock->now();
    double first = -1.0;
    for (;;) {
        if (self->isStopped()) {
            doEvent(ZoBasePlayerOutputStopped);
            qDebug("Display video Ended");
            return;
        }
        ZoBasePlayerDecoderFrame *f = nullptr;
        if (!dec || dec->popVideoFrame(&f) < 0 || !f) {
            if (dec && dec->isRunning()) {
                dec->waitForFrame(ZoBasePlayerInputPacket::Video, kZoStageIdleWaitMs, self);
                continue;
            }
            // A decoder told to stop together with this thread: a stop,
            // not the end of the stream.
            if (self->isStopped())
                continue;
            // The count grows only when a view took a picture, so a stream that showed none ends
            // without this event.
            if (shownCount.load() > 0)
                doEvent(ZoBasePlayerOutputFinished);
            qDebug("Display video Ended");
            return;
        }
        const double t = f->time;
        const double previous = shownTime.load();
        bool wait = false;
        double due = 0.0;
        // Due times are the stamp's distance from first, laid onto origin. With origin 100.0 and
        // first 5.0, a picture stamped 5.04 is due at 100.04. If the next is stamped 7.0 while the
        // clock reads 100.04, its lead of 1.96 exceeds kMaxLead: origin becomes 100.04 and first
        // 7.0, and one stamped 7.04 is then due at 100.08.
        if (shownCount.load() > 0 && previous > 0.0) {
            due = origin + t - first;
            const double now = clock->now();
            if (due - now > kMaxLead || t < previous) {
                // Pace on from this picture instead of freezing or racing.
                origin = now;
                first = t;
                due = now;
            }
            wait = due > 0.0;
        }
        if (first < 0.0)
            first = t;
        shownTime = t;
        displayVideo(f->frame, t);
        // Given back before the sleep, so the decoder does not miss this frame while the thread
        // waits. The picture is already with the view by now; the wait holds back the one after
        // it.
        dec->freeVideoFrame(f);
        if (wait)
            clock->sleepUntil(due, self);
    }
}

void ZoPlayerOutput::playAudioLoop() {
    ZoThread *self = audioThread;
    ZoBasePlayerDecoder *dec = decoder();
    while (!self->isStopped()) {
        ZoBasePlayerDecoderFrame *f = nullptr;
        if (!dec || dec->popAudioFrame(&f) < 0 || !f) {
            if (!dec || !dec->isRunning())
                break;
            dec->waitForFrame(ZoBasePlayerInputPacket::Audio, kZoStageIdleWaitMs, self);
            continue;
        }
        playAudio(f->frame, f->time);
        dec->freeAudioFrame(f);
    }
    qDebug("Display audio Ended");
}

ZoPlayerOutputDefault::ZoPlayerOutputDefault(QObject *parent)
    : ZoPlayerOutput(parent), pcm(new ZoPcmPlayer(this)) {
    setAudioSink(pcm);
}

ZoPlayerOutputDefault::~ZoPlayerOutputDefault() {
    ZoPlayerOutputDefault::stop();
    // The base destructor still runs after this one, so its sink pointer must not be left on a
    // deleted player. Deleting the player also takes it off its QObject parent's child list, which
    // keeps it from being deleted twice.
    setAudioSink(nullptr);
    delete pcm;
}

int ZoPlayerOutputDefault::start() {
    // Threads of an earlier start must not write while the device reopens.
    pcm->interrupt();
    ZoPlayerOutput::stop();
    // The audio thread opens the device when it has sound to play.
    pcm->startOnFirstSound();
    return ZoPlayerOutput::start();
}

void ZoPlayerOutputDefault::requestStop() {
    // A write waiting for room in the device's buffer returns.
    pcm->interrupt();
    ZoPlayerOutput::requestStop();
}

void ZoPlayerOutputDefault::stop() {
    pcm->interrupt();
    ZoPlayerOutput::stop();
    // Last, when both threads have ended and no write from them can be under way.
    pcm->stop();
}

void ZoPlayerOutputDefault::setVolume(double volume) {
    if (pcm)
        pcm->setVolume(float(volume));
}

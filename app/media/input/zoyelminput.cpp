/*
 * Pulls live video and audio frames from a camera's AV channel on two threads and queues them as
 * packets for the decoders. start() asks the camera to stream and then launches the loops; stop()
 * sends the stop messages first and then joins them. Both loops read through the same link under a
 * channel use, show a packet to the packet callback before it can be queued, and add to one byte
 * counter behind the receive rate. When no video comes for a while the video loop flags it, which
 * lets the audio loop sleep longer until the next frame wakes it.
 */
#include "zoyelminput.h"

#include "morvik.h"
#include "mutexqueue.h"
#include "zoframepacer.h"
#include "zoframereader.h"
#include "zofrminfo.h"
#include "zopacketmaker.h"
#include "zoreceiverate.h"
#include "zoyelmcameralink.h"
#include "zoyelmdevice.h"

#include "zoctrlmsg.h"

#include <QDebug>

#include <vector>

// The loop may end through stop() or a stream failure. Either way consumers waiting for a packet
// are woken, and so is the audio loop, which may be in its long silent sleep.
void ZoYELMInputRecvVideoThread::run() {
    if (owner)
        owner->recvVideoLoop();
    stop();
    if (owner) {
        owner->wakePacketWaiters();
        owner->wakeAudioLoop();
    }
}

void ZoYELMInputRecvAudioThread::run() {
    if (owner)
        owner->recvAudioLoop();
    stop();
    if (owner)
        owner->wakePacketWaiters();
}

ZoYELMInput::ZoYELMInput(QObject *parent) : ZoBasePlayerInput(parent) {}

ZoYELMInput::~ZoYELMInput() {
    stopThreads();
}

// Call it only while the loops are stopped: they read link without a lock, and the reset deletes
// the former link. A null device leaves link null, so start() then returns -1.
void ZoYELMInput::setDevice(ZoYELMDevice *d) {
    device = d;
    ownLink.reset(ZoYELMCameraLink::forDevice(d));
    link = ownLink.get();
}

void ZoYELMInput::setCameraLink(ZoYELMCameraLink *l) {
    device = nullptr;
    ownLink.reset();
    link = l;
}

// Fails only without a link. A camera that is not connected is noticed later by the loops, which
// report it as an event.
int ZoYELMInput::start() {
    rate = 0;
    byteCounter = 0;
    if (startStream() < 0)
        return -1;
    startThreads();
    return 0;
}

void ZoYELMInput::stop() {
    stopStream();
    stopThreads();
    // Cleared again after the join, since the loops may have added bytes until then.
    rate = 0;
    byteCounter = 0;
}

void ZoYELMInput::resume() {
    // A restarted decoder takes audio again.
    audioUnwanted = false;
}

void ZoYELMInput::setAudioMuted(bool muted) {
    // Sound comes back as a fresh start: what was taken before the mute is
    // not a sign of a missing decoder.
    if (!muted && audioMuted.load())
        lastAudioPopMs = zoMonotonicUs() / 1000;
    // Stored after the time above, so when audio is queued again the overflow check already
    // measures from this moment.
    audioMuted = muted;
}

int ZoYELMInput::startStream() {
    if (!link)
        return -1;
    const zoctrl::Bytes four = zoctrl::zeroPayload(4), eight = zoctrl::zeroPayload(8);
    link->sendIOCtrl(IOTYPE_INNER_SND_DATA_DELAY, four);
    link->sendIOCtrl(zoctrl::IOTYPE_USER_IPCAM_START, eight);
    link->sendIOCtrl(zoctrl::IOTYPE_USER_IPCAM_AUDIOSTART, eight);
    // Success means that the requests were queued; no answer from the camera is awaited.
    return 0;
}

void ZoYELMInput::stopStream() {
    if (!link)
        return;
    const zoctrl::Bytes eight = zoctrl::zeroPayload(8);
    link->sendIOCtrl(zoctrl::IOTYPE_USER_IPCAM_AUDIOSTOP, eight);
    link->sendIOCtrl(zoctrl::IOTYPE_USER_IPCAM_STOP, eight);
}

int ZoYELMInput::startThreads() {
    // Ends an earlier run first, so two pairs of loops never share the queues.
    stopThreads();
    queues.create();
    videoFlushed = false;
    audioUnwanted = false;
    videoQuiet = false;
    // Starts the clock at now. A time left from an earlier run, say 60 s old, would make the first
    // audio overflow look like a missing decoder.
    lastAudioPopMs = zoMonotonicUs() / 1000;
    videoThread = new ZoYELMInputRecvVideoThread(this);
    {
        std::lock_guard<std::mutex> lock(audioThreadMutex);
        audioThread = new ZoYELMInputRecvAudioThread(this);
    }
    // Both thread objects exist before either runs: each loop begins by reading its own pointer,
    // and the video loop may wake the audio thread.
    videoThread->start();
    audioThread->start();
    return 0;
}

// Both threads are told to stop before either is joined, so they wind down side by side. The audio
// thread goes first while the video loop may still call wakeAudioLoop, hence the mutex around its
// deletion. The join stays outside the mutex, or that call would block until the audio loop had
// ended.
void ZoYELMInput::stopThreads() {
    if (audioThread)
        audioThread->stop();
    if (videoThread)
        videoThread->stop();
    if (audioThread) {
        audioThread->join();
        std::lock_guard<std::mutex> lock(audioThreadMutex);
        delete audioThread;
        audioThread = nullptr;
    }
    ZoThread::stopAndDelete(videoThread);
    videoThread = nullptr;
    // Wakes consumers still waiting before the queues are torn down.
    queues.wake();
    queues.destroy();
}

bool ZoYELMInput::isRunning() {
    return ZoThread::isThreadRunning(videoThread) || ZoThread::isThreadRunning(audioThread);
}

int ZoYELMInput::popVideoPacket(ZoBasePlayerInputPacket **out) {
    return queues.pop(ZoBasePlayerInputPacket::Video, out);
}

int ZoYELMInput::popAudioPacket(ZoBasePlayerInputPacket **out) {
    const int r = queues.pop(ZoBasePlayerInputPacket::Audio, out);
    // Only a pop that returns 0 counts as audio taken, so a consumer polling in vain does not
    // refresh the time.
    if (r == 0)
        lastAudioPopMs = zoMonotonicUs() / 1000;
    return r;
}

void ZoYELMInput::flush() {
    if (queues.clear())
        videoFlushed = true;
    // Gives audio another chance: it is queued again until an overflow once more finds nobody
    // taking it.
    audioUnwanted = false;
}

bool ZoYELMInput::waitForPacket(int type, int msec, ZoThread *waiter) {
    // isRunning() is sampled once, at the call; a loop that ends during the wait wakes the waiter
    // itself.
    return queues.wait(type, msec, waiter, isRunning());
}

void ZoYELMInput::wakePacketWaiters() {
    queues.wake();
}

void ZoYELMInput::setVideoQuiet(bool quiet) {
    // Acts only on the change from quiet to not quiet, so the call made for each received frame
    // normally takes no lock.
    if (videoQuiet.exchange(quiet) && !quiet)
        wakeAudioLoop();
}

void ZoYELMInput::wakeAudioLoop() {
    std::lock_guard<std::mutex> lock(audioThreadMutex);
    if (audioThread)
        audioThread->wakeUp();
}

void ZoYELMInput::addRate(int bytes) {
    byteCounter += bytes;
}

void ZoYELMInput::pushVideo(ZoBasePlayerInputPacket *p) {
    // Runs before the push, because a consumer may take the packet as soon as it is queued.
    doPacketCallback(p);
    queues.push(ZoBasePlayerInputPacket::Video, p);
}

void ZoYELMInput::pushAudio(ZoBasePlayerInputPacket *p) {
    doPacketCallback(p);
    // The callback has already had the packet, so only the queue is cut off here. The packet never
    // changes hands and must be deleted.
    if (audioUnwanted || audioMuted) {
        ++counters.audioDiscarded;
        delete p;
        return;
    }
    queues.push(ZoBasePlayerInputPacket::Audio, p);
}

void ZoYELMInput::recvVideoLoop() {
    ZoThread *self = videoThread;
    if (!link || !link->isConnected()) {
        qDebug("ZoYELMInput device invalid");
        doEvent(ZoBasePlayerInputStreamError);
        return;
    }
    std::vector<char> buffer(kZoVideoBufferSize);
    ZoFrameGap gap;
    ZoFramePacer pacer(kVideoIdleWaitMs);
    bool idle = false;
    long long windowStart = zoMonotonicUs();
    while (!self->isStopped()) {
        MutexQueue *q = queues.of(ZoBasePlayerInputPacket::Video);
        // The backlog goes as a whole: 90 packets are kept, 91 are all cleared. Later frames may
        // build on the lost ones, so the gap then holds out for a key frame.
        if (q->size() > kMaxVideoPackets) {
            qDebug("input video > 90 flush()");
            q->clear();
            ++counters.videoFlushes;
            gap.waitForKeyFrame();
        }
        zoctrl::AVFrmInfo fi;
        uint32_t frameNo = 0;
        int r;
        {
            // The use covers this one read, so packet making, callbacks and idle sleeps do not
            // hold the guard. If it is not held, the loop waits and tries again instead of ending.
            ZoYELMChannelUse use(link);
            if (!use.held()) {
                self->sleepUnlessStopped(kZoClosingWaitMs);
                continue;
            }
            r = zoReadVideoFrame(buffer, kZoMaxVideoFrameSize, use.avIndex(), &fi, &frameNo);
        }
        const ZoReadStep step = zoVideoReadStep(r, frameNo, int(buffer.size()));
        if (step == ZoReadStep::Idle) {
            idle = true;
            const long long now = zoMonotonicUs();
            const int waitMs = pacer.idleWaitMs(now);
            if (pacer.quiet(now))
                setVideoQuiet(true);
            self->sleepUnlessStopped(waitMs);
            continue;
        }
        // A frame read right after an idle pass has only just arrived, while one read straight
        // after another may have been waiting. The pacer is told which it was.
        const bool afterIdle = idle;
        idle = false;
        if (step == ZoReadStep::Failed) {
            doEvent(ZoBasePlayerInputStreamError);
            break;
        }
        if (step == ZoReadStep::Other) {
            qDebug("avRecvFrameData2 ret = %d", r);
            self->sleepUnlessStopped(1);
            continue;
        }
        if (step == ZoReadStep::Retry)
            continue;
        ++counters.videoFrames;
        // Pacing and the quiet flag are updated before the gap check, so a frame that is then
        // dropped still shows that the camera is sending.
        pacer.onFrame(zoMonotonicUs(), fi.timestamp, afterIdle);
        setVideoQuiet(false);
        // A flush from outside took video away: resume at a key frame.
        if (videoFlushed.exchange(false))
            gap.waitForKeyFrame();
        if (!gap.accept(fi.sequence, fi.flags)) {
            ++counters.videoDropped;
            continue;
        }
        // Counted after the gap check, so dropped video frames do not add to the rate.
        addRate(r);
        const long long now = zoMonotonicUs();
        if (now - windowStart > 1000000) {
            // The exchange takes and clears the count in one step, as the audio loop adds to it
            // meanwhile. With rate 40000 and 100000 bytes in 1250000 us, the new rate is 20000 +
            // 40000 = 60000. It is worked out only when a video frame is accepted.
            rate = zoNextReceiveRate(rate.load(), byteCounter.exchange(0), now - windowStart);
            windowStart = now;
        }
        ZoBasePlayerInputPacket *p =
            zoMakeInputPacket(reinterpret_cast<const uint8_t *>(buffer.data()), r, fi,
                              ZoBasePlayerInputPacket::Video, fi.timestamp / 1000.0);
        if (p)
            pushVideo(p);
    }
    qDebug("ZoYELMInput recv video stop");
}

void ZoYELMInput::recvAudioLoop() {
    ZoThread *self = audioThread;
    if (!link || !link->isConnected()) {
        qDebug("ZoYELMInput device invalid");
        doEvent(ZoBasePlayerInputOpenFailed);
        return;
    }
    char data[kZoAudioBufferSize];
    ZoFramePacer pacer(kZoAudioIdleWaitMs);
    bool idle = false;
    while (!self->isStopped()) {
        MutexQueue *q = queues.of(ZoBasePlayerInputPacket::Audio);
        // With 11 packets queued and the last pop 200 ms ago, the queue is just cleared. With the
        // last pop 1500 ms ago, audioUnwanted is set too, and pushAudio discards from then on.
        if (q->size() > kMaxAudioPackets) {
            qDebug("input audio > 10 flush()");
            q->clear();
            ++counters.audioFlushes;
            // Nothing taken for a long while: the audio decoder has ended,
            // so audio is no longer queued at all.
            if (zoMonotonicUs() / 1000 - lastAudioPopMs.load() > kAudioConsumerGoneMs)
                audioUnwanted = true;
        }
        zoctrl::AVFrmInfo fi;
        uint32_t frameNo = 0;
        int ready = 0, r = 0;
        {
            ZoYELMChannelUse use(link);
            if (!use.held()) {
                self->sleepUnlessStopped(kZoClosingWaitMs);
                continue;
            }
            // Yields two results: ready from the check and r from the read. r is looked at only
            // once ready has passed the tests below.
            ready = zoPollAudioFrame(data, int(sizeof data), use.avIndex(), &fi, &frameNo, &r);
        }
        if (ready < 0 && zoAVSessionFailed(ready, "avCheckAudioBuf"))
            break; // the video loop reports the failure
        if (ready <= kZoAudioReadyMin) {
            // Audio is read only while more frames wait; a frame
            // lasts tens of milliseconds, so a 1 ms poll only burns CPU.
            idle = true;
            const long long now = zoMonotonicUs();
            // Both streams must be quiet for the long wait. With video still flowing there is no
            // change from quiet to wake this loop, and returning sound could go unnoticed for up
            // to 1000 ms.
            int waitMs = pacer.idleWaitMs(now);
            // A camera that sends nothing at all: the video loop tells
            // when it is back.
            if (pacer.quiet(now) && videoQuiet.load())
                waitMs = kAudioSilentWaitMs;
            self->sleepUnlessStopped(waitMs);
            continue;
        }
        const bool afterIdle = idle;
        idle = false;
        if (r == AV_ER_DATA_NOREADY) {
            self->sleepUnlessStopped(1);
            continue;
        }
        if (zoAVSessionFailed(r, "avRecvAudioData")) {
            doEvent(ZoBasePlayerInputStreamError);
            break;
        }
        if (r == AV_ER_LOSED_THIS_FRAME) {
            qDebug("avRecvAudioData AV_ER_LOSED_THIS_FRAME\n");
            continue;
        }
        // Other read errors cost one frame; the loop goes on with the next.
        if (r < 0) {
            qDebug("avRecvAudioData ret = %d\n", r);
            continue;
        }
        if (r == 0)
            continue;
        ++counters.audioFrames;
        pacer.onFrame(zoMonotonicUs(), fi.timestamp, afterIdle);
        addRate(r);
        ZoBasePlayerInputPacket *p =
            zoMakeInputPacket(reinterpret_cast<const uint8_t *>(data), r, fi.codec, 1,
                              ZoBasePlayerInputPacket::Audio, fi.timestamp / 1000.0);
        if (p)
            pushAudio(p);
    }
    qDebug("ZoYELMInput recv audio stop");
}

namespace {
// The input is made without a parent, so whoever receives it has to delete it.
ZoBasePlayerInput *makePreviewInput(ZoYELMDevice *device) {
    ZoYELMPreviewInput *input = new ZoYELMPreviewInput;
    input->setDevice(device);
    return input;
}
} // namespace

void zoRegisterPreviewInput() {
    ZoYELMDevice::setPreviewInputFactory(&makePreviewInput);
}

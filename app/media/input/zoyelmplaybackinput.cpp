/*
 * Plays a camera's recording from a chosen start time over its own session channel. start()
 * launches an open thread, and doOpen runs the whole sequence on it: learn the camera's time
 * offset, request playback, log in to the granted channel, wait while two loops receive, then stop
 * the recording and close the channel. Camera replies arrive through onResponse and reach that
 * thread through atomics it polls. The sequence works on active, the link in force at start(), so
 * a camera set later counts from the next start.
 */
#include "zoyelmplaybackinput.h"

#include "morvik.h"
#include "mutexqueue.h"
#include "zoavapi.h"
#include "zoctrlmsg.h"
#include "zoframegap.h"
#include "zoframepacer.h"
#include "zoframereader.h"
#include "zopacketmaker.h"
#include "zoyelmcameralink.h"

#include <QDebug>

#include <algorithm>

namespace {
// Copies the fields as they stand, without zone conversion, so the caller shifts the time to the
// camera's clock first.
zoctrl::STimeDay timeDayOf(const QDateTime &t) {
    zoctrl::STimeDay d;
    const QDate date = t.date();
    const QTime time = t.time();
    d.year = uint16_t(date.year());
    d.month = uint8_t(date.month());
    d.day = uint8_t(date.day());
    d.wday = uint8_t(date.dayOfWeek()); // 1 Monday .. 7 Sunday
    d.hour = uint8_t(time.hour());
    d.minute = uint8_t(time.minute());
    d.second = uint8_t(time.second());
    return d;
}
} // namespace

// Consumers are woken last, since no more packets come once the open sequence is over.
void ZoYELMPlaybackOpenThread::run() {
    if (owner)
        owner->doOpen(this);
    stop();
    if (owner)
        owner->wakePacketWaiters();
}

// Unlike the open thread, the receive threads wake no consumers: the open thread joins them and
// does so when the sequence ends.
void ZoYELMPlaybackInputRecvVideoThread::run() {
    if (owner)
        owner->recvVideoLoop();
    stop();
}

void ZoYELMPlaybackInputRecvAudioThread::run() {
    if (owner)
        owner->recvAudioLoop();
    stop();
}

ZoYELMPlaybackInput::ZoYELMPlaybackInput(QObject *parent) : ZoBasePlayerInput(parent) {}

// The open thread has to be gone before the members it uses. Then the listener is removed while
// the link, which ownLink may own, still exists.
ZoYELMPlaybackInput::~ZoYELMPlaybackInput() {
    stop();
    detach();
}

void ZoYELMPlaybackInput::attach(ZoYELMCameraLink *l) {
    detach();
    link = l;
    if (link)
        link->addReplyListener(this, &ZoYELMPlaybackInput::onResponseCallback);
    // The offset belongs to the former camera, so the next open asks again.
    offsetKnown = false;
}

void ZoYELMPlaybackInput::detach() {
    if (link)
        link->removeReplyListener(this);
    link = nullptr;
}

void ZoYELMPlaybackInput::setDevice(ZoYELMDevice *d) {
    ZoYELMCameraLink *l = ZoYELMCameraLink::forDevice(d);
    // attach comes first because it removes the listener from the old link, which retire may
    // delete.
    attach(l);
    retire();
    ownLink.reset(l);
    device = d;
}

void ZoYELMPlaybackInput::setCameraLink(ZoYELMCameraLink *l) {
    attach(l);
    retire();
    device = nullptr;
}

// openThread is set from start() until stop(), even when the sequence has ended by itself. During
// that time active may point at the owned link, so the link is parked in retired, which stop()
// empties.
void ZoYELMPlaybackInput::retire() {
    // A running playback keeps the camera it started with until it stops.
    if (openThread && ownLink)
        retired.push_back(std::move(ownLink));
    // After the move there is nothing left to delete, so this frees the link only when no playback
    // holds it.
    ownLink.reset();
}

void ZoYELMPlaybackInput::setStartTime(const QDateTime &t) {
    start_ = t;
}

// The offset is subtracted: 12:00 with an offset of 60 becomes 11:00, and with -30 it becomes
// 12:30.
QDateTime ZoYELMPlaybackInput::cameraTime(const QDateTime &local, int offsetMinutes) {
    return local.addSecs(-60LL * offsetMinutes);
}

// Goes to the camera the playback started with, not to one set since; without an active link the
// message is dropped.
void ZoYELMPlaybackInput::send(int type, const std::vector<uint8_t> &payload) {
    if (active)
        active->sendIOCtrl(type, payload);
}

void ZoYELMPlaybackInput::onResponseCallback(void *context, int type, const char *data, int size) {
    static_cast<ZoYELMPlaybackInput *>(context)->onResponse(type, data, size);
}

// Turns replies into the state that doOpen and the loops poll. Null data or a size of zero or less
// counts as no bytes, and a reply that fails to decode changes nothing.
void ZoYELMPlaybackInput::onResponse(int type, const char *data, int size) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
    const size_t n = size > 0 && data ? size_t(size) : 0;
    if (type == int(zoctrl::IOTYPE_USER_IPCAM_PLAYRECORD_RESP)) {
        zoctrl::SMsgAVIoctrlPlayRecordResp r;
        if (!zoctrl::SMsgAVIoctrlPlayRecordResp::decodeAtLeast(bytes, n, 8, &r))
            return;
        qDebug("ZoYELMPlaybackInput::onResponseCallback began %x", type);
        qDebug("SMsgAVIoctrlPlayRecordResp command = 0x%X, result = %d", r.command, r.result);
        if (r.command == zoctrl::PLAYRECORD_CMD_START) {
            // The result is either an error or the granted channel: negative values and those from
            // kSessionChannels up are refused, the rest become _channelId. Both outcomes end the
            // wait in doOpen, one by clearing running and the other by setting the id.
            if (r.result < 0 || r.result >= kSessionChannels) {
                if (r.result >= kSessionChannels)
                    qDebug("playback channel %d refused: no such session channel", r.result);
                _channelId = -1;
                running = false;
                doEvent(ZoBasePlayerInputOpenFailed);
            } else {
                _channelId = r.result;
            }
        } else if (r.command == zoctrl::PLAYRECORD_CMD_STOP) {
            running = false;
            state_ = StopConfirmed;
        } else if (r.command == zoctrl::PLAYRECORD_CMD_END) {
            // Clearing running ends both receive loops; packets already queued stay for the
            // consumers until a flush or stop().
            running = false;
            state_ = Ended;
        }
        qDebug("ZoYELMPlaybackInput::onResponseCallback ended %x", type);
    } else if (type == int(zoctrl::IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP)) {
        zoctrl::SMsgAVIoctrlTimeOffsetResp r;
        if (!zoctrl::SMsgAVIoctrlTimeOffsetResp::decodeAtLeast(bytes, n, 12, &r))
            return;
        int minutes = r.offset;
        if (minutes > kMaxOffsetMinutes || minutes < -kMaxOffsetMinutes) {
            qDebug("camera time offset %d minutes out of range", minutes);
            // An offset beyond the limit is pulled to the nearer bound instead of being refused,
            // so the open can go on.
            minutes = std::max(-kMaxOffsetMinutes, std::min(kMaxOffsetMinutes, minutes));
        }
        // Stored before offsetKnown, because doOpen reads the minutes as soon as it sees the flag.
        _baseMinute = minutes;
        offsetKnown = true;
    }
}

int ZoYELMPlaybackInput::start() {
    stop();
    queues.create();
    // Set before the thread starts, since waitOpen gives up while running is false.
    running = true;
    active = link;
    openThread = new ZoYELMPlaybackOpenThread(this);
    openThread->start();
    // The open is still under way here; a refusal by the camera follows as an event.
    return 0;
}

// Clearing running is what ends the receive loops; the open thread's own stop flag reaches only
// its waits. The open thread then closes the channel itself before it is joined.
void ZoYELMPlaybackInput::stop() {
    running = false;
    if (openThread) {
        openThread->stop();
        wakePacketWaiters();
        // A login may start just after any one exit call, so exits repeat
        // until the open sequence has left; each reads the channel afresh.
        const ZoAVApi &av = zoAVApi();
        while (!openThread->isFinished()) {
            const int id = _channelId.load();
            if (id >= 0 && active) {
                // The guard is held shared, so this use can be taken while initChannel holds its
                // own during a login. An exclusive lock would keep the exit from reaching that
                // login.
                ZoYELMChannelUse use(active);
                if (use.held())
                    av.clientExit(use.sid(), uint8_t(id));
            }
            openThread->join(20);
        }
        openThread->join();
        // Cleared after the join, when the sequence no longer needs it. An old id left here would
        // look like the camera's answer to the next playback request.
        _channelId = -1;
        delete openThread;
        openThread = nullptr;
    }
    // Dropped before retired is emptied, as it may point at a link held there.
    active = nullptr;
    retired.clear();
    queues.destroy();
}

bool ZoYELMPlaybackInput::isRunning() {
    // The open thread outlives both loops, so it stands for the whole playback, including the
    // opening and closing steps.
    return ZoThread::isThreadRunning(openThread);
}

int ZoYELMPlaybackInput::popVideoPacket(ZoBasePlayerInputPacket **out) {
    return queues.pop(ZoBasePlayerInputPacket::Video, out);
}

int ZoYELMPlaybackInput::popAudioPacket(ZoBasePlayerInputPacket **out) {
    return queues.pop(ZoBasePlayerInputPacket::Audio, out);
}

void ZoYELMPlaybackInput::flush() {
    queues.clear();
}

bool ZoYELMPlaybackInput::waitForPacket(int type, int msec, ZoThread *waiter) {
    return queues.wait(type, msec, waiter, isRunning());
}

void ZoYELMPlaybackInput::wakePacketWaiters() {
    queues.wake();
}

// Polls until done() holds, the thread is stopped or running is cleared; it has no time limit of
// its own. On giving up it asks done() once more, so a reply that came in at that moment still
// counts.
template <typename Done> bool ZoYELMPlaybackInput::waitOpen(ZoThread *self, Done done) {
    while (!done()) {
        if (self->isStopped() || !running.load())
            return done();
        self->sleepUnlessStopped(1);
    }
    return true;
}

void ZoYELMPlaybackInput::doOpen(ZoThread *self) {
    state_ = Opening;
    // Asked once for each attached camera; later starts reuse the known offset.
    if (!offsetKnown.load()) {
        if (active)
            send(zoctrl::IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ, zoctrl::zeroPayload(8));
        if (!waitOpen(self, [this] { return offsetKnown.load(); }))
            return;
    }
    const int base = _baseMinute.load();
    const QDateTime from = cameraTime(start_, base);
    const zoctrl::STimeDay day = timeDayOf(from);
    send(zoctrl::IOTYPE_USER_IPCAM_PLAYRECORD_REQ,
         zoctrl::SMsgAVIoctrlPlayRecordReq::start(day).encode());
    qDebug() << "src time = " << start_ << ", start playback -> " << from
             << "_baseMinute = " << base;
    qDebug("sTimeDay = (%04d-%02d-%02d %02d:%02d:%02d)", day.year, day.month, day.day, day.hour,
           day.minute, day.second);
    // The result is not needed: after a refusal or a stop, initChannel fails its own checks, no
    // loops are started, and the sequence falls through to the closing steps.
    waitOpen(self, [this] { return _channelId.load() >= 0; });

    startChannel();
    state_ = Receiving;
    // The open thread spends the playback in these joins. The loops end on an error or when
    // running is cleared by stop() or a camera reply.
    if (videoThread)
        videoThread->join();
    if (audioThread)
        audioThread->join();
    qDebug("medias threads ended");

    send(zoctrl::IOTYPE_USER_IPCAM_PLAYRECORD_REQ,
         zoctrl::SMsgAVIoctrlPlayRecordReq::stop().encode());
    // The wait for the camera's confirmation is bounded, so a camera that does not answer delays
    // the close by about kStopWaitMs at most.
    const long long deadline = zoMonotonicUs() / 1000 + kStopWaitMs;
    while (state_.load() != StopConfirmed && zoMonotonicUs() / 1000 < deadline)
        QThread::msleep(1);
    qDebug("_stop");
    stopChannel();
}

void ZoYELMPlaybackInput::stopLoops() {
    ZoThread::stopAndDelete(audioThread);
    audioThread = nullptr;
    ZoThread::stopAndDelete(videoThread);
    videoThread = nullptr;
}

void ZoYELMPlaybackInput::startChannel() {
    _channel = initChannel();
    // A negative value covers every way the login can fail. No loops exist then, so the joins in
    // doOpen are skipped.
    if (_channel.load() < 0) {
        qDebug("init failed _channel = %d", _channel.load());
        uninitChannel();
        return;
    }
    stopLoops();
    // Both objects are made before either starts, because each loop first reads its own thread
    // pointer.
    videoThread = new ZoYELMPlaybackInputRecvVideoThread(this);
    audioThread = new ZoYELMPlaybackInputRecvAudioThread(this);
    videoThread->start();
    audioThread->start();
    qDebug("ZoYELMPlaybackInput _start() ended");
}

// Logs in to the granted channel and returns its index, or a negative value on failure; the caller
// tests only the sign.
int ZoYELMPlaybackInput::initChannel() {
    const int id = _channelId.load();
    if (id < 0 || !active)
        return -1;
    frameCount = 0;
    // The player may have stopped while the camera answered.
    if (!running.load())
        return AV_ER_CLIENT_EXIT;
    qDebug("avClientStart2");
    // Kept in a local so that the bytes behind constData() live through the login call.
    const QByteArray password = active->password();
    uint32_t service = 0;
    int resend = 0;
    int r;
    {
        // Held for the whole login, which can take up to kLoginTimeoutSec; stop() cuts it short by
        // calling clientExit with the same id.
        ZoYELMChannelUse use(active);
        if (!use.held())
            return AV_ER_INVALID_SID;
        r = zoAVApi().clientStart2(use.sid(), "admin", password.constData(), kLoginTimeoutSec,
                                   &service, uint8_t(id), &resend);
    }
    qDebug("ZoYELMPlaybackInput::_init(), channle = %d", r);
    return r;
}

void ZoYELMPlaybackInput::uninitChannel() {
    const int channel = _channel.load();
    const int id = _channelId.load();
    qDebug("ZoYELMPlaybackInput _uninit() _channel = %d, _channelId = %d", channel, id);
    const ZoAVApi &av = zoAVApi();
    ZoYELMChannelUse use(active);
    // Without an index there is no channel to stop, only a login to call off by its id, and that
    // needs the session and thus the guard.
    if (channel < 0) {
        if (id >= 0 && use.held())
            av.clientExit(use.sid(), uint8_t(id));
        frameCount = 0;
        return;
    }
    // The index is this input's own: it is stopped even when the camera is
    // closing, or the library would never hand it out again.
    av.clientStop(channel);
    _channel = -1;
    frameCount = 0;
}

void ZoYELMPlaybackInput::stopChannel() {
    // The loops read from the channel index, so they must have ended before it is stopped.
    stopLoops();
    uninitChannel();
    // Also clears a negative error code that a failed login left behind.
    _channel = -1;
}

void ZoYELMPlaybackInput::recvVideoLoop() {
    ZoThread *self = videoThread;
    if (!active || !active->isConnected()) {
        qDebug("ZoYELMPlaybackInput device invalid");
        return;
    }
    std::vector<char> buffer(kZoVideoBufferSize);
    ZoFrameGap gap;
    // running is checked besides the thread's own flag, because the camera's end and stop replies
    // clear only running.
    while (!self->isStopped() && running.load()) {
        MutexQueue *q = queues.of(ZoBasePlayerInputPacket::Video);
        if (q && q->size() > kMaxVideoPackets) {
            // A paused page: let the library and the camera hold the rest.
            q->waitForRoom(kMaxVideoPackets, 100, self);
            continue;
        }
        zoctrl::AVFrmInfo fi;
        uint32_t frameNo = 0;
        int r;
        {
            ZoYELMChannelUse use(active);
            if (!use.held()) {
                self->sleepUnlessStopped(kZoClosingWaitMs);
                continue;
            }
            r = zoReadVideoFrame(buffer, kZoMaxVideoFrameSize, _channel.load(), &fi, &frameNo);
        }
        const ZoReadStep step = zoVideoReadStep(r, frameNo, int(buffer.size()));
        if (step == ZoReadStep::Idle) {
            self->sleepUnlessStopped(50);
            continue;
        }
        // An invalid argument is treated like a failed session: consumers get the error event and
        // the loop ends.
        if (step == ZoReadStep::Failed || r == AV_ER_INVALID_ARG) {
            doEvent(ZoBasePlayerInputStreamError);
            break;
        }
        // A closed session ends the loop without an error event.
        if (r == AV_ER_VEXO_SESSION_CLOSED)
            break;
        if (step == ZoReadStep::Other) {
            qDebug("avRecvFrameData2 ret = %d", r);
            self->sleepUnlessStopped(1);
            continue;
        }
        if (step == ZoReadStep::Retry || !gap.accept(fi.sequence, fi.flags))
            continue;
        ZoBasePlayerInputPacket *p =
            zoMakeInputPacket(reinterpret_cast<const uint8_t *>(buffer.data()), r, fi,
                              ZoBasePlayerInputPacket::Video, fi.timestamp / 1000.0);
        if (!p)
            continue;
        // The recorder sees the camera's times; the picture a steady clock.
        doPacketCallback(p);
        // Replaced between the callback and the push, while the packet is still held here. The
        // first packet after a login gets time 0, and each later one is a frame period on. Frames
        // that were skipped are not counted, so they leave no hole in the picture's clock.
        p->time = frameCount.load() / kFrameRate;
        queues.push(ZoBasePlayerInputPacket::Video, p);
        ++frameCount;
    }
    qDebug("ZoYELMPlaybackInput recv video stop");
}

void ZoYELMPlaybackInput::recvAudioLoop() {
    ZoThread *self = audioThread;
    if (!active || !active->isConnected()) {
        qDebug("ZoYELMPlaybackInput device invalid");
        return;
    }
    char data[kZoAudioBufferSize];
    ZoFramePacer pacer(kZoAudioIdleWaitMs);
    bool idle = false;
    while (!self->isStopped() && running.load()) {
        zoctrl::AVFrmInfo fi;
        uint32_t frameNo = 0;
        int ready = 0, r = 0;
        {
            ZoYELMChannelUse use(active);
            if (!use.held()) {
                self->sleepUnlessStopped(kZoClosingWaitMs);
                continue;
            }
            ready = zoPollAudioFrame(data, int(sizeof data), _channel.load(), &fi, &frameNo, &r);
        }
        // Ends without an event; the video loop reads the same channel and reports a failure
        // there.
        if (ready == AV_ER_VEXO_SESSION_CLOSED || zoAVSessionFailed(ready, "avCheckAudioBuf"))
            break;
        if (ready <= kZoAudioReadyMin) {
            // Frames last tens of milliseconds: a 1 ms poll only burns CPU.
            idle = true;
            self->sleepUnlessStopped(pacer.idleWaitMs(zoMonotonicUs()));
            continue;
        }
        // Lets the pacer tell a frame that has just arrived from one that was waiting behind
        // another.
        const bool afterIdle = idle;
        idle = false;
        if (zoAVSessionFailed(r, "avRecvAudioData") || r == AV_ER_VEXO_SESSION_CLOSED)
            break;
        if (r == AV_ER_LOSED_THIS_FRAME) {
            qDebug("avRecvAudioData AV_ER_LOSED_THIS_FRAME\n");
            continue;
        }
        if (r == AV_ER_DATA_NOREADY) {
            qDebug("avRecvAudioData AV_ER_DATA_NOREADY\n");
            self->sleepUnlessStopped(1);
            continue;
        }
        // Other errors cost one frame; the short sleep keeps a repeated error from spinning the
        // loop.
        if (r < 0) {
            qDebug("avRecvAudioData ret = %d\n", r);
            self->sleepUnlessStopped(1);
            continue;
        }
        if (r == 0)
            continue;
        pacer.onFrame(zoMonotonicUs(), fi.timestamp, afterIdle);
        ZoBasePlayerInputPacket *p =
            zoMakeInputPacket(reinterpret_cast<const uint8_t *>(data), r, fi.codec, 1,
                              ZoBasePlayerInputPacket::Audio, fi.timestamp / 1000.0);
        if (!p)
            continue;
        // Comes before the push, since a consumer may take the packet as soon as it is queued.
        doPacketCallback(p);
        queues.push(ZoBasePlayerInputPacket::Audio, p);
    }
    qDebug("ZoYELMPlaybackInput recv audio stop");
}

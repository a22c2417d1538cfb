/*
 * Serves one client on two threads, plus a recording when asked. The first thread waits for the
 * login, starts the media thread, then reads control messages and sends back the handler's
 * replies; the handler calls into the session to switch streams or start a recording. Ending is a
 * shared flag, ending_, which both loops test, backed by calls that break off blocking library
 * waits. On the way out the users of the AV channel are stopped before the channel itself, and
 * finished_ is set last.
 */
#include "camsession.h"

#include "streampace.h"
#include "streamsender.h"
#include "vexolink.h"

#include <chrono>

namespace camsim {

using namespace zoctrl;

namespace {
// A session that has not logged in by then is closed: sessions opened and
// left idle must not hold the camera's channels.
constexpr unsigned kLoginWaitSec = 5;
constexpr int kRecvBuffer = 1024;
// Bounds how long an idle control loop takes to notice ending_.
constexpr uint32_t kRecvTimeoutMs = 200;
// Recordings use channels 1 to 15; channel 0 carries the login, the control messages and the live
// stream.
constexpr int kMaxPlaybackChannel = 15;
} // namespace

CamSession::CamSession(CameraContext &ctx, int sid, std::string peer)
    : ctx_(ctx), sid_(sid), peer_(std::move(peer)) {}

CamSession::~CamSession() {
    requestEnd();
    // An exit ends only a login already waiting: one begun just after the
    // first request is ended by asking again.
    while (thread_.joinable() && !finished_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        requestEnd();
    }
    if (thread_.joinable())
        thread_.join();
}

void CamSession::start() {
    thread_ = std::thread([this] { run(); });
}

void CamSession::requestEnd() {
    {
        std::lock_guard<std::mutex> lock(mediaMu_);
        // Set under mediaMu_ so that the media thread cannot test its wait condition just before
        // the change and then sleep through the notification.
        ending_ = true;
    }
    mediaCv_.notify_all();
    {
        // Once closed, the session id may already belong to another session.
        std::lock_guard<std::mutex> lock(closeMu_);
        if (!closed_)
            avServExit(sid_, 0); // a login still awaited
    }
    // run clears the index under the same lock, so the channel cannot be stopped between the test
    // and the exit call.
    std::lock_guard<std::mutex> lock(indexMu_);
    if (avIndex_ >= 0)
        avSendIOCtrlExit(avIndex_); // a reply whose acknowledgement never comes
}

void CamSession::drop() {
    ctx_.log->write(ctx_.uid(), "session-drop", {JsonLog::num("sid", sid_)});
    requestEnd();
    closeSession("dropped");
}

void CamSession::closeSession(const char *reason) {
    std::lock_guard<std::mutex> lock(closeMu_);
    // Both drop and run come here; the first to arrive closes the session, and its reason is the
    // one logged.
    if (closed_)
        return;
    closed_ = true;
    VEXO_Session_Close(sid_);
    ctx_.log->write(ctx_.uid(), "session-closed",
                    {JsonLog::num("sid", sid_), JsonLog::str("reason", reason)});
}

void CamSession::run() {
    if (login()) {
        media_ = std::thread([this] { mediaLoop(); });
        controlLoop();
        // The control loop may have returned on a receive error with ending_ still false, and the
        // join below would then wait for a media thread not yet told to stop.
        requestEnd();
        media_.join();
        // A recording's end message goes out on the control channel, so the recording is stopped
        // while that channel is still up.
        stopPlayback();
        std::lock_guard<std::mutex> lock(indexMu_);
        // The index becomes -1 before the stop begins, so a later reply or exit request finds no
        // channel.
        avServStop(avIndex_.exchange(-1));
    }
    closeSession(ctx_.stopping ? "camera stopped" : "ended");
    // Must stay last: the destructor repeats its exit requests until this is set, and the camera
    // reaps the session on it.
    finished_ = true;
}

bool CamSession::login() {
    bool told = false;
    // Plays a camera that does not answer: no login is started while the fault is on, yet the wait
    // ends if the fault is cleared, the session is ended or its status turns bad. told keeps the
    // log to one entry per session.
    while (ctx_.faults->on(Fault::NoLoginAnswer) && !ending_) {
        if (!told) {
            ctx_.log->write(ctx_.uid(), "login-ignored", {JsonLog::num("sid", sid_)});
            told = true;
        }
        int st = VEXO_Check_Session_Status(sid_);
        if (st < 0 && st != VEXO_ER_NOT_CONNECTED)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ending_)
        return false;
    int resend = 0;
    // Blocks until the client logs in, the 5 s run out or requestEnd calls avServExit. A result of
    // 0 or more is the AV channel index.
    int idx = avServStart3(sid_, ctx_.auth, kLoginWaitSec, 0, 0, &resend);
    ctx_.log->write(ctx_.uid(), "login",
                    {JsonLog::num("sid", sid_), JsonLog::num("channel", 0),
                     JsonLog::num("result", idx), JsonLog::num("resend", resend)});
    if (idx == AV_ER_WRONG_ACCPWD)
        ctx_.log->write(ctx_.uid(), "login-limit",
                        {JsonLog::num("sid", sid_), JsonLog::str("peer", peer_),
                         JsonLog::str("action", "closed after repeated wrong logins")});
    if (idx < 0)
        return false;
    // From here the session no longer counts towards the camera's limit on waiting ones.
    loggedIn_ = true;
    avServSetResendSize(idx, 4096); // room for key frames beyond 256 KiB
    std::lock_guard<std::mutex> lock(indexMu_);
    avIndex_ = idx;
    return true;
}

void CamSession::controlLoop() {
    RequestHandler handler(*ctx_.model, *ctx_.faults, *this);
    uint8_t buf[kRecvBuffer];
    while (!ending_) {
        uint32_t type = 0;
        int n = avRecvIOCtrl(avIndex_, &type, buf, sizeof buf, kRecvTimeoutMs);
        // Nothing arrived in time, so the loop only tests ending_ again. Other negative results
        // end the session, while an empty message, n = 0, is still handled.
        if (n == AV_ER_TIMEOUT || n == AV_ER_DATA_NOREADY)
            continue;
        if (n < 0) {
            ctx_.log->write(ctx_.uid(), "session-failed",
                            {JsonLog::num("sid", sid_), JsonLog::num("result", n)});
            return;
        }
        const char *name = ioTypeName(type);
        ctx_.log->write(ctx_.uid(), "ioctrl",
                        {JsonLog::num("sid", sid_), JsonLog::num("type", type),
                         JsonLog::str("name", name ? name : "unknown"), JsonLog::num("size", n),
                         JsonLog::hex("payload", buf, static_cast<size_t>(n))});
        // Replies go out in the handler's order, before the next message is read.
        for (const Reply &r : handler.handle(type, buf, static_cast<size_t>(n)))
            sendReply(r.type, r.payload);
    }
}

void CamSession::sendReply(uint32_t type, const Bytes &payload) {
    if (ctx_.faults->on(Fault::Silent))
        return;
    // Read once, as run may set it to -1 between the test and the use.
    int idx = avIndex_;
    if (idx < 0)
        return;
    // Replies come from the control thread and the end message from the recording's callback, so
    // two sends can meet here.
    std::lock_guard<std::mutex> lock(sendMu_);
    int r = avSendIOCtrl(idx, type, payload.data(), static_cast<uint32_t>(payload.size()));
    const char *name = ioTypeName(type);
    ctx_.log->write(ctx_.uid(), "reply",
                    {JsonLog::num("sid", sid_), JsonLog::num("type", type),
                     JsonLog::str("name", name ? name : "unknown"),
                     JsonLog::num("size", static_cast<long long>(payload.size())),
                     JsonLog::num("result", r),
                     JsonLog::hex("payload", payload.data(), payload.size())});
}

void CamSession::setVideo(bool on) {
    {
        std::lock_guard<std::mutex> lock(mediaMu_);
        // mediaLoop tests the switches under this lock before it sleeps, so a change made without
        // the lock could go unnoticed.
        video_ = on;
    }
    ctx_.log->write(
        ctx_.uid(), "stream",
        {JsonLog::num("sid", sid_), JsonLog::str("what", "video"), JsonLog::num("on", on)});
    mediaCv_.notify_all();
}

void CamSession::setAudio(bool on) {
    {
        std::lock_guard<std::mutex> lock(mediaMu_);
        audio_ = on;
    }
    ctx_.log->write(
        ctx_.uid(), "stream",
        {JsonLog::num("sid", sid_), JsonLog::str("what", "audio"), JsonLog::num("on", on)});
    mediaCv_.notify_all();
}

int CamSession::startPlayback(time_t from, time_t until) {
    // Comes before the lock, since stopPlayback takes the same non-recursive mutex.
    stopPlayback();
    std::lock_guard<std::mutex> lock(playbackMu_);
    int channel = nextPlaybackChannel_;
    // Cycles through 1 to 15: 14 % 15 + 1 = 15, then 15 % 15 + 1 = 1. A new recording thus avoids
    // the channel just stopped.
    nextPlaybackChannel_ = nextPlaybackChannel_ % kMaxPlaybackChannel + 1;
    ctx_.log->write(ctx_.uid(), "playback",
                    {JsonLog::num("sid", sid_), JsonLog::num("channel", channel),
                     JsonLog::num("from", from), JsonLog::num("until", until)});
    playback_ = std::make_unique<PlaybackStream>(ctx_, sid_, channel, from, until, [this] {
        SMsgAVIoctrlPlayRecordResp end;
        end.command = PLAYRECORD_CMD_END;
        sendReply(IOTYPE_USER_IPCAM_PLAYRECORD_RESP, end.encode());
    });
    playback_->start();
    return channel;
}

void CamSession::stopPlayback() {
    std::unique_ptr<PlaybackStream> p;
    {
        std::lock_guard<std::mutex> lock(playbackMu_);
        // Of two callers at once only one gets the stream; the other finds null and has nothing to
        // stop.
        p = std::move(playback_);
    }
    if (p)
        p->stop();
}

void CamSession::mediaLoop() {
    using Clock = std::chrono::steady_clock;
    // login stored the index before this thread began, and run joins the thread before giving the
    // index up.
    StreamSender sender(avIndex_, *ctx_.clock, *ctx_.faults);
    const VideoClip &clip = *ctx_.video;
    const AudioClip *audio = ctx_.audio.get();
    // 25 fps gives a frame every 40000 microseconds; max keeps an fps of 0 from dividing by zero.
    StreamPace video(std::chrono::microseconds(1000000 / std::max(clip.fps, 1)),
                     clip.frames.size());
    // Without a sound clip these values are only fillers: audioOn then stays false and no sound is
    // sent.
    StreamPace sound(std::chrono::milliseconds(audio ? audio->frameMs : 1000),
                     audio ? audio->frames.size() : 1);
    bool videoOn = false, audioOn = false;

    std::unique_lock<std::mutex> lock(mediaMu_);
    while (!ending_) {
        // Stopped streams start afresh, video on a key frame.
        videoOn = videoOn && video_;
        audioOn = audioOn && audio_;
        mediaCv_.wait(lock, [this] { return ending_ || video_ || audio_; });
        if (ending_)
            break;
        auto now = Clock::now();
        if (video_ && !videoOn)
            video.restart(now); // a client starts on a key frame
        if (audio_ && !audioOn)
            sound.restart(now);
        videoOn = video_;
        audioOn = audio_ && audio;
        // Silenced streams still advance below, so their position moves on as if the frames had
        // gone out.
        bool silent = ctx_.faults->on(Fault::Silent) || ctx_.faults->on(Fault::NoStream);
        bool sendVideo = videoOn && video.due(now);
        bool sendAudio = audioOn && sound.due(now);
        // Send without the lock: a frame may take a while to go out.
        lock.unlock();
        int rv =
            sendVideo && !silent ? sender.sendVideo(clip.codec, clip.frames[video.index()]) : 0;
        int ra =
            sendAudio && !silent ? sender.sendAudio(audio->codec, audio->frames[sound.index()]) : 0;
        lock.lock();
        // Ends the media thread only; the control loop goes on until its own receive fails or the
        // session is ended.
        if (StreamSender::fatal(rv) || StreamSender::fatal(ra))
            return;
        if (sendVideo)
            video.advance(now);
        if (sendAudio)
            sound.advance(now);
        auto wake = videoOn && audioOn ? std::min(video.next(), sound.next())
                    : videoOn          ? video.next()
                                       : sound.next();
        // Sleeps until the earlier due time. The condition compares with the states used in this
        // pass, so a switch flipped during the unlocked send is noticed even though its
        // notification came before the wait.
        if (videoOn || audioOn)
            mediaCv_.wait_until(lock, wake, [&] {
                return ending_ || video_ != videoOn || (audio_ && audio) != audioOn;
            });
    }
}

} // namespace camsim

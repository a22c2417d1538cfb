/*
 * Plays one recording on a thread of its own. run calls serve, which waits for the login and hands
 * the channel to stream; stream encodes, paces and sends until the recording's length is used up,
 * reports the end, then idles until it is stopped. stop_ and finished_ form the handshake between
 * the threads, with mu_ and cv_ to wait on: stop raises the first, and run answers with the second
 * just before it returns.
 */
#include "playbackstream.h"

#include "picture.h"
#include "streamsender.h"
#include "videoencoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace camsim {

namespace {
constexpr unsigned kLoginWaitSec = 20;
// Upper limit for awaitDelivery, so a viewer that stopped receiving cannot hold back the end of
// the recording.
constexpr std::chrono::milliseconds kDeliveryWait(3000);
} // namespace

PlaybackStream::PlaybackStream(CameraContext &ctx, int sid, int channel, time_t from, time_t until,
                               std::function<void()> onEnd)
    : ctx_(ctx), sid_(sid), channel_(channel), from_(from), until_(until),
      onEnd_(std::move(onEnd)) {}

PlaybackStream::~PlaybackStream() {
    stop();
}

// Call at most once: assigning to a thread that is still joinable terminates the program.
void PlaybackStream::start() {
    thread_ = std::thread([this] { run(); });
}

void PlaybackStream::stop() {
    {
        // Under the lock, so the stream thread cannot miss it between its
        // check and its wait.
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    // Either no thread is left to wait for, or the call comes from the stream thread itself, for
    // instance out of onEnd_, where a join would wait for itself. Raising the flag and ending the
    // login is all that can be done then.
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
        avServExit(sid_, static_cast<uint8_t>(channel_));
        return;
    }
    // An exit ends only a login already waiting: one the thread had not yet
    // begun is ended by the next round.
    std::unique_lock<std::mutex> lock(mu_);
    // The lock is released around the library call so that run can take it to set finished_. The
    // exit is repeated about every 50 ms until that happens.
    while (!finished_) {
        lock.unlock();
        avServExit(sid_, static_cast<uint8_t>(channel_));
        lock.lock();
        cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; });
    }
    lock.unlock();
    thread_.join();
}

void PlaybackStream::run() {
    // A stop that came before the thread got going skips the login altogether.
    if (!stop_)
        serve();
    // Reached however serve ended, a failed login included; otherwise stop would loop forever.
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
    cv_.notify_all();
}

void PlaybackStream::serve() {
    int resend = 0;
    int idx =
        avServStart3(sid_, ctx_.auth, kLoginWaitSec, 0, static_cast<uint8_t>(channel_), &resend);
    ctx_.log->write(ctx_.uid(), "playback-login",
                    {JsonLog::num("sid", sid_), JsonLog::num("channel", channel_),
                     JsonLog::num("result", idx), JsonLog::num("resend", resend)});
    // Without a login there is no server channel to stop, so the stop call below is skipped.
    if (idx < 0)
        return;
    avServSetResendSize(idx, 4096);
    stream(idx);
    // Runs after any return from stream: a stop, a fatal send result or an encoder that would not
    // open.
    avServStop(idx);
    ctx_.log->write(ctx_.uid(), "playback-closed",
                    {JsonLog::num("sid", sid_), JsonLog::num("channel", channel_)});
}

void PlaybackStream::awaitDelivery(int avIndex) {
    // END goes out on the live channel and would overtake the last frames
    // still on their way here; the viewer stops reading at END. So wait,
    // boundedly, until the viewer has every frame sent.
    const auto until = std::chrono::steady_clock::now() + kDeliveryWait;
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        lock.unlock();
        int queued = 0;
        // A failed query counts as nothing pending, so it ends the wait instead of using up the
        // full time.
        const bool pending = avServGetResendFrmCount(avIndex, &queued) == 0 && queued > 0;
        lock.lock();
        if (!pending)
            return;
        cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_.load(); });
    }
}

void PlaybackStream::stream(int avIndex) {
    using Clock = std::chrono::steady_clock;
    VideoSettings vs = ctx_.playbackVideo;
    VideoEncoder enc;
    std::string err;
    // The key interval equals the picture rate, which gives one key frame a second.
    if (!enc.open(vs.codec, vs.width, vs.height, kFps, kFps, &err)) {
        std::fprintf(stderr, "camsim: playback encoder: %s\n", err.c_str());
        return;
    }
    StreamSender sender(avIndex, *ctx_.clock, *ctx_.faults);
    const uint16_t vcodec = camCodecOf(vs.codec);
    const SceneStyle style = styleForIndex(ctx_.model->config().index);
    const auto videoPeriod = std::chrono::microseconds(1000000 / kFps);
    const AudioClip *audio = ctx_.audio.get();
    // The 1000 is only a filler: without a clip, audioPeriod and nextAudio have no effect on the
    // loop.
    const auto audioPeriod = std::chrono::milliseconds(audio ? audio->frameMs : 1000);
    auto nextVideo = Clock::now();
    auto nextAudio = nextVideo;
    long long frame = 0;
    size_t audioIndex = 0;
    std::vector<EncodedFrame> out;
    // A faster camera streams each recorded second in 1/speed of a second.
    const long long speed = std::max(1, ctx_.model->config().playbackSpeed);
    // At speed 2 a 60 second recording has 60 * 15 / 2 = 450 frames and lasts 30 seconds. An empty
    // range still sends one frame.
    const long long frames = std::max(1LL, static_cast<long long>(until_ - from_) * kFps / speed);
    bool ended = false;

    while (!stop_) {
        auto now = Clock::now();
        if (!ended && now >= nextVideo) {
            if (frame >= frames) {
                // Set before the callback, so the end is reported once; later rounds skip both
                // senders and wait for stop_.
                ended = true;
                awaitDelivery(avIndex);
                ctx_.log->write(ctx_.uid(), "playback-end",
                                {JsonLog::num("sid", sid_), JsonLog::num("channel", channel_),
                                 JsonLog::num("frames", frame)});
                // Called on the stream thread without mu_ held, so the callback may call stop.
                if (onEnd_)
                    onEnd_();
                continue;
            }
            // Recorded time runs speed times as fast as the stream: at speed 2, frame 100 shows
            // from_ + 200 / 15 = 13 seconds.
            time_t at = from_ + static_cast<time_t>(frame * speed / kFps);
            std::tm tm;
            localtime_r(&at, &tm);
            char day[32], clock[32];
            std::snprintf(day, sizeof day, "REC %04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday);
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
            // When no picture is available the frame is still counted below, so the displayed time
            // and the end stay on schedule.
            if (AVFrame *pic = enc.picture()) {
                paintScene(pic, style, static_cast<int>(frame % kFps), kFps,
                           {ctx_.model->config().name, day, clock});
                out.clear();
                enc.encode(frame, &out);
                // Silent is tested first: the picture is encoded but sendVideo is not called, so
                // the sequence number stands still.
                for (const EncodedFrame &f : out)
                    if (!ctx_.faults->on(Fault::Silent) &&
                        StreamSender::fatal(sender.sendVideo(vcodec, f)))
                        return;
            }
            ++frame;
            // Adding to the due time rather than to now stops small delays from piling up. Once
            // more than a second behind, the schedule restarts from now instead of sending a
            // burst.
            nextVideo += videoPeriod;
            if (now - nextVideo > std::chrono::seconds(1))
                nextVideo = now;
        }
        if (audio && !ended && now >= nextAudio) {
            if (!ctx_.faults->on(Fault::Silent) &&
                StreamSender::fatal(sender.sendAudio(audio->codec, audio->frames[audioIndex])))
                return;
            // The clip loops for as long as the recording lasts and needs at least one frame,
            // since its size is the divisor.
            audioIndex = (audioIndex + 1) % audio->frames.size();
            nextAudio += audioPeriod;
            if (now - nextAudio > std::chrono::seconds(1))
                nextAudio = now;
        }
        // Sleeps until the earlier of the two due times; the predicate lets stop cut the sleep
        // short.
        std::unique_lock<std::mutex> lock(mu_);
        if (ended)
            cv_.wait(lock, [this] { return stop_.load(); });
        else
            cv_.wait_until(lock, audio ? std::min(nextVideo, nextAudio) : nextVideo,
                           [this] { return stop_.load(); });
    }
}

} // namespace camsim

/*
 * Plays a stream with up to three threads. The decode thread reads packets and fills the picture
 * cache and the resampler's sound chunks; the video thread shows pictures at a fixed interval, and
 * the audio thread writes chunks to the device, held back by the video time. openReader, prepare
 * and play run in that order, and close stops the output threads before release frees what they
 * use. While the video thread is stopped, stepForward and stepBackward walk the cache, with
 * frameTime as their position and a negative value for none.
 */
#include "zoffplayer.h"

#include "mutexqueue.h"
#include "zoffaudiooutput.h"
#include "zoffmpeg.h"
#include "zoffresampler.h"
#include "zomediadata.h"
#include "zopcmplayer.h"
#include "zostreamreader.h"
#include "zovideoview.h"

#include <QAudioDeviceInfo>
#include <QDebug>

#include <chrono>

namespace {

// A cached picture with its time.
class ZoFFPicture : public ZoYUV420P {
public:
    ZoFFPicture(const uint8_t *const planes[3], int w, int h, const int *lineSizes, double t)
        : ZoYUV420P(planes, w, h, lineSizes), time(t) {}
    // The caller owns the copy, so a step can show a picture while the original stays in the
    // cache.
    ZoFFPicture *copy() const {
        const uint8_t *planes[3] = {y, u, v};
        ZoFFPicture *c = new ZoFFPicture(planes, width, height, nullptr, time);
        c->fullRange = fullRange;
        return c;
    }
    double time;
};

int64_t nowUs() {
    using namespace std::chrono;
    // A steady clock keeps changes of the system time out of the pacing.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep1ms(ZoThread *t) {
    if (t)
        t->sleepUnlessStopped(1);
}

double timeOf(int64_t ts, const AVStream *st) {
    // A missing time stamp or stream counts as 0 seconds. Otherwise ticks are multiplied by the
    // time base: 180000 ticks at 1/90000 give 2.0.
    return ts == AV_NOPTS_VALUE || !st ? 0.0 : ts * av_q2d(st->time_base);
}

} // namespace

void ZoDecodeThread::run() {
    player->decodeLoop();
    stop();
}

void ZoVideoThread::run() {
    player->videoLoop();
    // Called after the loop has returned, because videoLoop reports the end of play only while
    // isStopped() is still false.
    stop();
}

void ZoAudioThread::run() {
    player->audioLoop();
    stop();
}

ZoFFPlayer::ZoFFPlayer() = default;

ZoFFPlayer::~ZoFFPlayer() {
    close();
}

int ZoFFPlayer::cacheLimitFor(int gop) {
    // Twice the picture group, kept between 30 and 60: a group of 12 gives 30, 25 gives 50 and 50
    // gives 60.
    if (2 * gop <= 29)
        return 30;
    return std::min(2 * gop, 60);
}

int64_t ZoFFPlayer::pacingFor(int num, int den) {
    // The result is microseconds per picture: 25/1 gives 40000 and 30000/1001 gives 33366. An
    // unknown rate falls back to 33000, which also avoids dividing by zero.
    if (num == 0 || den == 0)
        return 33000;
    return int64_t(1000000.0 * den / num);
}

int ZoFFPlayer::open(const QString &url) {
    close();
    const int r = openReader(url);
    if (r < 0) {
        // A failed open is closed again, so no reader is left behind; the caller gets the reader's
        // negative result.
        close();
        return r;
    }
    prepare();
    play();
    return 0;
}

int ZoFFPlayer::openReader(const QString &url) {
    closeReader();
    reader = new StreamReader;
    reader->setOption(readerOption);
    return reader->open(url.toUtf8().constData());
}

int ZoFFPlayer::closeReader() {
    delete reader;
    reader = nullptr;
    return 0;
}

void ZoFFPlayer::prepare() {
    // The decode thread, cache, sound and scaler of an earlier preparation.
    release();
    seekRequested = false;
    lastReadResult = 0;
    seekTarget = 0.0;
    audioTime = 0.0;
    videoTime = 0.0;
    frameTime = -1.0;
    if (!reader)
        return;
    if (reader->videoStream() && reader->videoContext()) {
        limit = cacheLimitFor(reader->videoContext()->gop_size);
        // The cache exists only with a video stream. The loops and currentTime take a null cache
        // to mean that there is sound alone.
        cache = new MutexQueue(freeMediaData);
    } else {
        limit = 30;
    }
    qDebug("frameCache = %d", limit.load());
    AVCodecContext *actx = reader->audioContext();
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    // If one of these conditions fails, resampler and audioOutput stay null, which the other
    // methods read as playing without sound.
    if (reader->audioStream() && actx && !muted && !device.isNull()) {
        const QAudioFormat preferred = device.preferredFormat();
        int format = AV_SAMPLE_FMT_S16;
        switch (preferred.sampleType()) {
        case QAudioFormat::SignedInt:
            format = preferred.sampleSize() == 32   ? AV_SAMPLE_FMT_S32
                     : preferred.sampleSize() == 64 ? AV_SAMPLE_FMT_S64
                                                    : AV_SAMPLE_FMT_S16;
            break;
        case QAudioFormat::UnSignedInt:
            format = AV_SAMPLE_FMT_U8;
            break;
        // Types other than the two integer ones are treated as floating point: 32 bits gives FLT,
        // other sizes DBL.
        default:
            format = preferred.sampleSize() == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_DBL;
            break;
        }
        audioOutput = new ZoFFAudioOutput;
        audioOutput->setVolume(vol);
        if (audioOutput->open(preferred.sampleRate(), format, preferred.channelCount()) == 0) {
            // The device may have taken its nearest format: convert to that.
            const QAudioFormat got = audioOutput->format();
            const int gotFormat = ZoPcmPlayer::sampleFormatOf(got);
            resampler = new ZoFFResampler;
            // Only a native channel order has a mask; for others 0 is passed, and the channel
            // count beside it describes the layout.
            const int64_t srcMask =
                actx->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? actx->ch_layout.u.mask : 0;
            const int64_t dstMask = got.channelCount() == 1   ? AV_CH_LAYOUT_MONO
                                    : got.channelCount() == 2 ? AV_CH_LAYOUT_STEREO
                                                              : 0;
            if (resampler->init(actx->sample_rate, srcMask, actx->ch_layout.nb_channels,
                                actx->sample_fmt, got.sampleRate(), dstMask, got.channelCount(),
                                gotFormat) < 0) {
                delete resampler;
                resampler = nullptr;
            }
        }
        // Resampler and output exist together or not at all. If the device or the converter fails
        // to open, both are gone and the pictures play without sound.
        if (!resampler) {
            delete audioOutput;
            audioOutput = nullptr;
        }
    }
    // Started last, since decodeLoop uses the reader, cache and resampler set up above. The
    // pointer is stored before start because the loop loads it to find its own thread.
    ZoDecodeThread *t = new ZoDecodeThread(this);
    decodeThread = t;
    t->start(QThread::InheritPriority);
}

void ZoFFPlayer::play() {
    // Leaves stepping: the decoder is sent to the position reached, and -1 lets the normal clocks
    // count again.
    if (frameTime.load() >= 0) {
        seek(frameTime.load());
        frameTime = -1.0;
    }
    ZoThread::stopAndDelete(videoThread.exchange(nullptr));
    ZoVideoThread *v = new ZoVideoThread(this);
    videoThread = v;
    v->start(QThread::InheritPriority);
    // Ends a write in which the earlier audio thread may be waiting, so that stopping it is quick.
    // It is lifted again below, before a new thread writes.
    if (audioOutput)
        audioOutput->interrupt(true);
    ZoThread::stopAndDelete(audioThread.exchange(nullptr));
    if (audioOutput)
        audioOutput->interrupt(false);
    if (!muted && resampler && audioOutput) {
        ZoAudioThread *a = new ZoAudioThread(this);
        audioThread = a;
        a->start(QThread::InheritPriority);
    }
}

void ZoFFPlayer::stopOutputThreads() {
    ZoThread::stopAndDelete(videoThread.exchange(nullptr));
    if (ZoAudioThread *a = audioThread.exchange(nullptr)) {
        // Stop comes before the interrupt; otherwise the loop could go on to its next chunk after
        // the interrupted write.
        a->stop();
        // A write waiting for room in the device's buffer ends at once.
        if (audioOutput)
            audioOutput->interrupt(true);
        ZoThread::stopAndDelete(a);
        if (audioOutput)
            audioOutput->interrupt(false);
    }
}

void ZoFFPlayer::release() {
    // The decode thread goes first because it uses the cache, resampler and scaler freed below.
    // The output threads use the cache, resampler and audio output as well, so they must not be
    // running here; close() sees to that.
    ZoThread::stopAndDelete(decodeThread.exchange(nullptr));
    delete audioOutput;
    audioOutput = nullptr;
    if (cache)
        cache->clear();
    delete cache;
    cache = nullptr;
    if (resampler) {
        resampler->reset();
        resampler->release();
        delete resampler;
        resampler = nullptr;
    }
    sws_freeContext(scaler);
    scaler = nullptr;
}

int ZoFFPlayer::close() {
    stopOutputThreads();
    release();
    return closeReader();
}

void ZoFFPlayer::seek(double seconds) {
    qDebug("seek %lf", seconds);
    // Only leaves a request, which the decode thread carries out between two reads. The target is
    // stored before the flag, so a thread that sees the flag finds this target or a newer one.
    seekTarget = seconds;
    seekRequested = true;
}

int ZoFFPlayer::seekTo(double seconds, int flags) {
    if (!reader)
        return -1;
    const int r = reader->seek(seconds, flags);
    qDebug("_videoTime = %lf, _frameTime = %lf, _doSeek %lf = %d", videoTime.load(),
           frameTime.load(), seconds, r);
    // Pictures and sound from before the jump are dropped and both times set to the target. After
    // a failed seek the cache, the sound and the times stay as they were.
    if (r >= 0) {
        if (cache)
            cache->clear();
        if (resampler)
            resampler->reset();
        audioTime = seconds;
        videoTime = seconds;
    }
    return r;
}

bool ZoFFPlayer::isDecoding() {
    return running(decodeThread.load());
}

bool ZoFFPlayer::isPlaying() {
    return running(videoThread.load());
}

int ZoFFPlayer::frameInterval() {
    if (!reader || !reader->videoStream())
        return -1;
    // Whole milliseconds, where pacingFor gives microseconds: 25/1 gives 40 and 30000/1001 gives
    // 33. An unknown rate gives 33, and -1 means there is no video.
    const AVRational r = reader->videoStream()->avg_frame_rate;
    if (r.num == 0 || r.den == 0)
        return 33;
    return int(1000 * int64_t(r.den) / r.num);
}

double ZoFFPlayer::currentTime() {
    // A step position takes precedence over both playing times.
    if (frameTime.load() >= 0)
        return frameTime.load();
    if (!cache && resampler)
        return audioTime.load(); // no picture: the sound tells the time
    return videoTime.load();
}

double ZoFFPlayer::duration() {
    return reader ? reader->duration() : 0.0;
}

void ZoFFPlayer::setCallback(void *user, Callback cb) {
    // report() holds the same lock during the call, so once this returns the earlier user is no
    // longer called. The callback itself must not call setCallback, as the lock is not recursive.
    std::lock_guard<std::mutex> lock(callbackMutex);
    callbackUser = user;
    callback = cb;
}

void ZoFFPlayer::setVolume(float v) {
    // Kept even without an output, since prepare() applies it to the one it opens.
    vol = v;
    if (audioOutput)
        audioOutput->setVolume(v);
}

int ZoFFPlayer::cachedFrames() {
    return cache ? cache->size() : 0;
}

void ZoFFPlayer::report(int event) {
    std::lock_guard<std::mutex> lock(callbackMutex);
    if (callback)
        callback(callbackUser, event, currentTime(), duration());
}

void ZoFFPlayer::show(ZoYUV420P *frame) {
    // The frame must be a ZoFFPicture. Its time is read first because the picture is then given to
    // the view, or deleted when there is none, and must not be touched afterwards.
    videoTime = static_cast<ZoFFPicture *>(frame)->time;
    if (ZoVideoView *view = videoViewPtr.load())
        view->displayFrame(frame);
    else
        delete frame;
    report(EventFrame);
}

ZoYUV420P *ZoFFPlayer::toPicture(const AVFrame *f) {
    const double t = timeOf(f->best_effort_timestamp, reader->videoStream());
    const AVPixelFormat fmt = AVPixelFormat(f->format);
    // Both formats are already planar 4:2:0 and need no scaler. The J variant differs in its value
    // range, not its layout, so the range is kept as a flag.
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
        ZoFFPicture *p = new ZoFFPicture(f->data, f->width, f->height, f->linesize, t);
        p->fullRange = fmt == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
        return p;
    }
    // The context is reused while size and format stay the same and replaced when they change, so
    // a stream may switch size during play. Source and target size are equal; only the pixel
    // format is converted.
    scaler = sws_getCachedContext(scaler, f->width, f->height, fmt, f->width, f->height,
                                  AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler)
        return nullptr;
    // Chroma of an odd size keeps its last column and row.
    const int cw = zoChromaSize(f->width), ch = zoChromaSize(f->height);
    uint8_t *planes[3] = {static_cast<uint8_t *>(av_malloc(size_t(f->width) * f->height)),
                          static_cast<uint8_t *>(av_malloc(size_t(cw) * ch)),
                          static_cast<uint8_t *>(av_malloc(size_t(cw) * ch))};
    int lines[3] = {f->width, cw, cw};
    ZoFFPicture *p = nullptr;
    if (planes[0] && planes[1] && planes[2] &&
        sws_scale(scaler, f->data, f->linesize, 0, f->height, planes, lines) > 0)
        p = new ZoFFPicture(planes, f->width, f->height, lines, t);
    // The temporary planes are released whether or not the conversion worked; av_freep accepts a
    // null one.
    for (uint8_t *&plane : planes)
        av_freep(&plane);
    return p;
}

void ZoFFPlayer::decodeLoop() {
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    ZoThread *self = decodeThread.load();
    AVCodecContext *vctx = reader ? reader->videoContext() : nullptr;
    AVCodecContext *actx = reader ? reader->audioContext() : nullptr;
    // With an unopened decoder the video packets are still read, but dropped.
    if (vctx && !avcodec_is_open(vctx))
        vctx = nullptr;
    const AVStream *ast = reader ? reader->audioStream() : nullptr;
    auto pushPictures = [&] {
        // One packet may yield no picture or several, so frames are taken until the decoder has
        // none ready.
        while (vctx && avcodec_receive_frame(vctx, frame) == 0) {
            if (ZoYUV420P *p = toPicture(frame))
                cache->push(p);
            av_frame_unref(frame);
        }
    };
    auto pushSound = [&] {
        while (avcodec_receive_frame(actx, frame) == 0) {
            resampler->convert(frame, timeOf(frame->best_effort_timestamp, ast));
            av_frame_unref(frame);
        }
    };
    while (frame && packet && reader && running(self)) {
        if (seekRequested.load()) {
            seekTo(seekTarget.load(), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_FRAME);
            seekRequested = false;
        }
        // Holds reading back while enough is decoded. With a cache its size decides: at a limit of
        // 30 the thread pauses from 31 pictures on. With sound alone the number of chunks decides.
        if (cache ? cache->size() > limit.load()
                  : resampler && resampler->chunkCount() > kMaxAudioChunks) {
            sleep1ms(self);
            continue;
        }
        const int r = reader->readPacket(packet);
        if (r < 0) {
            // Kept for videoLoop, which uses it to tell the end of the file from a failure once
            // the cache has run empty.
            lastReadResult = r;
            if (r != AVERROR_EOF)
                qDebug("read frame = %x, %s", unsigned(r), qPrintable(ffmpegErrorText(r)));
            // What the decoders still hold belongs to the end of the file.
            if (cache && vctx && avcodec_send_packet(vctx, nullptr) >= 0)
                pushPictures();
            // A null packet starts draining: the sound decoder gives out the frames it held back.
            // The resampler is flushed only after these have been converted, so its remainder
            // comes last.
            if (!muted && resampler && actx && avcodec_send_packet(actx, nullptr) >= 0) {
                pushSound();
                resampler->flush(audioTime.load());
            }
            break;
        }
        if (cache && vctx && reader->isVideoPacket(packet)) {
            if (avcodec_send_packet(vctx, packet) >= 0)
                pushPictures();
        } else if (!muted && resampler && actx && reader->isAudioPacket(packet)) {
            if (avcodec_send_packet(actx, packet) >= 0)
                pushSound();
        }
        // Drops the packet's data before the next read uses the same packet again.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
}

void ZoFFPlayer::videoLoop() {
    ZoThread *self = videoThread.load();
    const AVStream *vs = reader ? reader->videoStream() : nullptr;
    const int64_t interval = intervalOverride.load() > 0 ? intervalOverride.load()
                             : vs ? pacingFor(vs->avg_frame_rate.num, vs->avg_frame_rate.den)
                                  : 33000;
    qDebug("interval %lld", (long long)interval);
    int64_t next = nowUs();
    while (running(self)) {
        if (!cache) {
            // No picture: the sound plays by itself; wait for its end.
            if (!isDecoding() && (!resampler || resampler->chunkCount() == 0) &&
                !running(audioThread.load()))
                break;
            sleep1ms(self);
            continue;
        }
        const int64_t now = nowUs();
        if (now < next) {
            sleep1ms(self);
            continue;
        }
        // The due time moves on by one interval per picture, so short delays are caught up, but
        // the lag is capped at one interval. At 40000 us, a picture due at 0 and shown at 200000
        // makes the next one due at 160000, not 40000.
        if (ZoYUV420P *f = static_cast<ZoYUV420P *>(cache->pop())) {
            show(f);
            // Far behind (a stall): pace on from now instead of rushing.
            next = std::max(next + interval, now - interval);
        } else if (isDecoding()) {
            // The cache is empty only because the decoder is behind. The due time stays, so the
            // next picture is shown soon after it arrives.
            sleep1ms(self);
        } else {
            // Nothing cached and nothing more to come: play is over.
            break;
        }
    }
    // A thread stopped from outside reports nothing; only running out of material does.
    if (!self->isStopped())
        report(lastReadResult.load() == AVERROR_EOF ? EventEnded : EventFailed);
}

void ZoFFPlayer::audioLoop() {
    ZoThread *self = audioThread.load();
    if (!reader || !reader->audioStream() || muted || !resampler || !audioOutput)
        return;
    while (running(self)) {
        // Sound waits while its last chunk is later than the picture shown: at 2.10 against 2.04
        // it pauses until a picture of 2.10 or later appears. Without a cache nothing holds it
        // back.
        if (cache && audioTime.load() > videoTime.load()) {
            sleep1ms(self);
            continue;
        }
        if (ZoAudioData *chunk = resampler->popChunk()) {
            audioTime = chunk->time;
            if (chunk->data0 && chunk->size0 > 0)
                audioOutput->write(reinterpret_cast<const char *>(chunk->data0), chunk->size0);
            if (chunk->data1 && chunk->size1 > 0)
                audioOutput->write(reinterpret_cast<const char *>(chunk->data1), chunk->size1);
            delete chunk;
        } else if (isDecoding()) {
            sleep1ms(self);
        } else {
            break;
        }
    }
}

void ZoFFPlayer::dropAudioUntil(double target) {
    if (!resampler)
        return;
    while (ZoAudioData *chunk = resampler->popChunk()) {
        // The first chunk that reaches the target is dropped too: of chunks at 1.00, 1.02 and 1.04
        // with target 1.02, only 1.04 is left.
        const bool reached = chunk->time >= target;
        delete chunk;
        if (reached)
            break;
    }
}

void ZoFFPlayer::stepForward() {
    // Stepping needs the video thread stopped, as both take pictures from the cache, and the
    // decode thread running to refill it.
    if (running(videoThread.load()) || !isDecoding() || !cache || cache->size() == 0)
        return;
    if (frameTime.load() < 0) {
        if (ZoYUV420P *f = static_cast<ZoYUV420P *>(cache->pop()))
            show(f);
        // Sound up to the picture just shown is discarded, so that it does not lag behind when
        // play resumes.
        dropAudioUntil(videoTime.load());
        return;
    }
    ZoFFPicture *found = nullptr;
    double nextTime = -1.0;
    // The nodes are walked directly, so the decode thread must not change the list meanwhile. The
    // match is copied under the lock and shown after unlocking, which keeps the view and the
    // callback from running with the cache locked.
    cache->lock();
    for (ZoQueueNode *n = cache->head(); n; n = n->next) {
        ZoFFPicture *p = static_cast<ZoFFPicture *>(n->data);
        ZoFFPicture *after = n->next ? static_cast<ZoFFPicture *>(n->next->data) : nullptr;
        const double ft = frameTime.load();
        // Takes the picture at frameTime or, if that falls between two, the earlier one: with
        // 1.00, 1.04 and 1.08 cached and frameTime 1.05, it shows 1.04 and moves on to 1.08.
        if (p->time == ft || (p->time < ft && after && after->time > ft)) {
            found = p->copy();
            nextTime = after ? after->time : -1.0;
            break;
        }
    }
    cache->unlock();
    if (found) {
        show(found);
        frameTime = nextTime;
    } else {
        frameTime = -1.0;
    }
    // No following picture is cached, so the step position is given up and the cache emptied; the
    // decode thread goes on filling it from where it reads.
    if (frameTime.load() < 0) {
        cache->clear();
        if (resampler)
            resampler->reset();
    } else {
        dropAudioUntil(frameTime.load());
    }
}

void ZoFFPlayer::stepBackward() {
    if (running(videoThread.load()) || !isDecoding() || !cache)
        return;
    if (frameTime.load() < 0) {
        // Nothing before the first picture. Only here: the seek below sets the
        // video time to its target, 0 within the first second.
        if (videoTime.load() == 0.0)
            return;
        frameTime = videoTime.load();
        qDebug("frameTime = %lf", frameTime.load());
        // The decoder refills the cache with the frames before this one.
        seek(videoTime.load() < 1.0 ? 0.0 : videoTime.load() - 0.5);
        return;
    }
    // Until the decode thread has filled the cache up to the limit, the call has no effect and has
    // to be repeated.
    if (cache->size() < limit.load())
        return;
    ZoFFPicture *found = nullptr;
    double prevTime = -1.0;
    cache->lock();
    ZoFFPicture *prev = nullptr;
    const double ft = frameTime.load();
    qDebug("now time = %lf", ft);
    for (ZoQueueNode *n = cache->head(); n; n = n->next) {
        ZoFFPicture *p = static_cast<ZoFFPicture *>(n->data);
        // Takes the picture at frameTime or, if that falls between two, the later one: with 1.00,
        // 1.04 and 1.08 cached and frameTime 1.05, it shows 1.08 and moves back to 1.04.
        if (p->time == ft || (p->time > ft && prev && prev->time < ft)) {
            qDebug("center frame time = %lf", p->time);
            found = p->copy();
            prevTime = prev ? prev->time : -1.0;
            break;
        }
        prev = p;
    }
    if (prev)
        qDebug("last frame time = %lf", prev->time);
    cache->unlock();
    if (found) {
        show(found);
        frameTime = prevTime;
    } else {
        qDebug("not find");
        frameTime = -1.0;
    }
    // No earlier picture is cached. The next call starts over with a seek from videoTime, which
    // show() has set to the picture just shown if one was found.
    if (frameTime.load() < 0) {
        cache->clear();
        if (resampler)
            resampler->reset();
    }
}

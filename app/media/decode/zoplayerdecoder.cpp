/*
 * Turns the input's packets into queued frames, with video and audio each on a thread of its own
 * and a Media struct holding that side's state. A loop pops a packet, opens or changes the codec
 * to suit it, decodes, and queues the frames under the packet's time. The consumer pops a frame
 * and hands it back through the matching free call, so its record can be used again. The queues
 * exist only between start and stop, and the threads must have ended before the queues go.
 */
#include "zoplayerdecoder.h"

#include "mutexqueue.h"
#include "zocameracodec.h"

#include <QDebug>

void ZoPlayerDecoderVideoThread::run() {
    if (owner)
        owner->decodeVideoLoop();
    // Marked as stopped before the wake, so a consumer that wakes up already sees that this side
    // has ended and does not wait for more frames.
    stop();
    if (owner)
        owner->wakeFrameWaiters();
}

void ZoPlayerDecoderAudioThread::run() {
    if (owner)
        owner->decodeAudioLoop();
    stop();
    if (owner)
        owner->wakeFrameWaiters();
}

ZoPlayerDecoder::ZoPlayerDecoder(QObject *parent) : ZoBasePlayerDecoder(parent) {
    video.type = 0;
    audio.type = 1;
    // Room is set aside now so that giving a record back does not allocate while the lock is held.
    video.spare.reserve(kSpareRecords);
    audio.spare.reserve(kSpareRecords);
}

// The threads have to end first, since they use both the published parameters and the spare
// records.
ZoPlayerDecoder::~ZoPlayerDecoder() {
    stop();
    publish(video, nullptr);
    publish(audio, nullptr);
    for (Media *m : {&video, &audio})
        for (ZoBasePlayerDecoderFrame *f : m->spare)
            delete f;
}

ZoBasePlayerDecoderFrame *ZoPlayerDecoder::record(Media &m, double time) {
    ZoBasePlayerDecoderFrame *f = nullptr;
    {
        // The lock covers just the list; once taken off it, the record belongs to this caller
        // alone.
        std::lock_guard<std::mutex> l(spareMutex);
        if (!m.spare.empty()) {
            f = m.spare.back();
            m.spare.pop_back();
        }
    }
    // Without a usable spare a new record is made and counted, so the count settles once enough
    // records circulate.
    if (!f || !f->frame) {
        delete f;
        ++made;
        return ZoBasePlayerDecoderFrame::take(m.work, time);
    }
    f->time = time;
    // The move needs an empty target, which giveBack ensured by dropping the old references. It
    // also leaves the work frame blank for the next receive.
    av_frame_move_ref(f->frame, m.work);
    return f;
}

void ZoPlayerDecoder::giveBack(Media &m, ZoBasePlayerDecoderFrame *f) {
    if (!f)
        return;
    // The picture goes back to its pool now, the record waits for the next.
    if (f->frame)
        av_frame_unref(f->frame);
    {
        std::lock_guard<std::mutex> l(spareMutex);
        // With 8 records already waiting, or without a frame inside, the record is deleted below,
        // after the lock is let go.
        if (f->frame && m.spare.size() < kSpareRecords) {
            m.spare.push_back(f);
            return;
        }
    }
    delete f;
}

// Stopping first makes a call on a running decoder a restart. Queues and thread pointers are
// complete for both sides before either thread runs, because the loops read them and an ending
// thread wakes both queues.
int ZoPlayerDecoder::start() {
    stop();
    video.queue = new MutexQueue(freeDecoderFrame);
    audio.queue = new MutexQueue(freeDecoderFrame);
    video.thread = new ZoPlayerDecoderVideoThread(this);
    audio.thread = new ZoPlayerDecoderAudioThread(this);
    video.thread->start();
    audio.thread->start();
    return 0;
}

// Only asks and does not wait, so the threads may still be running on return. A thread can be
// sleeping on its own frame queue or on the input's packets, so both are woken.
void ZoPlayerDecoder::requestStop() {
    for (Media *m : {&audio, &video}) {
        if (!m->thread)
            continue;
        // The flag is set before the wake; the other way round a thread could wake, find nothing
        // changed and sleep again.
        m->thread->stop();
        m->queue->wakeAll();
    }
    if (input())
        input()->wakePacketWaiters();
}

void ZoPlayerDecoder::stop() {
    // Both threads end at once; then each is waited for.
    ZoPlayerDecoder::requestStop();
    for (Media *m : {&audio, &video}) {
        ZoThread::stopAndDelete(m->thread);
        m->thread = nullptr;
    }
    // Deleted in a loop of their own, after both threads are gone, since either thread touches
    // both queues as it ends.
    for (Media *m : {&audio, &video}) {
        delete m->queue;
        m->queue = nullptr;
    }
}

// Null while no video decoder is open. For sizes and formats, copyStreamParameters gives a copy
// that does not depend on the context staying open.
AVCodecContext *ZoPlayerDecoder::videoCodecContext() {
    return video.context.load();
}

AVCodecContext *ZoPlayerDecoder::audioCodecContext() {
    return audio.context.load();
}

// Does not wait for a frame: a missing queue or an empty pop gives -1 and a null *out. Without out
// the popped frame is deleted rather than lost.
int ZoPlayerDecoder::popFrame(Media &m, ZoBasePlayerDecoderFrame **out) {
    if (out)
        *out = nullptr;
    if (!m.queue)
        return -1;
    ZoBasePlayerDecoderFrame *f = static_cast<ZoBasePlayerDecoderFrame *>(m.queue->pop());
    if (out)
        *out = f;
    else
        delete f;
    return f ? 0 : -1;
}

int ZoPlayerDecoder::popVideoFrame(ZoBasePlayerDecoderFrame **out) {
    return popFrame(video, out);
}

int ZoPlayerDecoder::popAudioFrame(ZoBasePlayerDecoderFrame **out) {
    return popFrame(audio, out);
}

void ZoPlayerDecoder::freeVideoFrame(ZoBasePlayerDecoderFrame *frame) {
    giveBack(video, frame);
}

void ZoPlayerDecoder::freeAudioFrame(ZoBasePlayerDecoderFrame *frame) {
    giveBack(audio, frame);
}

// One side may end early, for instance when its codec does not open, and the decoder still counts
// as running for the other.
bool ZoPlayerDecoder::isRunning() {
    return !ZoThread::isThreadStopped(video.thread) || !ZoThread::isThreadStopped(audio.thread);
}

void ZoPlayerDecoder::flush() {
    // After a jump the next packets may build on pictures that were never decoded, so video has to
    // wait for a key frame again.
    gotKeyFrame = false;
    if (video.queue)
        video.queue->clear();
    if (audio.queue)
        audio.queue->clear();
}

bool ZoPlayerDecoder::waitForFrame(int type, int msec, ZoThread *waiter) {
    MutexQueue *q = type == ZoBasePlayerInputPacket::Audio ? audio.queue : video.queue;
    if (!q) {
        // With no queue to wait on, the pause keeps a polling caller from spinning.
        zoSleepPollPeriod(waiter);
        return false;
    }
    return q->waitForData(msec, waiter);
}

void ZoPlayerDecoder::wakeFrameWaiters() {
    if (video.queue)
        video.queue->wakeAll();
    if (audio.queue)
        audio.queue->wakeAll();
}

// Prefers a context lent by the input and otherwise makes one. A failure after the context is
// stored can leave parts behind, which the decode loops clear by calling closeCodec.
int ZoPlayerDecoder::openCodec(Media &m, int codecId) {
    m.codecId = codecId;
    if (codecId == 0) {
        m.codec = nullptr;
        m.context = nullptr;
        return -1;
    }
    AVCodecContext *ctx = nullptr;
    const AVCodec *codec = nullptr;
    ZoBasePlayerInput *in = input();
    // ownContext remembers where the context came from, because closeCodec must hand a lent one
    // back and free one made here.
    if (in && in->getCodec(m.type, codecId, &ctx, &codec) >= 0 && ctx) {
        m.ownContext = false;
    } else {
        codec = avcodec_find_decoder(AVCodecID(codecId));
        ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        m.ownContext = true;
        if (!ctx) {
            m.codec = nullptr;
            return -1;
        }
        // Must come before avcodec_open2, which reads the context's settings.
        if (m.type == 1)
            zoPrepareCameraAudioContext(ctx);
    }
    m.codec = codec;
    m.context = ctx;
    const int r = avcodec_open2(ctx, codec, nullptr);
    if (r < 0) {
        if (m.type == 1)
            qDebug("avcodec_open2(audio = %d) failed = %d", codecId, r);
        closeCodec(m);
        return -1;
    }
    m.work = av_frame_alloc();
    m.decodedOne = false;
    // A first copy of what is known at opening; decode publishes again once a frame has filled in
    // the rest.
    publish(m, ctx);
    return m.work ? 0 : -1;
}

// A null context withdraws the copy. Otherwise the existing block is reused, and a copy that fails
// halfway is dropped so that readers never get a partial one.
void ZoPlayerDecoder::publish(Media &m, AVCodecContext *ctx) {
    std::lock_guard<std::mutex> lock(paramsMutex);
    if (!ctx) {
        avcodec_parameters_free(&m.published);
        return;
    }
    if (!m.published)
        m.published = avcodec_parameters_alloc();
    if (m.published && avcodec_parameters_from_context(m.published, ctx) < 0)
        avcodec_parameters_free(&m.published);
}

// Type 1 picks audio and any other value video. The copy is made under the lock, so the decoding
// thread cannot replace the source meanwhile.
int ZoPlayerDecoder::copyStreamParameters(int mediaType, AVCodecParameters *out) {
    Media &m = mediaType == 1 ? audio : video;
    std::lock_guard<std::mutex> lock(paramsMutex);
    if (!m.published || !out)
        return -1;
    return avcodec_parameters_copy(out, m.published) < 0 ? -1 : 0;
}

void ZoPlayerDecoder::closeCodec(Media &m) {
    // Withdrawn first, so no other thread picks up parameters of a decoder that is about to go.
    publish(m, nullptr);
    av_frame_free(&m.work);
    // The shared pointer turns null before the context is released, so a later load does not find
    // the old one.
    AVCodecContext *ctx = m.context.exchange(nullptr);
    ZoBasePlayerInput *in = input();
    // A lent context goes back to the input; only one made here reaches the free below.
    if (!m.ownContext && in && in->releaseCodec(m.type, &ctx, &m.codec) >= 0) {
        m.codecId = 0;
        return;
    }
    if (m.ownContext)
        avcodec_free_context(&ctx);
    m.codec = nullptr;
    m.codecId = 0;
}

int ZoPlayerDecoder::openVideoCodec(int codecId) {
    return openCodec(video, codecId);
}

void ZoPlayerDecoder::closeVideoCodec() {
    closeCodec(video);
}

int ZoPlayerDecoder::openAudioCodec(int codecId) {
    return openCodec(audio, codecId);
}

void ZoPlayerDecoder::closeAudioCodec() {
    closeCodec(audio);
}

int ZoPlayerDecoder::decode(Media &m, ZoBasePlayerInputPacket *p, const char *what) {
    AVCodecContext *ctx = m.context.load();
    int r = avcodec_send_packet(ctx, p->packet);
    int frames = 0;
    // A packet may release more than one frame (or none yet); queue all.
    while (r >= 0) {
        // Each frame gets the time of the packet just sent, even if the decoder had held it back
        // from an earlier one.
        r = avcodec_receive_frame(ctx, m.work);
        if (r < 0)
            break;
        // The record takes the work frame's references over; nothing is copied.
        m.queue->push(record(m, p->time));
        ++frames;
        if (!m.decodedOne) {
            // Sizes and formats are known once something was decoded.
            m.decodedOne = true;
            publish(m, ctx);
        }
    }
    // EAGAIN means the decoder wants more input and EOF that it is drained; both are normal ends,
    // and the result is then the number of frames, which may be 0.
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
        char text[1024] = {};
        av_strerror(r, text, sizeof text);
        qDebug("%s error = %d\n%s", what, r, text);
        return r;
    }
    return frames;
}

void ZoPlayerDecoder::decodeVideoLoop() {
    gotKeyFrame = false;
    ZoBasePlayerInput *in = input();
    ZoThread *self = video.thread;
    while (in && !self->isStopped()) {
        // Holds decoding back while 3 frames wait and resumes at 2. The check comes before a
        // packet is taken, so a packet that releases several frames can still pass the limit.
        if (video.queue->size() >= kMaxVideoFrames) {
            video.queue->waitForRoom(kMaxVideoFrames - 1, kZoStageIdleWaitMs, self);
            continue;
        }
        ZoBasePlayerInputPacket *p = nullptr;
        if (in->popVideoPacket(&p) < 0 || !p) {
            // An empty input ends the loop only when it has also stopped running. Otherwise the
            // wait is limited in time, so the stop flag is looked at again.
            if (!in->isRunning())
                break;
            in->waitForPacket(ZoBasePlayerInputPacket::Video, kZoStageIdleWaitMs, self);
            continue;
        }
        if (!p->packet) {
            in->freeVideoPacket(p);
            continue;
        }
        // Closing resets the codec id to 0, so the first packet and a change of codec both come
        // through here.
        if (p->codecId != video.codecId || !video.context.load()) {
            closeCodec(video);
            if (openCodec(video, p->codecId) < 0) {
                in->freeVideoPacket(p);
                closeCodec(video);
                // A codec that cannot be opened ends the video thread; audio has its own loop and
                // goes on.
                break;
            }
        }
        // Pictures between key frames build on earlier ones, so they are dropped until a key frame
        // has come.
        if (!gotKeyFrame && !(p->packet->flags & AV_PKT_FLAG_KEY)) {
            in->freeVideoPacket(p);
            continue;
        }
        gotKeyFrame = true;
        decode(video, p, "_decodeVideo");
        in->freeVideoPacket(p);
    }
    // Closed on the thread that decodes, so no decode call can be under way.
    closeCodec(video);
}

// Follows the video loop but has no limit on queued frames and no wait for a key frame.
void ZoPlayerDecoder::decodeAudioLoop() {
    ZoBasePlayerInput *in = input();
    ZoThread *self = audio.thread;
    while (in && !self->isStopped()) {
        ZoBasePlayerInputPacket *p = nullptr;
        if (in->popAudioPacket(&p) < 0 || !p) {
            if (!in->isRunning())
                break;
            in->waitForPacket(ZoBasePlayerInputPacket::Audio, kZoStageIdleWaitMs, self);
            continue;
        }
        if (!p->packet) {
            in->freeAudioPacket(p);
            continue;
        }
        // Id 0 means that nothing is open. A packet that itself carries id 0 fails in openCodec
        // and ends the loop.
        if (audio.codecId == 0 || audio.codecId != p->codecId) {
            closeCodec(audio);
            if (openCodec(audio, p->codecId) < 0) {
                in->freeAudioPacket(p);
                closeCodec(audio);
                break;
            }
        }
        decode(audio, p, "_decodeAudio");
        in->freeAudioPacket(p);
    }
    closeCodec(audio);
}

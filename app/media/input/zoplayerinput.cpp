/*
 * Demuxes a URL on a thread of its own and hands the packets over through a video and an audio
 * queue. start creates the queues and the thread; its loop opens the input, then on each pass
 * waits for queue room, carries out a requested seek, and reads and queues one packet, until it is
 * stopped or reading fails. Decoder contexts are made at opening and lent out through getCodec and
 * releaseCodec. The lent and orphan marks, guarded by codecMutex, let a borrowed context outlive
 * the input it was made for.
 */
#include "zoplayerinput.h"

#include "mutexqueue.h"
#include "zoonvifdevice.h"

#include <QDebug>

#include <cstring>

namespace {
double packetTime(int64_t ts, const AVStream *st) {
    if (ts == AV_NOPTS_VALUE)
        return -1.0;
    // Times count from the stream's own start: ts 180000 with start 90000 and time base 1/90000
    // gives 1.0 s.
    const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    return (ts - start) * av_q2d(st->time_base);
}
} // namespace

void ZoPlayerInputRecvThread::run() {
    if (owner)
        owner->recvLoop();
    // Stopped before the waiters are woken, after a failed open too: a waiter woken earlier could
    // ask again and still find the input running.
    stop();
    if (owner)
        owner->wakePacketWaiters();
}

ZoPlayerInput::ZoPlayerInput(QObject *parent) : ZoBasePlayerInput(parent) {
    ffmpegInit();
}

ZoPlayerInput::~ZoPlayerInput() {
    stop();
    closeInput();
    // By now the receive thread is gone. Lent contexts are freed here as well, so a borrower must
    // be done with its context before this object is deleted.
    std::lock_guard<std::mutex> lock(codecMutex);
    for (Codec &c : codecs)
        avcodec_free_context(&c.context);
    ffmpegRelease();
}

// The receive thread takes its copy when it opens the input, so a new URL takes effect at the next
// start.
void ZoPlayerInput::setUrl(const QString &u) {
    std::lock_guard<std::mutex> lock(urlMutex);
    source = u;
}

QString ZoPlayerInput::url() {
    std::lock_guard<std::mutex> lock(urlMutex);
    return source;
}

const char *ZoPlayerInput::filterFor(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_H264:
        return "h264_mp4toannexb";
    case AV_CODEC_ID_HEVC:
        return "hevc_mp4toannexb";
    case AV_CODEC_ID_AAC:
        return "aac_adtstoasc";
    case AV_CODEC_ID_DTS:
        return "dca_core";
    default:
        return nullptr;
    }
}

// Also serves as a restart, since an earlier run is stopped first. The 0 only says that the thread
// was launched; whether the input opened is reported by an event.
int ZoPlayerInput::start() {
    stop();
    queues.create();
    thread = new ZoPlayerInputRecvThread(this);
    thread->start(QThread::InheritPriority);
    return 0;
}

void ZoPlayerInput::stop() {
    // The order matters: the mark and the wake-up let the loop leave a wait for queue room, and
    // the queues are destroyed only after the thread has ended, because recvLoop uses pointers
    // into them.
    if (thread) {
        thread->stop();
        queues.wake();
        ZoThread::stopAndDelete(thread);
        thread = nullptr;
    }
    queues.destroy();
}

void ZoPlayerInput::seek(double s) {
    // The target is stored before the flag, so the loop that sees the flag finds this target. A
    // second request made before the loop gets there replaces the first.
    seekTarget = s;
    seekRequested = true;
}

int ZoPlayerInput::popVideoPacket(ZoBasePlayerInputPacket **out) {
    return queues.pop(ZoBasePlayerInputPacket::Video, out);
}

int ZoPlayerInput::popAudioPacket(ZoBasePlayerInputPacket **out) {
    return queues.pop(ZoBasePlayerInputPacket::Audio, out);
}

// Type 0 is video and 1 is audio. The result is 0 even without a context, so callers must check
// *context. An orphan belongs to an earlier opening and is not lent again.
int ZoPlayerInput::getCodec(int type, int, AVCodecContext **context, const AVCodec **codec) {
    if (type != 0 && type != 1)
        return -1;
    std::lock_guard<std::mutex> lock(codecMutex);
    Codec &c = codecs[type];
    if (codec)
        *codec = decoders[type];
    if (context)
        *context = c.orphan ? nullptr : c.context;
    if (context && *context)
        c.lent = true;
    return 0;
}

int ZoPlayerInput::releaseCodec(int type, AVCodecContext **context, const AVCodec **codec) {
    if (type != 0 && type != 1)
        return -1;
    {
        std::lock_guard<std::mutex> lock(codecMutex);
        Codec &c = codecs[type];
        // Only the context held in this slot clears the mark. If the input was closed meanwhile,
        // the context is an orphan and is freed now.
        if (context && *context == c.context) {
            c.lent = false;
            if (c.orphan)
                dropCodec(c);
        }
    }
    if (context)
        *context = nullptr;
    if (codec)
        *codec = nullptr;
    return 0;
}

// Callers hold codecMutex. An empty slot is fine, because freeing a null context does nothing.
void ZoPlayerInput::dropCodec(Codec &c) {
    avcodec_free_context(&c.context);
    c.lent = false;
    c.orphan = false;
}

bool ZoPlayerInput::isRunning() {
    return !ZoThread::isThreadStopped(thread);
}

void ZoPlayerInput::flush() {
    queues.clear();
}

bool ZoPlayerInput::waitForPacket(int type, int msec, ZoThread *waiter) {
    return queues.wait(type, msec, waiter, isRunning());
}

void ZoPlayerInput::wakePacketWaiters() {
    queues.wake();
}

int ZoPlayerInput::videoQueued() {
    MutexQueue *q = queues.of(ZoBasePlayerInputPacket::Video);
    return q ? q->size() : 0;
}

int ZoPlayerInput::audioQueued() {
    MutexQueue *q = queues.of(ZoBasePlayerInputPacket::Audio);
    return q ? q->size() : 0;
}

// Every way out without a ready filter leaves *out null, which closeInput accepts.
void ZoPlayerInput::initFilter(AVStream *stream, AVBSFContext **out) {
    *out = nullptr;
    const char *name = stream ? filterFor(stream->codecpar->codec_id) : nullptr;
    const AVBitStreamFilter *f = name ? av_bsf_get_by_name(name) : nullptr;
    if (!f || av_bsf_alloc(f, out) < 0)
        return;
    if (avcodec_parameters_copy((*out)->par_in, stream->codecpar) < 0 || av_bsf_init(*out) < 0)
        av_bsf_free(out);
}

AVCodecContext *ZoPlayerInput::makeContext(AVStream *stream) {
    const AVCodec *dec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
    if (ctx && avcodec_parameters_to_context(ctx, stream->codecpar) < 0)
        avcodec_free_context(&ctx);
    // The stream's parameters carry no time base, so the decoder is told here which unit the
    // packet timestamps use. The context is returned unopened.
    if (ctx)
        ctx->pkt_timebase = stream->time_base;
    return ctx;
}

int ZoPlayerInput::openInput() {
    const QByteArray u = url().toUtf8();
    int r = avformat_open_input(&container, u.constData(), nullptr, nullptr);
    if (r < 0) {
        qDebug("avformat_open_input error = %d\n%s", r, qPrintable(ffmpegErrorText(r)));
        closeInput();
        return r;
    }
    r = avformat_find_stream_info(container, nullptr);
    if (r < 0) {
        closeInput();
        return r;
    }
    // The last stream of a type wins: with two audio tracks, the second one is played.
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        AVStream *st = container->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            videoStream = st;
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audioStream = st;
    }
    av_dump_format(container, 0, u.constData(), 0);
    qDebug("video extradata_size = %d", videoStream ? videoStream->codecpar->extradata_size : 0);
    initFilter(videoStream, &videoFilter);
    initFilter(audioStream, &audioFilter);
    {
        std::lock_guard<std::mutex> lock(codecMutex);
        AVStream *streams[2] = {videoStream, audioStream};
        for (int t = 0; t < 2; ++t) {
            Codec &c = codecs[t];
            if (c.lent)
                c.orphan = true; // an earlier open's, still with the decoder
            else
                dropCodec(c);
            if (c.orphan)
                continue;
            c.context = streams[t] ? makeContext(streams[t]) : nullptr;
            decoders[t] = c.context ? c.context->codec : nullptr;
        }
    }
    // FFmpeg gives the duration in microseconds: 12500000 becomes 12.5. An unknown duration leaves
    // seconds as it was.
    if (container->duration != AV_NOPTS_VALUE && container->duration > 0)
        seconds = container->duration / 1000000.0;
    return 0;
}

void ZoPlayerInput::closeInput() {
    // Runs after a failed open and again from the destructor, so each step must accept an input
    // that is already closed. The stream pointers point into the container and are cleared along
    // with it.
    av_bsf_free(&videoFilter);
    av_bsf_free(&audioFilter);
    videoStream = audioStream = nullptr;
    if (container)
        avformat_close_input(&container);
    seconds = -1.0;
    // A context the decoder still holds is freed when it gives it back.
    std::lock_guard<std::mutex> lock(codecMutex);
    for (Codec &c : codecs) {
        if (c.lent)
            c.orphan = true;
        else
            dropCodec(c);
    }
}

int ZoPlayerInput::seekTo(double s) {
    queues.clear();
    // Stream index -1 makes the timestamp count in microseconds: 2.5 s becomes 2500000.
    const int64_t ts = int64_t(s * 1000000);
    // The key frame at or before the target, so that its pictures follow.
    return avformat_seek_file(container, -1, INT64_MIN, ts, ts, AVSEEK_FLAG_FRAME);
}

void ZoPlayerInput::queuePacket(const AVPacket *pkt) {
    ZoBasePlayerInputPacket *p = nullptr;
    int type = 0;
    if (videoStream && pkt->stream_index == videoStream->index) {
        type = ZoBasePlayerInputPacket::Video;
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        p = new ZoBasePlayerInputPacket(pkt, videoStream->codecpar->codec_id, type,
                                        packetTime(ts, videoStream));
    } else if (audioStream && pkt->stream_index == audioStream->index) {
        // Surplus audio is discarded and counted, since waiting here would also hold back the
        // video packets behind it.
        if (audioQueued() >= kMaxAudioPackets) {
            ++discarded;
            return;
        }
        type = ZoBasePlayerInputPacket::Audio;
        p = new ZoBasePlayerInputPacket(pkt, audioStream->codecpar->codec_id, type,
                                        packetTime(pkt->dts, audioStream));
    } else {
        return;
    }
    // The record holds its own reference: the next read reuses pkt.
    doPacketCallback(p);
    // Pushed last: from here on another thread may pop the record, so it must not be touched
    // again.
    queues.push(type, p);
}

void ZoPlayerInput::recvLoop() {
    qDebug("ZoPlayerInput doRecv()");
    if (openInput() < 0) {
        doEvent(ZoBasePlayerInputOpenFailed);
        return;
    }
    doEvent(ZoBasePlayerInputOpened);
    AVPacket *pkt = av_packet_alloc();
    // A file that yields nothing after a restart would loop without end.
    long long sinceRestart = 1;
    while (pkt && !thread->isStopped()) {
        MutexQueue *vq = queues.of(ZoBasePlayerInputPacket::Video);
        MutexQueue *aq = queues.of(ZoBasePlayerInputPacket::Audio);
        // Only one queue sets the pace, the video queue when there is a video stream. A wait
        // without room returns to the loop condition, so a stop is noticed.
        if (videoStream && vq && !vq->waitForRoom(kVideoBacklog, 10, thread))
            continue;
        // The bound is one below the limit in queuePacket, so an input with only audio is slowed
        // down and loses no packets.
        if (!videoStream && aq && !aq->waitForRoom(kMaxAudioPackets - 1, 10, thread))
            continue;
        if (seekRequested.exchange(false))
            doEvent(seekTo(seekTarget.load()) >= 0 ? ZoBasePlayerInputSeekDone
                                                   : ZoBasePlayerInputSeekFailed);
        const int r = av_read_frame(container, pkt);
        // The end restarts the input from 0 only if a packet was read since the last restart. The
        // count starts at 1, so even an empty file gets one restart; the second end in a row then
        // leaves the loop below.
        if (r == AVERROR_EOF && sinceRestart > 0) {
            sinceRestart = 0;
            seek(0.0);
            continue;
        }
        if (r < 0) {
            qDebug("av_read_frame error = %d\n%s", r, qPrintable(ffmpegErrorText(r)));
            break;
        }
        ++sinceRestart;
        queuePacket(pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Closed before the event, so whoever hears of the end finds the input already closed.
    closeInput();
    doEvent(ZoBasePlayerInputEnded);
    qDebug("Recv Thread Ended");
}

namespace {
// The input is returned with its source set but not started.
ZoBasePlayerInput *makeFilePreviewInput(const QString &source) {
    ZoPlayerInput *input = new ZoPlayerInput;
    input->setUrl(source);
    return input;
}
} // namespace

void zoRegisterFilePreviewInput() {
    ZoOnvifDevice::setPreviewInputFactory(&makeFilePreviewInput);
}

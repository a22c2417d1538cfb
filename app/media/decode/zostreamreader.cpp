/*
 * Opens a media source through FFmpeg, keeps at most one video, one audio and one subtitle stream
 * with their decoder contexts, and hands out packets in the order they are read. Opening runs
 * through openInput, which offers each stream to openStream. Reading then notes the first and last
 * decoding time per stream, which the rebasing and position rely on. A failed open ends in close,
 * which also makes the object ready for another open.
 */
#include "zostreamreader.h"

#include <QDebug>

#include <cstring>

StreamReader::StreamReader() = default;

StreamReader::~StreamReader() {
    close();
}

int StreamReader::open(const char *u, AVDictionary **options) {
    av_freep(&url);
    url = u ? av_strdup(u) : nullptr;
    return openWithFormat(u, nullptr, options);
}

int StreamReader::openWithFormat(const char *u, const AVInputFormat *fmt, AVDictionary **options) {
    // close() frees the url copy that open() just made.
    char *kept = url;
    url = nullptr;
    close();
    url = kept ? kept : (u ? av_strdup(u) : nullptr);
    ffmpegInit();
    // Pairs each ffmpegInit with exactly one release, even when close runs twice or before a first
    // open.
    holdsFFmpeg = true;
    format = avformat_alloc_context();
    const int r = format ? openInput(u, fmt, options) : AVERROR(ENOMEM);
    // Stream analysis can fail after the source is already open, so everything gained so far is
    // released here.
    if (r < 0)
        close();
    return r;
}

int StreamReader::openInput(const char *u, const AVInputFormat *fmt, AVDictionary **options) {
    seconds = 0.0;
    int r = avformat_open_input(&format, u ? u : "", fmt, options);
    if (r < 0) {
        // avformat_open_input frees the context on failure.
        format = nullptr;
        qDebug("avformat_open_input(%s) = %x, %s", u ? u : "", unsigned(r),
               qPrintable(ffmpegErrorText(r)));
        return r;
    }
    // Some formats say too little in their header, so packets are probed before the stream
    // parameters are used.
    r = avformat_find_stream_info(format, nullptr);
    if (r < 0)
        return r;
    av_dump_format(format, -1, u ? u : "", 0);
    // The result is not checked: a stream without a usable decoder must not keep the others from
    // opening.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        openStream(format->streams[i]);
    // The duration comes from video, else audio, else the container. 90000 ticks of 1/30000 make 3
    // seconds, while the container counts microseconds, so 12500000 makes 12.5. If none is known
    // it stays 0.
    const AVStream *timed = video ? video : audio;
    if (timed && timed->duration != AV_NOPTS_VALUE && timed->duration > 0)
        seconds = timed->duration * av_q2d(timed->time_base);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        seconds = format->duration / 1000000.0;
    return 0;
}

// Audio and subtitle decoders are opened right here. Video is left for openVideoDecoder, so
// *opened stays false for it without meaning failure.
AVCodecContext *StreamReader::makeContext(AVStream *stream, bool *opened) {
    *opened = false;
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return nullptr;
    if (avcodec_parameters_to_context(ctx, stream->codecpar) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    // Tells the decoder in which unit the packets' times are counted.
    ctx->pkt_timebase = stream->time_base;
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        *opened = avcodec_open2(ctx, codec, nullptr) >= 0;
    return ctx;
}

// A later stream of the same kind replaces the earlier one and frees its context, so the last one
// found is used.
void StreamReader::keep(AVStream **slot, AVCodecContext **ctxSlot, AVStream *stream,
                        AVCodecContext *ctx) {
    avcodec_free_context(ctxSlot);
    *slot = stream;
    *ctxSlot = ctx;
}

int StreamReader::openStream(AVStream *stream) {
    if (!stream || !stream->codecpar)
        return -1;
    const AVMediaType type = stream->codecpar->codec_type;
    // Data and attachment streams are passed over and count as success.
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
        return 0;
    bool opened = false;
    AVCodecContext *ctx = makeContext(stream, &opened);
    if (!ctx)
        return -1;
    if (type == AVMEDIA_TYPE_VIDEO) {
        // The stream is kept even when its decoder refuses to open.
        openVideoDecoder(stream, ctx);
        keep(&video, &videoCtx, stream, ctx);
        return 0;
    }
    // Unlike video, an audio or subtitle stream is kept only with a working decoder.
    if (!opened) {
        avcodec_free_context(&ctx);
        return -1;
    }
    if (type == AVMEDIA_TYPE_AUDIO)
        keep(&audio, &audioCtx, stream, ctx);
    else
        keep(&subtitle, &subtitleCtx, stream, ctx);
    return 0;
}

int StreamReader::openVideoDecoder(AVStream *, AVCodecContext *ctx) {
    return avcodec_open2(ctx, ctx->codec, nullptr) >= 0 ? 0 : 1;
}

// Can be called at any stage, since the FFmpeg free calls accept null. The stream pointers belong
// to the format context and are cleared because they would dangle once it closes.
int StreamReader::close() {
    avcodec_free_context(&videoCtx);
    avcodec_free_context(&audioCtx);
    avcodec_free_context(&subtitleCtx);
    video = audio = subtitle = nullptr;
    if (format)
        avformat_close_input(&format);
    avformat_free_context(format);
    format = nullptr;
    av_freep(&url);
    firstDts.clear();
    lastDts.clear();
    readAny = false;
    if (holdsFFmpeg) {
        ffmpegRelease();
        holdsFFmpeg = false;
    }
    return 0;
}

int StreamReader::seek(double s, int flags) {
    // With an unknown duration of 0, only a seek to 0 gets through.
    if (s < 0 || s > seconds || !format)
        return -1;
    if (!readAny) {
        // A stream's first decoding time is only known from its first packet;
        // a seek before any read takes its start time instead.
        for (AVStream *st : {video, audio, subtitle})
            if (st && st->start_time != AV_NOPTS_VALUE)
                firstDts.emplace(st->index, st->start_time);
    }
    // Stream -1 means the time is given in microseconds: 2.5 seconds becomes 2500000.
    const int r = av_seek_frame(format, -1, int64_t(s * 1000000), flags);
    if (r >= 0) {
        // Drops what the decoder still holds from the old position, which would otherwise come out
        // after the jump. Only an open decoder can be flushed.
        if (videoCtx && avcodec_is_open(videoCtx))
            avcodec_flush_buffers(videoCtx);
        if (audioCtx && avcodec_is_open(audioCtx))
            avcodec_flush_buffers(audioCtx);
    }
    return r;
}

int StreamReader::readPacket(AVPacket *packet) {
    if (!format || !packet)
        return AVERROR(EINVAL);
    const int r = av_read_frame(format, packet);
    if (r >= 0) {
        readAny = true;
        if (packet->dts != AV_NOPTS_VALUE) {
            // emplace leaves an existing entry alone, so this stays the first time seen, while
            // lastDts is overwritten with each packet.
            firstDts.emplace(packet->stream_index, packet->dts);
            lastDts[packet->stream_index] = packet->dts;
        }
    }
    if (rebase)
        rebaseTimestamps(packet);
    return r;
}

// Shifts a packet's times so that its stream starts near 0. Packets of streams that are not kept,
// or whose start is unknown, are not shifted.
void StreamReader::rebaseTimestamps(AVPacket *p) {
    AVStream *st = nullptr;
    for (AVStream *s : {video, audio, subtitle})
        if (s && s->index == p->stream_index) {
            st = s;
            break;
        }
    if (!st)
        return;
    // Done before the shift, so a presentation time borrowed from the decoding time is moved like
    // a real one.
    if (p->pts == AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE)
        p->pts = p->dts;
    if (st->start_time == AV_NOPTS_VALUE)
        return;
    if (p->pts != AV_NOPTS_VALUE)
        p->pts -= st->start_time;
    if (p->dts != AV_NOPTS_VALUE) {
        auto first = firstDts.find(st->index);
        // Decoding may start earlier than display, so it has its own base. With a start of 9000
        // and a first decoding time of 6000, a packet at 12000 and 9000 ends up at 3000 for both.
        p->dts -= first != firstDts.end() ? first->second : st->start_time;
    }
}

// False for a stream that was not found, so callers need no check of their own.
static bool packetOf(const AVStream *s, const AVPacket *p) {
    return s && p && p->stream_index == s->index;
}

bool StreamReader::isVideoPacket(const AVPacket *p) const {
    return packetOf(video, p);
}

bool StreamReader::isAudioPacket(const AVPacket *p) const {
    return packetOf(audio, p);
}

bool StreamReader::isSubtitlePacket(const AVPacket *p) const {
    return packetOf(subtitle, p);
}

// Gives the decoding time last read from video, or from audio without video, in seconds: 180000 at
// 1/90000 is 2. It was noted before any rebasing, so it is on the file's own clock. It is -1 until
// a packet with a time was read, and a seek changes it only with the next read.
double StreamReader::position() const {
    const AVStream *st = video ? video : audio;
    if (!st)
        return -1.0;
    auto it = lastDts.find(st->index);
    return it == lastDts.end() ? -1.0 : it->second * av_q2d(st->time_base);
}

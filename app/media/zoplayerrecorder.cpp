/*
 * Records a playing stream to a file without encoding it again. The input's packet callback copies
 * video and audio packets into a queue; a recording thread pops them, opens the output at the
 * first key video packet, rebases the times and hands the packets to FFmpeg's muxer. The
 * container, streams and times belong to that thread while it runs, and the queue joins the two
 * sides. Parameters, callback, input and decoder are set before start(). Results reach the owner
 * through the callback, on the recording thread.
 */
#include "zoplayerrecorder.h"

#include "mutexqueue.h"

#include <QDebug>

void ZoPlayerRecoderThread::run() {
    if (owner)
        owner->recordLoop();
    stop();
}

ZoPlayerRecorder::ZoPlayerRecorder(ZoBasePlayerInput *i, ZoBasePlayerDecoder *d)
    : input(i), decoder(d) {
    ffmpegInit();
}

ZoPlayerRecorder::~ZoPlayerRecorder() {
    stop();
    ffmpegRelease();
}

void ZoPlayerRecorder::setParams(const QString &p, const QString &f, double s) {
    filePath = p;
    format = f;
    seconds = s;
}

void ZoPlayerRecorder::setCallback(void *user, ZoBasePlayerCallback cb) {
    callbackUser = user;
    callback = cb;
}

// The loop sets its packet callback on the input when it begins and clears it at the end, so a
// swap in between would leave the callback on the old input.
void ZoPlayerRecorder::setInputDecoder(ZoBasePlayerInput *i, ZoBasePlayerDecoder *d) {
    input = i;
    decoder = d;
}

void ZoPlayerRecorder::doCallback(int code, double a, double b) {
    if (callback)
        callback(callbackUser, code, a, b);
}

// Returns 0 even if the output can't be opened later; that arrives as ZoPlayerRecorderFailed.
// Queue and thread are both assigned before the thread starts because recordLoop() reads them at
// once.
int ZoPlayerRecorder::start() {
    stop();
    queue = new MutexQueue(freeInputPacket);
    thread = new ZoPlayerRecoderThread(this);
    thread->start();
    return 0;
}

// The order matters: the thread is told to stop, wakeAll() gets a waiting loop to notice, join()
// waits until the file is closed, and only then can the queue go. Not for use inside the callback,
// where the thread would wait for itself.
void ZoPlayerRecorder::stop() {
    if (thread) {
        thread->stop();
        queue->wakeAll();
        thread->join();
        delete thread;
        thread = nullptr;
    }
    if (queue) {
        queue->clear();
        delete queue;
        queue = nullptr;
    }
}

bool ZoPlayerRecorder::isRecording() {
    return thread && !thread->isStopped();
}

void ZoPlayerRecorder::onInputPacket(void *user, ZoBasePlayerInputPacket *p) {
    ZoPlayerRecorder *self = static_cast<ZoPlayerRecorder *>(user);
    if (!p || !p->packet ||
        (p->type != ZoBasePlayerInputPacket::Video && p->type != ZoBasePlayerInputPacket::Audio))
        return;
    // The bytes are copied because the packet is written later, on the other thread. Of the
    // packet's other fields only the flags come along; stream index and times are set just before
    // writing.
    AVPacket *copy = av_packet_alloc();
    if (!copy)
        return;
    if (av_new_packet(copy, p->packet->size) < 0) {
        av_packet_free(&copy);
        return;
    }
    if (p->packet->size > 0)
        memcpy(copy->data, p->packet->data, size_t(p->packet->size));
    copy->flags = p->packet->flags;
    ZoBasePlayerInputPacket *record = new ZoBasePlayerInputPacket;
    record->packet = copy;
    record->codecId = p->codecId;
    record->type = p->type;
    record->time = p->time;
    self->queue->push(record);
}

void ZoPlayerRecorder::recordLoop() {
    qDebug("ZoPlayerRecorder doRecord");
    if (input)
        input->setPacketCallback(this, &ZoPlayerRecorder::onInputPacket);
    bool opened = false;
    while (!thread->isStopped()) {
        ZoBasePlayerInputPacket *p = static_cast<ZoBasePlayerInputPacket *>(queue->pop());
        if (!p) {
            queue->waitForData(kZoStageIdleWaitMs, thread);
            continue;
        }
        if (!opened) {
            // The file has to begin with a video packet whose flags are exactly 1, FFmpeg's key
            // flag; whatever comes before it is dropped.
            if (p->type != ZoBasePlayerInputPacket::Video || p->packet->flags != 1) {
                delete p;
                continue;
            }
            if (openOutput(p) < 0) {
                delete p;
                doCallback(ZoPlayerRecorderFailed, 0.0, 0.0);
                closeOutput();
                if (input)
                    input->setPacketCallback(nullptr, nullptr);
                return;
            }
            doCallback(ZoPlayerRecorderOpened, 0.0, 0.0);
        }
        int r = -1;
        if (p->type == ZoBasePlayerInputPacket::Video && videoStream) {
            p->packet->stream_index = videoStream->index;
            r = writeVideo(p);
            doCallback(ZoPlayerRecorderProgress, lastVideoTime - firstVideoTime, -1.0);
        } else if (p->type == ZoBasePlayerInputPacket::Audio && audioStream) {
            p->packet->stream_index = audioStream->index;
            r = writeAudio(p);
        }
        delete p;
        // A failed write reports Failed and then Finished, whereas a failed open reports Failed
        // alone.
        if (r < 0) {
            qDebug("write packet failed = %d break", r);
            doCallback(ZoPlayerRecorderFailed, 0.0, 0.0);
            break;
        }
        opened = true;
    }
    qDebug("input set callback null");
    if (input)
        input->setPacketCallback(nullptr, nullptr);
    qDebug("uninit record");
    closeOutput();
    qDebug("docallback");
    doCallback(ZoPlayerRecorderFinished, 0.0, 0.0);
    qDebug("record thread ended");
}

// Returns how many bytes precede the first key picture, which are the parameter sets a muxer wants
// as extradata. In H.264, a start code at offset 28 followed by 0x65 gives 0x65 & 0x1F = 5, so the
// result is 28; in HEVC, 0x26 gives type 19, within 16 to 23. 0 means none was found or nothing
// comes before it.
int ZoPlayerRecorder::extradataLength(const uint8_t *d, int size, int codecId) {
    if (!d || size <= 5 || (codecId != AV_CODEC_ID_H264 && codecId != AV_CODEC_ID_HEVC))
        return 0;
    for (int i = 0; i <= size - 6; ++i) {
        if (d[i] || d[i + 1] || d[i + 2] || d[i + 3] != 1)
            continue;
        const uint8_t h = d[i + 4];
        if (codecId == AV_CODEC_ID_H264 && (h & 0x1F) == 5)
            return i;
        if (codecId == AV_CODEC_ID_HEVC) {
            const int type = (h & 0x7E) >> 1;
            if (type >= 16 && type <= 23)
                return i;
        }
    }
    return 0;
}

// On -1 the container may be half built; recordLoop() then calls closeOutput() to free it.
int ZoPlayerRecorder::openOutput(ZoBasePlayerInputPacket *first) {
    const QByteArray name = format.toUtf8(), file = filePath.toUtf8();
    if (avformat_alloc_output_context2(&container, nullptr, name.constData(), file.constData()) <
            0 ||
        !container)
        return -1;
    AVCodecContext *v = decoder ? decoder->videoCodecContext() : nullptr;
    AVCodecContext *a = decoder ? decoder->audioCodecContext() : nullptr;
    // Stream parameters come straight from the decoder contexts; nothing is
    // encoded.
    if (v) {
        videoStream = avformat_new_stream(container, nullptr);
        if (!videoStream || avcodec_parameters_from_context(videoStream->codecpar, v) < 0)
            return -1;
        videoStream->codecpar->codec_id = AVCodecID(first->codecId);
        videoStream->codecpar->codec_tag = 0;
        videoStream->time_base = v->time_base.num > 0 ? v->time_base : AVRational{1, 90000};
        // The decoder's extradata is replaced by what the first packet carries. FFmpeg requires
        // zeroed padding behind it, which extradata_size doesn't count.
        av_freep(&videoStream->codecpar->extradata);
        videoStream->codecpar->extradata_size = 0;
        const int n = extradataLength(first->packet->data, first->packet->size, first->codecId);
        if (n > 0) {
            videoStream->codecpar->extradata =
                static_cast<uint8_t *>(av_mallocz(size_t(n) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!videoStream->codecpar->extradata)
                return -1;
            memcpy(videoStream->codecpar->extradata, first->packet->data, size_t(n));
            videoStream->codecpar->extradata_size = n;
        }
    }
    if (a) {
        audioStream = avformat_new_stream(container, nullptr);
        if (!audioStream || avcodec_parameters_from_context(audioStream->codecpar, a) < 0)
            return -1;
        audioStream->codecpar->codec_tag = 0;
        audioStream->time_base = AVRational{1, a->sample_rate > 0 ? a->sample_rate : 8000};
    }
    if (!(container->oformat->flags & AVFMT_NOFILE) &&
        avio_open(&container->pb, file.constData(), AVIO_FLAG_WRITE) < 0) {
        qDebug("avio_open < 0");
        return -1;
    }
    if (avformat_write_header(container, nullptr) < 0) {
        qDebug() << "avformat_write_header, path = " << filePath;
        return -1;
    }
    headerWritten = true;
    lastVideoTime = lastAudioTime = 0.0;
    firstVideoTime = firstAudioTime = -1.0;
    return 0;
}

// headerWritten guards the trailer, which FFmpeg allows only after a header. The trailer is
// written through pb, so it comes before avio_closep().
void ZoPlayerRecorder::closeOutput() {
    if (!container)
        return;
    if (headerWritten && (videoStream || audioStream))
        av_write_trailer(container);
    if (!(container->oformat->flags & AVFMT_NOFILE))
        avio_closep(&container->pb);
    avformat_free_context(container);
    container = nullptr;
    videoStream = audioStream = nullptr;
    headerWritten = false;
}

namespace {
// Rebases one packet's time to the first of its kind; returns the step.
double rebase(AVPacket *p, double t, double &first, double &last, AVRational tb, bool &isFirst) {
    // A negative first means none has been seen yet. With first 12.0, last 12.25, t 12.5 and a
    // time base of 1/90000, pts is 0.5 * 90000 = 45000, the duration 0.25 * 90000 = 22500 and the
    // returned step 0.25.
    isFirst = first < 0.0;
    const double previous = isFirst ? t : last;
    if (isFirst)
        first = t;
    const double d = t - previous;
    last = t;
    const double unit = av_q2d(tb);
    p->pts = p->dts = int64_t((t - first) / unit);
    p->duration = int64_t(d / unit);
    return d;
}
} // namespace

// The stream's time base is read at each write because avformat_write_header() may have changed
// it. The first packet has step 0 and is still written; later ones that don't move forward are
// skipped and count as success.
int ZoPlayerRecorder::writeVideo(ZoBasePlayerInputPacket *p) {
    bool isFirst = false;
    const double d =
        rebase(p->packet, p->time, firstVideoTime, lastVideoTime, videoStream->time_base, isFirst);
    if (d <= 0.0 && !isFirst)
        return 0;
    return av_interleaved_write_frame(container, p->packet);
}

int ZoPlayerRecorder::writeAudio(ZoBasePlayerInputPacket *p) {
    if (!audioStream)
        return 0;
    bool isFirst = false;
    const double d =
        rebase(p->packet, p->time, firstAudioTime, lastAudioTime, audioStream->time_base, isFirst);
    // Unlike video, the first audio packet only sets the base: its step is 0, so it isn't written.
    if (d <= 0.0)
        return 0;
    return av_interleaved_write_frame(container, p->packet);
}

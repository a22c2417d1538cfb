/*
 * Records packets in two halves joined by a queue. The input's callback copies each audio or video
 * packet and pushes it; the recorder thread pops the copies, opens the file at a usable key frame
 * and hands them to the muxer. start creates the queue, then the thread, then installs the
 * callback, and stop takes them down by ending the thread before the queue goes. Events are
 * reported from the recorder thread, so their receiver runs there.
 */
#include "zoplayerrecorder.h"

#include "mutexqueue.h"

#include <QDebug>

void ZoPlayerRecoderThread::run() {
    if (owner)
        owner->recordLoop();
    // recordLoop can end by itself after a failure. Marking the thread stopped here makes
    // isRecording return false then, although the thread object stays until stop() or the next
    // start().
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

void ZoPlayerRecorder::setInputDecoder(ZoBasePlayerInput *i, ZoBasePlayerDecoder *d) {
    input = i;
    decoder = d;
}

void ZoPlayerRecorder::doCallback(int code, double a, double b) {
    if (callback)
        callback(callbackUser, code, a, b);
}

int ZoPlayerRecorder::start() {
    // Ends any earlier recording, so that its thread and queue are not overwritten below. The new
    // queue must exist before the callback is installed, because onInputPacket pushes into it
    // without a check.
    stop();
    queue = new MutexQueue(freeInputPacket);
    thread = new ZoPlayerRecoderThread(this);
    // Tapped before the thread runs: every packet after this call is seen,
    // however late the thread is scheduled. The thread unhooks at its end.
    if (input)
        input->setPacketCallback(this, &ZoPlayerRecorder::onInputPacket);
    thread->start();
    return 0;
}

void ZoPlayerRecorder::stop() {
    if (thread) {
        // The order matters: the flag is set first so that the woken thread sees it, and the join
        // comes before the queue is deleted because recordLoop still pops from it. Packets waiting
        // at this moment are dropped, not written.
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
    AVPacket *copy = av_packet_alloc();
    if (!copy)
        return;
    // The bytes get a buffer of their own, so the queued record does not depend on how long the
    // input keeps its packet.
    if (av_new_packet(copy, p->packet->size) < 0) {
        av_packet_free(&copy);
        return;
    }
    if (p->packet->size > 0)
        memcpy(copy->data, p->packet->data, size_t(p->packet->size));
    // Of the packet's own fields only the flags are carried over. Its time travels in
    // record->time, from which the muxer later works out the time stamps.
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
    bool opened = false;
    while (!thread->isStopped()) {
        ZoBasePlayerInputPacket *p = static_cast<ZoBasePlayerInputPacket *>(queue->pop());
        if (!p) {
            // After the wait the loop tests the stop flag again before it pops, so waking the
            // queue without data is enough to end the thread.
            queue->waitForData(kZoStageIdleWaitMs, thread);
            continue;
        }
        if (!opened) {
            // A file has to begin with a picture that decodes by itself, so everything before the
            // first key frame is dropped, audio included. The flags must equal 1, the key flag and
            // no other.
            if (p->type != ZoBasePlayerInputPacket::Video || p->packet->flags != 1) {
                delete p;
                continue;
            }
            const int o = openOutput(p);
            if (o > 0) { // wait for a key frame the decoder can describe
                delete p;
                continue;
            }
            // This exit reports Failed alone. A write that fails later reports Failed and then
            // Finished, and a stop before any key frame reports Finished without Opened.
            if (o < 0) {
                delete p;
                doCallback(ZoPlayerRecorderFailed, 0.0, 0.0);
                muxer.close();
                if (input)
                    input->setPacketCallback(nullptr, nullptr);
                return;
            }
            // The key packet that opened the file is not used up by that: it goes on below and
            // becomes the first one written.
            opened = true;
            doCallback(ZoPlayerRecorderOpened, 0.0, 0.0);
        }
        // A packet the file has no stream for, or with a repeated or
        // backward time, is skipped; only a failed write ends the file.
        int r = 0;
        if (p->type == ZoBasePlayerInputPacket::Video) {
            r = muxer.writeVideo(p);
            // Reported for each video packet handled, even a skipped one, in which case the
            // seconds may repeat.
            doCallback(ZoPlayerRecorderProgress, muxer.videoSeconds(), -1.0);
        } else if (p->type == ZoBasePlayerInputPacket::Audio) {
            r = muxer.writeAudio(p);
        }
        delete p;
        if (r < 0) {
            qDebug("write packet failed = %d break", r);
            doCallback(ZoPlayerRecorderFailed, 0.0, 0.0);
            break;
        }
    }
    qDebug("input set callback null");
    if (input)
        input->setPacketCallback(nullptr, nullptr);
    qDebug("uninit record");
    muxer.close();
    qDebug("docallback");
    doCallback(ZoPlayerRecorderFinished, 0.0, 0.0);
    qDebug("record thread ended");
}

int ZoPlayerRecorder::extradataLength(const uint8_t *d, int size, int codecId) {
    return ZoRecorderMuxer::extradataLength(d, size, codecId);
}

int ZoPlayerRecorder::openOutput(ZoBasePlayerInputPacket *first) {
    AVCodecParameters *v = avcodec_parameters_alloc();
    AVCodecParameters *a = avcodec_parameters_alloc();
    if (!v || !a) {
        avcodec_parameters_free(&v);
        avcodec_parameters_free(&a);
        return -1;
    }
    // Stays 1 while the decoder has no parameters or a width or height of 0. The caller then drops
    // this key frame and tries again with the next one.
    int r = 1;
    if (decoder && decoder->copyStreamParameters(0, v) >= 0 && v->width > 0 && v->height > 0) {
        // Missing audio parameters do not hold the recording back: the file is opened with video
        // only.
        const bool audio = decoder->copyStreamParameters(1, a) >= 0;
        r = muxer.open(filePath, format, *first, v, audio ? a : nullptr) < 0 ? -1 : 0;
    }
    // The muxer made its own copies of these, so they are freed whether opening worked or not.
    avcodec_parameters_free(&v);
    avcodec_parameters_free(&a);
    return r;
}

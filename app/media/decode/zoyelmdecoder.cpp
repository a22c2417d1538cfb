/*
 * Turns one camera frame into at most one picture or block of samples, through two independent
 * records, one for video and one for audio. Each decode call first opens its record, or reopens it
 * when the camera's codec id changes, then passes the bytes on as one packet and asks for one
 * frame. The result stays in the record's frame until a later decode overwrites it or a reopening
 * frees it.
 */
#include "zoyelmdecoder.h"

#include "zocameracodec.h"
#include "zofrminfo.h"

#include <QDebug>

#include <cstring>

// The packets are allocated once and reused for each frame; close leaves them alone, so a
// reopening needs no new ones.
ZoYELMDecoder::ZoYELMDecoder(QObject *parent) : QObject(parent) {
    ffmpegInit();
    video.packet = av_packet_alloc();
    audio.packet = av_packet_alloc();
}

ZoYELMDecoder::~ZoYELMDecoder() {
    close(video);
    close(audio);
    av_packet_free(&video.packet);
    av_packet_free(&audio.packet);
    ffmpegRelease();
}

int ZoYELMDecoder::codecId(int cameraCodec) {
    // Checked before the cast, which would wrap: 0x10001 would pass as id 1.
    if (cameraCodec < 0 || cameraCodec > 0xFFFF)
        return 0;
    return int(zoCameraCodecToFFmpeg(uint16_t(cameraCodec)));
}

void ZoYELMDecoder::close(Decoder &d) {
    av_frame_free(&d.frame);
    // Freed, not only closed: a codec change makes a new one.
    avcodec_free_context(&d.context);
    d.codec = nullptr;
    d.started = false;
}

int ZoYELMDecoder::open(Decoder &d, int cameraCodec, bool isAudio) {
    close(d);
    // Set before anything can fail, so the same id does not trigger another open with each frame.
    d.cameraCodec = cameraCodec;
    const int id = codecId(cameraCodec);
    if (id == 0)
        return -1;
    d.codec = avcodec_find_decoder(AVCodecID(id));
    d.context = d.codec ? avcodec_alloc_context3(d.codec) : nullptr;
    if (!d.context) {
        close(d);
        return -1;
    }
    if (isAudio)
        zoPrepareCameraAudioContext(d.context);
    const int r = avcodec_open2(d.context, d.codec, nullptr);
    if (r < 0) {
        close(d);
        if (isAudio)
            qDebug("avcodec_open2(audio = %d) failed = %d", id, r);
        else
            qDebug("avcodec_open2(video = %d) failed = %d", id, r);
        return -1;
    }
    d.frame = av_frame_alloc();
    ++d.opens;
    return d.frame ? 0 : -1;
}

int ZoYELMDecoder::decode(Decoder &d, const uint8_t *data, int size, int64_t time, int flags) {
    if (!data || size <= 0 || !d.packet)
        return -1;
    // The caller's bytes lack FFmpeg's zero padding; decode from a copy.
    if (av_new_packet(d.packet, size) < 0)
        return -1;
    memcpy(d.packet->data, data, size_t(size));
    d.packet->pts = d.packet->dts = time;
    d.packet->flags = flags;
    int r = avcodec_send_packet(d.context, d.packet);
    // Released after a failed send too, because the packet is reused; the decoder keeps its own
    // reference to what it accepted.
    av_packet_unref(d.packet);
    if (r >= 0)
        r = avcodec_receive_frame(d.context, d.frame);
    return r;
}

int ZoYELMDecoder::decodeVideo(const zoctrl::AVFrmInfo &info, const uint8_t *data, int size) {
    if (video.cameraCodec < 0 || video.cameraCodec != info.codec) {
        if (open(video, info.codec, false) < 0)
            return -1;
    }
    if (!video.context)
        return -1; // an unknown id stays unknown until the id changes
    // A fresh decoder has no reference pictures, so frames with a zero flags byte are refused
    // until the first flagged one. close resets started, so a codec change waits again.
    if (info.flags == 0 && !video.started)
        return -1;
    video.started = true;
    // Only the key mark: other bits of the camera's byte mean other things
    // to FFmpeg (0x04 is "discard").
    return decode(video, data, size, info.timestamp, info.flags ? AV_PKT_FLAG_KEY : 0);
}

int ZoYELMDecoder::decodeAudio(const zoctrl::AVFrmInfo &info, const uint8_t *data, int size) {
    if (audio.cameraCodec < 0 || audio.cameraCodec != info.codec) {
        if (open(audio, info.codec, true) < 0)
            return -1;
    }
    if (!audio.context)
        return -1;
    // Audio has no such wait: each frame is marked as a key frame.
    return decode(audio, data, size, info.timestamp, AV_PKT_FLAG_KEY);
}

/*
 * Wraps FFmpeg packets and frames in heap records that a queue can hold as untyped pointers. A
 * record owns its own AVPacket or AVFrame, filled either by adding a reference to the source's
 * buffers or by moving the references over, and its destructor drops them. The free functions cast
 * a queue's pointer back to the record type before deleting it.
 */
#include "zoplayerrecords.h"

ZoBasePlayerInputPacket::ZoBasePlayerInputPacket() = default;

ZoBasePlayerInputPacket::ZoBasePlayerInputPacket(const AVPacket *source, int id, int t, double tm)
    : codecId(id), type(t), time(tm) {
    if (!source)
        return;
    packet = av_packet_alloc();
    // A failed reference frees the shell too and sets packet to null, so packet is either null or
    // holds a valid reference.
    if (packet && av_packet_ref(packet, source) < 0)
        av_packet_free(&packet);
}

ZoBasePlayerInputPacket::ZoBasePlayerInputPacket(const AVPacket *source)
    : ZoBasePlayerInputPacket(source, 0, 0, 0.0) {}

ZoBasePlayerInputPacket::~ZoBasePlayerInputPacket() {
    av_packet_free(&packet);
}

ZoBasePlayerDecoderFrame::ZoBasePlayerDecoderFrame() = default;

ZoBasePlayerDecoderFrame::ZoBasePlayerDecoderFrame(const AVFrame *source, double t) : time(t) {
    if (!source)
        return;
    frame = av_frame_alloc();
    if (frame && av_frame_ref(frame, source) < 0)
        av_frame_free(&frame);
}

ZoBasePlayerDecoderFrame *ZoBasePlayerDecoderFrame::take(AVFrame *source, double t) {
    auto *record = new ZoBasePlayerDecoderFrame;
    record->time = t;
    if (source) {
        record->frame = av_frame_alloc();
        // The source ends up empty even when no frame could be allocated, so the caller can reuse
        // it either way.
        if (record->frame)
            av_frame_move_ref(record->frame, source);
        else
            av_frame_unref(source);
    }
    return record;
}

ZoBasePlayerDecoderFrame::~ZoBasePlayerDecoderFrame() {
    if (frame) {
        av_frame_unref(frame);
        av_frame_free(&frame);
    }
}

void freeInputPacket(void *packet) {
    delete static_cast<ZoBasePlayerInputPacket *>(packet);
}

void freeDecoderFrame(void *frame) {
    delete static_cast<ZoBasePlayerDecoderFrame *>(frame);
}

/*
 * Copies one camera frame into a packet record, so the caller may reuse its receive buffer as soon
 * as the call returns. The overload with a frame info only unpacks codec and flags from it.
 */
#include "zopacketmaker.h"

#include "zocameracodec.h"
#include "zofrminfo.h"

#include <cstring>

ZoBasePlayerInputPacket *zoMakeInputPacket(const uint8_t *data, int length, uint16_t cameraCodec,
                                           uint8_t flags, int type, double time) {
    if (!data || length <= 0)
        return nullptr;
    AVPacket *p = av_packet_alloc();
    if (!p)
        return nullptr;
    if (av_new_packet(p, length) < 0) { // zeroes the padding
        av_packet_free(&p);
        return nullptr;
    }
    std::memcpy(p->data, data, size_t(length));
    // The camera's byte only says "key frame"; other packet flag bits mean
    // discard or corrupt to FFmpeg.
    p->flags = flags ? AV_PKT_FLAG_KEY : 0;
    ZoBasePlayerInputPacket *record = new ZoBasePlayerInputPacket;
    record->packet = p;
    record->codecId = zoCameraCodecToFFmpeg(cameraCodec);
    record->type = type;
    // The time travels only in the record; the packet's own pts and dts stay AV_NOPTS_VALUE.
    record->time = time;
    return record;
}

ZoBasePlayerInputPacket *zoMakeInputPacket(const uint8_t *data, int length,
                                           const zoctrl::AVFrmInfo &info, int type, double time) {
    return zoMakeInputPacket(data, length, info.codec, info.flags, type, time);
}

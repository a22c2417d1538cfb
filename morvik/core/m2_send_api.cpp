// The calls a second-generation server's caller sends with: frames, audio,
// meta data and control messages, each into its canal's prebuffer or out at
// once by the congestion mode.
#include "clock.h"
#include "ioctrl_pass.h"
#include "library.h"
#include "log.h"
#include "m2_server.h"
#include "statistics.h"

using namespace morvik;

namespace {

// Both exported control calls end here; the plain one passes a null done. A null data pointer is
// accepted when size is 0, giving a message that carries its type alone. A message refused by one
// of the checks returns before putIoctrl, so done is not called from here.
int sendIoctrl(int canal, uint32_t ioType, const char *data, int size, IoctrlDoneFn done) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, size < 0 || (size > 0 && !data), kRecordInUse))
        return code;
    // The 4 bytes are the type that travels ahead of the data, so the data may be at most
    // kMaxIoCtrlPayload - 4 bytes long. Widening to 64 bits first keeps a size near INT_MAX from
    // overflowing in the addition.
    if (uint64_t(size) + 4 > wire::kMaxIoCtrlPayload)
        return AV_ER_EXCEED_MAX_SIZE;
    if (int code = closeCode(*r))
        return code;
    return putIoctrl(*r, ioType, data, static_cast<uint32_t>(size), done);
}

// Must equal the 16 bytes buildFrameInfo writes, since the info arrays below are sized by it.
constexpr int kFrameInfoSize = 16;

// The checks of the frame and audio calls; 0 when the canal may send.
int canSend(Record &r) {
    if (r.ident.role != kRoleServer || !lib().serverStarted)
        return AV_ER_NOT_SUPPORTED;
    return serverReady(r);
}

// A server clean covering video (video: true) or audio is running.
bool cleaning(const Record &r, bool video) {
    // A cleanTarget of 0 covers video only, 1 covers audio only, and other values cover both. With
    // target 1, for example, the video test is false and the audio test true, so video may still
    // be sent.
    if (!r.m2s.cleanRunning)
        return false;
    const int t = r.m2s.cleanTarget;
    return video ? t != 1 : t != 0;
}

// When false, the frame goes out on the caller's own thread instead of waiting for the send task.
bool prebuffered(const Record &r, int mode) {
    return r.resend && (mode == MORVIK2_CONGESTION_CTRL_AUDIO_FIRST ||
                        mode == MORVIK2_CONGESTION_CTRL_VIDEO_FIRST);
}

} // namespace

extern "C" {

// Refusals come first and are not counted as drops; only a frame that reached a prebuffer or the
// sender is.
MORVIK_API int MORVIK2_SendFrameData(int canal, uint16_t codecId, uint8_t flags, const void *data,
                                     int size) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, !data || size < 1, kRecordInUse))
        return code;
    if (int code = canSend(*r))
        return code;
    if (cleaning(*r, true))
        return AV_ER_CLEANBUF_BUSY;
    // Read once, so the META test and the choice of path agree even if the mode is changed during
    // the call.
    const int mode = r->congestionMode;
    if (mode == MORVIK2_CONGESTION_CTRL_META)
        return AV_ER_NOT_SUPPORTED;
    // A prebuffered frame keeps this stamp: the send task measures its age from it and writes it
    // into the frame info, so it marks the time of this call, not of sending.
    const uint32_t now = nowMs();
    int rc;
    if (prebuffered(*r, mode)) {
        rc = r->videoPre.put(canal, codecId, flags, data, static_cast<std::size_t>(size), now);
    } else {
        uint8_t info[kFrameInfoSize];
        buildFrameInfo(info, codecId, flags, now);
        rc = avSendFrameData(canal, static_cast<const char *>(data), size, info, kFrameInfoSize);
    }
    // AV_ER_DASA_CLEAN_BUFFER is negative, yet the frame went out, so its bytes are no drop. The
    // code is still returned to the caller.
    if (rc < 0 && rc != AV_ER_DASA_CLEAN_BUFFER)
        statAdd(*r, kStVDropByte, static_cast<uint32_t>(size));
    return rc;
}

MORVIK_API int MORVIK2_SendAudioData(int canal, uint16_t codecId, uint8_t flags, const void *data,
                                     int size) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, !data || size < 1, kRecordInUse))
        return code;
    // The frame info counts towards the limit, so the audio itself may be at most kMaxAudioFrame -
    // 16 bytes.
    if (uint64_t(size) + kFrameInfoSize > wire::kMaxAudioFrame)
        return AV_ER_EXCEED_MAX_SIZE;
    if (int code = canSend(*r))
        return code;
    if (cleaning(*r, false))
        return AV_ER_CLEANBUF_BUSY;
    const int mode = r->congestionMode;
    if (mode == MORVIK2_CONGESTION_CTRL_META)
        return AV_ER_NOT_SUPPORTED;
    // Counted before the send, so the bytes of a frame that then fails appear in both the data and
    // the drop counter.
    statAdd(*r, kStADataByte, static_cast<uint32_t>(size));
    statAdd(*r, kStAFrame, 1);
    const uint32_t now = nowMs();
    int rc;
    if (prebuffered(*r, mode)) {
        rc = r->audioPre.put(canal, codecId, flags, data, static_cast<std::size_t>(size), now);
        if (rc < 0)
            MV_LOG("MORVIK2_SendAudioData [%d] SID[%d] avPutPrebufAudio ret[%d]", canal,
                   r->sid.load(), rc);
    } else {
        uint8_t info[kFrameInfoSize];
        buildFrameInfo(info, codecId, flags, now);
        rc = avSendAudioData(canal, static_cast<const char *>(data), size, info, kFrameInfoSize);
        if (rc < 0)
            MV_LOG("MORVIK2_SendAudioData [%d] SID[%d] avSendAudioData ret[%d]", canal,
                   r->sid.load(), rc);
    }
    if (rc < 0)
        statAdd(*r, kStADropByte, static_cast<uint32_t>(size));
    return rc;
}

// Works only in the META mode, the one mode the frame and audio calls refuse. The caller's
// frameInfo goes out as given: no info is built, nothing is prebuffered and no statistics are
// added here.
MORVIK_API int MORVIK2_SendMetaData(int canal, const void *data, int size, const void *frameInfo,
                                    int infoSize) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, !data || size < 1 || infoSize < 0, kRecordInUse))
        return code;
    if (r->congestionMode != MORVIK2_CONGESTION_CTRL_META) {
        MV_LOG("MORVIK2_SendMetaData [%d] SID[%d] err[%d] because not "
               "MORVIK2_CONGESTION_CTRL_META",
               canal, r->sid.load(), AV_ER_NOT_SUPPORTED);
        return AV_ER_NOT_SUPPORTED;
    }
    return avSendFrameData(canal, static_cast<const char *>(data), size, frameInfo, infoSize);
}

MORVIK_API int MORVIK2_SendIOCtrl(int canal, uint32_t ioType, const char *data, int size) {
    return sendIoctrl(canal, ioType, data, size, nullptr);
}

MORVIK_API int MORVIK2_SendIOCtrlWithCallBack(int canal, uint32_t ioType, const char *data,
                                              int size, MORVIK2_IoCtrlDoneFn done) {
    return sendIoctrl(canal, ioType, data, size, done);
}

} // extern "C"

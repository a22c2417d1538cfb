// Server sending: video frames as blocks with the resend store and pacing,
// audio frames through the slots, and the answers to resend requests and
// frame-complete packets.
#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "statistics.h"

#include <algorithm>
#include <cstring>

namespace morvik {
namespace {

// Sends video and audio frames to a logged-in client and handles its resend requests and
// acknowledgements. avSendFrameData numbers a frame, cuts it into blocks, stores them in
// resendQueue when resend is on and writes them with pauses; onVideoRequest sends blocks again
// from that store and onVideoComplete removes the frame. avSendAudioData keeps a frame in an audio
// slot until it is acknowledged or replaced, or hands it to avSendFrameData when audio travels
// with the video. All of them share the Record, and the send calls take the session lock for
// numbering, storing and each write.
constexpr uint64_t kMaxResendBytes = 64ull * 1024 * 1024;

void sendLost(Record &r, uint32_t frame) {
    writePacket(r, wire::encodeFrameLost(wire::kOpVideoDataLost, r.video.videoSerial, frame));
}

// Re-sends one stored block when its last sending is older than the resend
// timeout; false when the walk must end.
bool resendBlock(Record &r, uint32_t frame, uint16_t pos, bool &found) {
    const uint32_t now = nowMs();
    wire::Bytes pkt;
    // The time is stamped before the write, so a block whose write fails also waits out the
    // timeout again. With a timeout of 200, a block last sent at 1000 is skipped at 1200 and sent
    // at 1201.
    found = r.resendQueue.findNode(frame, pos, [&](BlockNode &n) {
        if (msSince(now, n.time) > r.resendTimeout.load()) {
            n.time = now;
            pkt = blockPacket(r, wire::kOpVideoDataResend, n, static_cast<uint16_t>(now));
        }
    });
    // A block that was found but sent too recently leaves the packet empty and the walk goes on; a
    // missing block returns false.
    if (!found || pkt.empty())
        return found;
    // A result of 0 means the block was not taken, so the walk stops as it does on an error.
    if (writePacket(r, pkt) <= 0)
        return false;
    statAdd(r, kStVResendByte, static_cast<uint32_t>(pkt.size()));
    return true;
}

} // namespace

// The send calls run this under the session lock before they take a frame number. A close or
// failure code is returned ahead of the missing login.
int serverReady(Record &r) {
    if (!r.inUse || r.ident.role != kRoleServer)
        return AV_ER_INVALID_ARG;
    if (int code = closeCode(r))
        return code;
    if (int code = flagCode(r))
        return code;
    if (!r.loginAccepted)
        return AV_ER_CLIENT_NOT_LOGGED_IN;
    return 0;
}

// The store keeps blocks without their head, so the head is rebuilt here from the node's fields,
// with the record's current video serial and a new send time.
wire::Bytes blockPacket(const Record &r, uint8_t opCode, const BlockNode &n, uint16_t sendTime) {
    wire::ProtoHead h = wire::makeHead(wire::kTypeTrans, opCode);
    h.frmNo = n.frame;
    h.frmSize = n.second;
    h.pos = n.pos;
    h.frmInfoSize = n.small;
    h.dataSize = static_cast<uint16_t>(n.size());
    h.sendTime16 = sendTime;
    h.nSerialNo = r.video.videoSerial;
    wire::Bytes b(wire::kHeadSize + n.size());
    wire::encodeHead(h, b.data());
    std::copy(n.data.begin(), n.data.end(), b.begin() + wire::kHeadSize);
    return b;
}

int audioOpFor(const Record &r, bool resend) {
    if (r.audioV2InUse)
        return resend ? wire::kOpAudioDataResend2 : wire::kOpAudioData2;
    return resend ? wire::kOpAudioDataResend : wire::kOpAudioData;
}

int resendAudioFrame(Record &r, uint32_t frame) {
    const int slot = r.slots.holding(frame);
    if (slot < 0) {
        // Only in the V2 mode is the client told that the frame is gone.
        if (r.audioV2InUse)
            writePacket(r,
                        wire::encodeFrameLost(wire::kOpAudioDataLost, r.video.audioSerial, frame));
        return kAudioGone;
    }
    AudioSlot &s = r.slots.at(slot);
    // A slot holds the info first and the data after it: with 16 bytes of info, the data starts at
    // byte 16.
    wire::Bytes pkt = wire::encodeAudioFrame(static_cast<uint8_t>(audioOpFor(r, true)), frame,
                                             r.video.audioSerial, s.buffer.data() + s.infoSize,
                                             s.dataSize, s.buffer.data(), s.infoSize);
    const int w = writePacket(r, pkt);
    if (w < 0) {
        MV_LOG("Resend audio data error(%d)", w);
        return w;
    }
    if (w > 0)
        statAdd(r, kStAResendByte, static_cast<uint32_t>(pkt.size()));
    return w;
}

void onVideoRequest(Record &r, const wire::Packet &p) {
    if (r.videoResetPending)
        return;
    const wire::VideoRequest req = wire::decodeVideoRequest(p.payload, p.payloadLen);
    statAdd(r, kStVResendReq, 1);
    MV_VLOG("OPCODE_VIDEO_DATA_REQUEST FrmNo[%u] cnt[%u]", req.frame,
            static_cast<unsigned>(req.positions.size()));
    // With no block left of the frame, the client is told it is lost, so it need not keep asking.
    if (r.resendQueue.frameNodeCount(req.frame) == 0) {
        sendLost(r, req.frame);
        MV_VLOG("_doServHandleVideoRequest avSendVideoDataLost frm[%u]\n", req.frame);
        return;
    }
    if (req.positions.empty()) {
        const uint32_t blocks = r.resendQueue.frameNodeCount(req.frame);
        // Tries positions 0 to blocks + 63, so a gap in the stored positions does not end the
        // walk: 10 blocks give 0 to 73. The 0xFFFF bound keeps the 16-bit position from wrapping.
        for (uint32_t pos = 0; pos < blocks + 64 && pos <= 0xFFFF; ++pos) {
            bool found = false;
            // A position without a block is simply passed over here; only a failed write ends the
            // walk.
            if (!resendBlock(r, req.frame, static_cast<uint16_t>(pos), found) && found)
                return;
        }
        return;
    }
    // Sorted so the blocks leave in order. A position listed twice goes out once, since the first
    // sending has just renewed its time.
    std::vector<uint16_t> positions = req.positions;
    std::sort(positions.begin(), positions.end());
    for (uint16_t pos : positions) {
        bool found = false;
        const bool go = resendBlock(r, req.frame, pos, found);
        // One requested block that is gone makes the frame impossible to complete, so the whole
        // frame is reported lost and the remaining positions are not sent.
        if (!found) {
            MV_VLOG("Can't find block FrmNO[%u] POS[%u] nRequestResendCnt[%u]!!!!!!\n", req.frame,
                    pos, static_cast<unsigned>(positions.size()));
            sendLost(r, req.frame);
            return;
        }
        if (!go)
            return;
    }
}

// Counts the request like onVideoRequest but sends nothing: it is only put in the record's queue
// for later.
void queueVideoRequest(Record &r, const wire::Packet &p) {
    if (r.videoResetPending)
        return;
    const wire::VideoRequest req = wire::decodeVideoRequest(p.payload, p.payloadLen);
    statAdd(r, kStVResendReq, 1);
    MV_VLOG("OPCODE_VIDEO_DATA_REQUEST FrmNo[%u] cnt[%u]", req.frame,
            static_cast<unsigned>(req.positions.size()));
    putVideoRequest(r, req.frame, req.positions);
}

void onBlockBitmap(Record &r, const wire::Packet &p) {
    // A different serial means the frame number belongs to another numbering, and dropping by it
    // could hit the wrong frame.
    if (r.peerVer.load() <= 6 || r.videoResetPending || p.head.nSerialNo != r.video.videoSerial)
        return;
    const wire::BlockBitmap bm = wire::decodeBlockBitmap(p.payload, p.payloadLen);
    // The predicate refers to the local bitmap, so dropByBitmap must not keep it after returning.
    dropByBitmap(r, bm.frame, [&bm](unsigned pos) { return bm.has(pos); });
}

void onVideoComplete(Record &r, const wire::Packet &p) {
    if (r.videoResetPending || p.head.nSerialNo != r.video.videoSerial)
        return;
    if (r.peerVer.load() > 6 && p.head.sendTime16 != 0) {
        // The subtraction is cut to 16 bits to match the send time: a packet stamped at 199900
        // carries 3292, and at 200000 the sample is 100. A send time of 0 gives no sample.
        const uint16_t sample = static_cast<uint16_t>(nowMs() - p.head.sendTime16);
        statAdd(r, kStRtt, sample);
        if (sample > 0)
            adaptVideoResendTimeout(r, sample);
    }
    const wire::FramePair fp = wire::decodeFramePair(p.payload);
    // Answered whether or not the frame is still stored, so a repeated packet gets its answer too.
    writePacket(r, wire::encodeFramePair(wire::kTypeTrans, wire::kOpVideoDataOk,
                                         r.video.videoSerial, 0, fp));
    MV_VLOG("OPCODE_VIDEO_DATA_OK FrmNo[%u]", fp.frame);
    if (r.resendQueue.removeFrame(fp.frame) == 0)
        statAdd(r, kStVAcked, 1);
}

// The first write error ends the list, as the following frames would meet the same session.
void onAudioRequest(Record &r, const wire::Packet &p) {
    for (uint32_t frame : wire::decodeAudioRequest(p.payload, p.payloadLen))
        if (resendAudioFrame(r, frame) < 0)
            return;
}

void onAudioComplete(Record &r, const wire::Packet &p) {
    if (r.audioResetPending || p.head.nSerialNo != r.video.audioSerial)
        return;
    const wire::FramePair fp = wire::decodeFramePair(p.payload);
    writePacket(r, wire::encodeFramePair(wire::kTypeTrans, wire::kOpAudioDataOk,
                                         r.video.audioSerial, 0, fp));
    MV_VLOG("OPCODE_AUDIO_DATA_OK FrmNo[%u]", fp.frame);
    // A repeated acknowledgement finds no slot, so a frame is counted once.
    const int slot = r.slots.holding(fp.frame);
    if (slot >= 0) {
        r.slots.release(slot, kSlotEmpty);
        statAdd(r, kStAAcked, 1);
    }
}

} // namespace morvik

using namespace morvik;

extern "C" {

// Blocks the caller during the pacing pauses. Must be called without the session lock, which would
// otherwise be held through them.
MORVIK_API int avSendFrameData(int avIndex, const char *data, int dataSize, const void *frameInfo,
                               int frameInfoSize) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r,
                            !data || dataSize < 1 || frameInfoSize < 0 || frameInfoSize > 0xFFFF))
        return code;
    if (!lib().serverStarted)
        return AV_ER_NOT_SUPPORTED;
    SessionApi *s = sessionApi();
    const auto *info = static_cast<const uint8_t *>(frameInfo);
    const std::size_t infoLen =
        info && frameInfoSize > 0 ? static_cast<std::size_t>(frameInfoSize) : 0;
    // Added in 64 bits, so a dataSize near the int limit cannot wrap past the check.
    if (uint64_t{static_cast<uint32_t>(dataSize)} + infoLen > wire::kMaxFrameBytes)
        return AV_ER_EXCEED_MAX_SIZE;

    std::vector<wire::Bytes> blocks;
    uint32_t frame = 0;
    bool resend = false;
    uint16_t delay = 0, interval = 0;
    uint32_t bufSize = 0;
    {
        SessionLock lock(*s);
        if (int code = serverReady(*r))
            return code;
        resend = r->resend;
        bufSize = r->video.resendBufSize;
        // Both tests look at the store before the frame is added. With a limit of 1000, a frame of
        // 500 passes while 999 is stored, and a frame of 1000 is refused even when the store is
        // empty.
        if (resend && (r->resendQueue.size() >= r->video.resendBufSize ||
                       static_cast<uint32_t>(dataSize) >= r->video.resendBufSize))
            return AV_ER_EXCEED_MAX_SIZE;
        // Number, blocks and store entries are made under one lock, so two senders cannot mix
        // their frames.
        frame = r->video.nextVideoFrame++;
        blocks = wire::encodeVideoFrame(wire::kOpVideoData, frame, r->video.videoSerial,
                                        reinterpret_cast<const uint8_t *>(data),
                                        static_cast<std::size_t>(dataSize), info, infoLen);
        if (resend) {
            const uint32_t now = nowMs();
            for (const wire::Bytes &b : blocks) {
                NodePtr n = newNode(b.data() + wire::kHeadSize, b.size() - wire::kHeadSize);
                if (!n) {
                    MV_LOG("avPutDataToResendFifo(.), malloc error\n");
                    // Nothing has been written yet and the lock is still held, so the stored part
                    // can be removed and the number given back.
                    r->resendQueue.removeFrame(frame);
                    --r->video.nextVideoFrame;
                    return AV_ER_MEM_INSUFF;
                }
                // The fields are read back from the encoded head so that blockPacket can build the
                // same head for a resend.
                const wire::ProtoHead h = wire::decodeHead(b.data());
                n->frame = frame;
                n->pos = h.pos;
                n->second = h.frmSize;
                n->small = h.frmInfoSize;
                n->time = now;
                r->resendQueue.put(std::move(n));
            }
        }
        delay = std::min<uint16_t>(r->sendDelay.load(), 100);
        interval = r->video.delayInterval;
    }
    // Blocks go out one by one; the session lock is not held while pacing.
    std::size_t written = 0;
    for (wire::Bytes &b : blocks) {
        int w;
        {
            SessionLock lock(*s);
            // The time is written just before sending, because the pauses between blocks would
            // make one taken at encoding too old.
            if (resend)
                wire::putU16(b.data() + 18, static_cast<uint16_t>(nowMs()));
            w = writePacket(*r, b);
            if (w < 0)
                noteSessionFailure(*r, w);
            else if (w > 0)
                statAdd(*r, kStVSendByte, static_cast<uint32_t>(b.size()));
        }
        // With resend on, an error returns at once and the stored blocks keep their number. A
        // result of 0 does not stop the frame: the block stays stored and the client can request
        // it.
        if (w < 0 && resend)
            return w;
        if (w <= 0 && !resend) {
            // Roll back only when nothing of the frame left, so numbers stay unique.
            SessionLock lock(*s);
            // Another sender may have taken a number while the lock was free: frame 7 is given
            // back only if the next number is still 8.
            if (written == 0 && r->video.nextVideoFrame == frame + 1)
                --r->video.nextVideoFrame;
            return w < 0 ? w : AV_ER_SEND_QUEUE_FULL;
        }
        ++written;
        // An interval of 0 pauses after every block. With interval 4 and delay 10, a frame of 10
        // blocks pauses after blocks 4 and 8, 20 ms in all.
        if (delay && (interval == 0 || written % interval == 0))
            sleepMs(delay);
    }
    // The evaluation may call back: no lock is held here.
    const int dasa = statAdd(*r, kStVDataByte, static_cast<uint32_t>(dataSize), bufSize);
    return resend ? dasa : 0;
}

// Sends through the audio slots, or as a video frame when resend is on and the client's version
// allows it. In that case the result is that of avSendFrameData.
MORVIK_API int avSendAudioData(int avIndex, const char *data, int dataSize, const void *frameInfo,
                               int frameInfoSize) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, !data || dataSize <= 0 || frameInfoSize < 0))
        return code;
    const std::size_t infoLen = frameInfo ? static_cast<std::size_t>(frameInfoSize) : 0;
    // The 16-bit sizes passed to the slot below rely on this limit.
    if (static_cast<uint64_t>(dataSize) + infoLen > wire::kMaxAudioFrame)
        return AV_ER_EXCEED_MAX_SIZE;
    if (!lib().serverStarted)
        return AV_ER_NOT_SUPPORTED;
    SessionApi *s = sessionApi();
    bool carried = false;
    {
        SessionLock lock(*s);
        if (int code = serverReady(*r))
            return code;
        carried = r->resend && r->audioWithVideo;
        if (!carried) {
            // In the V2 mode a full set of slots refuses the frame until onAudioComplete releases
            // one; otherwise the oldest slot is reused and its frame can no longer be resent.
            const int slot =
                r->audioV2InUse ? r->slots.reserveEmpty() : r->slots.reserveEmptyOrOldest();
            if (slot < 0) {
                MV_LOG("Send __Audio_Get_Empty_READY_Slot error(avIndex = %d)!!!", avIndex);
                return AV_ER_BUFPARA_MAXSIZE_INSUFF;
            }
            const uint32_t frame = r->audio.serverNextAudioFrame;
            const auto *info = static_cast<const uint8_t *>(frameInfo);
            r->slots.fill(slot, frame, info, static_cast<uint16_t>(infoLen),
                          reinterpret_cast<const uint8_t *>(data), static_cast<uint16_t>(dataSize));
            const wire::Bytes pkt = wire::encodeAudioFrame(
                static_cast<uint8_t>(audioOpFor(*r, false)), frame, r->video.audioSerial,
                reinterpret_cast<const uint8_t *>(data), static_cast<std::size_t>(dataSize), info,
                infoLen);
            const int w = writePacket(*r, pkt);
            if (w < 0) {
                noteSessionFailure(*r, w);
                MV_LOG("__Audio_Send_Slot_Data error(%d)", w);
                return w;
            }
            statAdd(*r, kStASendByte, static_cast<uint32_t>(pkt.size()));
            // The number also advances when the write returned 0; the frame is still in its slot
            // for resendAudioFrame.
            ++r->audio.serverNextAudioFrame;
            return 0;
        }
    }
    // Audio with video: a frame whose info is the magic, the info size, the info.
    std::vector<uint8_t> info(8 + infoLen);
    wire::putU32(info.data(), AV_AUDIO_IN_VIDEO_MAGIC);
    wire::putU32(info.data() + 4, static_cast<uint32_t>(infoLen));
    // infoLen is 0 for a null frameInfo, so nothing is copied from it. An info of 16 bytes makes
    // 24 in all.
    if (infoLen)
        std::memcpy(info.data() + 8, frameInfo, infoLen);
    return avSendFrameData(avIndex, data, dataSize, info.data(), static_cast<int>(info.size()));
}

MORVIK_API int avServSetResendSize(int avIndex, uint32_t sizeKiB) {
    CallScope scope;
    // Only the low 24 bits count, so 0x1000000 becomes 0 and is refused.
    const uint64_t bytes = uint64_t{sizeKiB & 0xFFFFFFu} * 1024;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, bytes == 0))
        return code;
    SessionLock lock(*sessionApi());
    if (!r->inUse)
        return AV_ER_INVALID_ARG;
    // Capped at 64 MiB: 100000 KiB is 102400000 bytes and becomes 67108864. Lowering the limit
    // removes nothing here; avSendFrameData applies it from the next frame.
    r->video.resendBufSize = static_cast<uint32_t>(std::min(bytes, kMaxResendBytes));
    return 0;
}

MORVIK_API int avServGetResendSize(int avIndex, int *bytes) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, !bytes))
        return code;
    if (!r->inUse)
        return AV_ER_INVALID_SID;
    *bytes = static_cast<int>(r->video.resendBufSize);
    return 0;
}

MORVIK_API int avServGetResendFrmCount(int avIndex, int *frames) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, !frames))
        return code;
    if (!r->inUse)
        return AV_ER_INVALID_SID;
    *frames = static_cast<int>(r->resendQueue.frameCount());
    return 0;
}

MORVIK_API float avResendBufUsageRate(int avIndex) {
    return usageRate(avIndex, [](const Record &r) {
        return std::make_pair(r.resendQueue.size(), uint64_t{r.video.resendBufSize});
    });
}

// The new pacing applies from the next frame, since avSendFrameData copies both values before it
// writes.
MORVIK_API int avServSetDelayInterval(int avIndex, uint16_t intervalBlocks, uint16_t delayMs) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r))
        return code;
    SessionLock lock(*sessionApi());
    r->video.delayInterval = intervalBlocks;
    r->sendDelay = std::min<uint16_t>(delayMs, 100);
    return 0;
}

MORVIK_API int avServEnableAudioV2(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r))
        return code;
    if (!lib().serverStarted)
        return AV_ER_NOT_SUPPORTED;
    SessionLock lock(*sessionApi());
    // The login must come first, because onServerLogin sets audioV2Possible from the client's
    // version.
    if (!r->loginAccepted)
        return AV_ER_CLIENT_NOT_LOGGED_IN;
    if (!r->audioV2Possible)
        return AV_ER_PEER_NOT_SUPPORTED;
    r->audioV2InUse = true;
    return 0;
}

} // extern "C"

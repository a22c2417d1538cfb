// Audio on a client: frames into slots in the three modes, and the reader.
#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "statistics.h"

#include <algorithm>
#include <cstring>

namespace morvik {
namespace {

// Sends one request packet for the whole list, under the current audio serial. An empty list sends
// nothing, so requestGaps can pass on whatever missing() returns. The statistic counts frames, not
// packets: a list of three adds 3.
void askAudio(Record &r, uint8_t opCode, const std::vector<uint32_t> &frames) {
    if (frames.empty())
        return;
    writePacket(r, wire::encodeAudioRequest(opCode, r.video.audioSerial, frames));
    statAdd(r, kCtAResendReq, static_cast<uint32_t>(frames.size()));
}

// Every fifth first-time frame: ask for the gaps up to the highest one.
void requestGaps(Record &r, uint8_t opCode) {
    if (++r.audio.audioReceived % 5 != 0)
        return;
    uint32_t start = r.audio.nextAudioFrame;
    if (seqAfter(start, r.audio.highestAudioFrame) && r.audio.highestAudioFrame < start) {
        MV_LOG("Rcv frame index overflow!!! ");
        askAudio(r, opCode, r.slots.missing(start, 0xFFFFFFFFu));
        start = 0;
    }
    askAudio(r, opCode, r.slots.missing(start, r.audio.highestAudioFrame));
}

} // namespace

// Puts one received frame into a slot for avRecvAudioData. Each early return below also skips the
// completion packet at the end, so a v2 frame is confirmed only once it has really been stored.
void onAudioData(Record &r, const wire::Packet &p) {
    const wire::ProtoHead &h = p.head;
    const bool v2 = h.opCode == wire::kOpAudioData2 || h.opCode == wire::kOpAudioDataResend2;
    if (v2) {
        if (!r.audioV2Possible)
            return;
        // From here on avRecvAudioData leaves classic skipping and uses its resend branch, which
        // waits and asks again for a missing frame.
        r.audioV2InUse = true;
    }
    // A frame with another serial belongs to a different numbering, so it is dropped before it can
    // touch the counters or the slots.
    if (h.nSerialNo != r.video.audioSerial) {
        MV_VLOG("protoHead.payload size error (%u)", h.frmSize);
        return;
    }
    const bool resent =
        h.opCode == wire::kOpAudioDataResend || h.opCode == wire::kOpAudioDataResend2;
    statAdd(r, resent ? kCtAResendByte : kCtARecvByte, h.dataSize);
    // A resend for a frame the reader has already passed is useless. Its bytes are counted all the
    // same, as the statistic comes first.
    if (resent && r.audio.haveHighestAudio && seqAfter(r.audio.nextAudioFrame, h.frmNo))
        return;
    // A duplicate of a stored frame must not occupy a second slot.
    if (r.slots.holding(h.frmNo) >= 0)
        return;
    int slot = v2 ? r.slots.reserveEmpty() : r.slots.reserveEmptyOrOldest();
    if (slot < 0 && v2) {
        // With no empty slot, v2 makes room just for the frame the reader is waiting for. If that
        // is 40, then 41 is dropped here, while 40 gets four more slots or, failing that, the slot
        // of the highest frame, the one needed last.
        if (h.frmNo != r.audio.nextAudioFrame)
            return;
        r.slots.grow(r.slots.inUse() + 4);
        slot = r.slots.reserveEmpty();
        if (slot < 0) {
            slot = r.slots.slotOfHighest(r.audio.highestAudioFrame);
            r.slots.release(slot, kSlotForWrite);
        }
    }
    if (slot < 0) {
        MV_VLOG("Rcv __Audio_Get_Empty_READY_Slot error!!! ");
        return;
    }
    // The payload holds the frame info first and the audio data right behind it.
    if (r.slots.fill(slot, h.frmNo, p.payload, h.frmInfoSize, p.payload + h.frmInfoSize,
                     h.dataSize) != 0)
        return;
    // Resends fill old gaps, so they neither move the highest frame nor count towards the next gap
    // request.
    if (h.opCode == wire::kOpAudioData || h.opCode == wire::kOpAudioData2) {
        // The flag is needed because 0 is a valid frame number and cannot mean "none yet".
        if (!r.audio.haveHighestAudio || seqAfter(h.frmNo, r.audio.highestAudioFrame))
            r.audio.highestAudioFrame = h.frmNo;
        r.audio.haveHighestAudio = true;
        requestGaps(r, v2 ? wire::kOpAudioRequest2 : wire::kOpAudioRequest);
    }
    if (v2) {
        const uint32_t now = nowMs();
        writePacket(r,
                    wire::encodeFramePair(wire::kTypeCtrl, wire::kOpAudioComplete,
                                          r.video.audioSerial, 0, wire::FramePair{h.frmNo, now}));
        // Keeps the completion for repeating: avRecvAudioData sends it again until onAudioDataOk
        // removes the frame. Without a node the packet above stays the single attempt.
        NodePtr n = newNode(nullptr, 0);
        if (n) {
            n->frame = h.frmNo;
            n->time = now;
            putComplete(r.audioCompleteQueue, std::move(n));
        }
    }
}

void onAudioDataOk(Record &r, const wire::Packet &p) {
    if (p.head.nSerialNo == r.video.audioSerial)
        r.audioCompleteQueue.removeFrame(wire::getU32(p.payload));
}

// Moves the reader on only if the lost frame is the one it waits for. With 12 next, a loss of 12
// makes it 13, while a loss of 14 changes nothing.
void onAudioDataLost(Record &r, const wire::Packet &p) {
    if (p.head.nSerialNo == r.video.audioSerial &&
        wire::getU32(p.payload) == r.audio.nextAudioFrame)
        ++r.audio.nextAudioFrame;
}

// Stores audio that came on the video path, numbered by the local carriedAudio counter. The
// counter advances on drops too, so a dropped frame leaves a hole in the numbers, which the reader
// steps over.
void storeCarriedAudio(Record &r, const uint8_t *data, std::size_t dataLen, const uint8_t *info,
                       std::size_t infoLen) {
    // Info: magic, u32 size of the audio info, then that info; it must fit.
    const uint32_t inner = wire::getU32(info + 4);
    // infoLen must be at least 8, as the subtraction is unsigned. With infoLen 24, inner may be up
    // to 16.
    if (inner > infoLen - 8 || dataLen > wire::kMaxAudioFrame) {
        MV_LOG("avIndex[%d] audio on the video path with a bad info size, dropped", r.index);
        ++r.video.carriedAudio;
        return;
    }
    int slot = r.slots.reserveEmpty();
    if (slot < 0) {
        r.slots.grow(r.slots.inUse() + 4);
        slot = r.slots.reserveEmpty();
    }
    if (slot < 0) {
        ++r.video.carriedAudio;
        MV_LOG("avRecvFrameData_new(.), Handle No Empty Slot, read audio frame too slow");
        return;
    }
    r.slots.fill(slot, r.video.carriedAudio, info + 8, static_cast<uint16_t>(inner), data,
                 static_cast<uint16_t>(dataLen));
    MV_VLOG("avRecvFrameData_new(.), __Audio_Fill_Slot_Data usrRcvFrmIdx[%u]",
            r.video.carriedAudio);
    ++r.video.carriedAudio;
}

} // namespace morvik

using namespace morvik;

namespace {

int audioChecks(Record &r, const char *name) {
    if (int code = closeCode(r))
        return code;
    if (int code = flagCode(r)) {
        MV_LOG("%s(.),[%d]=%d: _checkAVClientStoped(.)=%d", name, r.index, code, code);
        return code;
    }
    return 0;
}

} // namespace

extern "C" {

// Returns the number of ready slots. When audio travels with video and nobody reads video, it
// first pulls in waiting frames, at most once per 20 ms, so that polling this call alone makes
// progress.
MORVIK_API int avCheckAudioBuf(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r))
        return code;
    SessionLock lock(*sessionApi());
    // The record was looked up before the lock was held, so it may have been closed in the
    // meantime.
    if (!r->inUse)
        return AV_ER_INVALID_ARG;
    if (int code = audioChecks(*r, "avCheckAudioBuf"))
        return code;
    if (r->resend && r->audioWithVideo && !r->audio.videoReadDone &&
        msSince(nowMs(), r->audio.lastScratchRead) >= 20) {
        r->audio.lastScratchRead = nowMs();
        // Done once, by whichever of this call and avRecvAudioData comes first. Here the reset
        // precedes the pull, so it cannot wipe frames just taken.
        if (!r->audio.firstAudioRead) {
            r->audio.firstAudioRead = true;
            r->slots.resetAll();
            r->audio.nextCarriedOut = 0;
        }
        takeCarriedAudio(*r);
    }
    const int n = r->slots.readyCount();
    MV_VLOG("avCheckAudioBuf(.),[%d]=%d: __Audio_Get_Ready_Slot_Number(.)=%d", avIndex, n, n);
    return n;
}

// Sets how many frames of distance classic mode tolerates before it gives up on a gap. Negative
// values are refused as a bad argument; 0 skips a gap as soon as a later frame is ready.
MORVIK_API int avSetAudioLostCondition(int avIndex, int frames) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, frames < 0))
        return code;
    SessionLock lock(*sessionApi());
    r->audio.audioLostCondition = frames;
    return 0;
}

MORVIK_API int avRecvAudioData(int avIndex, char *audioData, int audioDataMaxSize, char *frameInfo,
                               int frameInfoMaxSize, uint32_t *frameIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r,
                            !audioData || audioDataMaxSize <= 0 || !frameIndex ||
                                (!frameInfo && frameInfoMaxSize > 0)))
        return code;
    SessionLock lock(*sessionApi());
    if (!r->inUse)
        return AV_ER_INVALID_ARG;
    if (int code = audioChecks(*r, "avRecvAudioData"))
        return code;
    auto *data = reinterpret_cast<uint8_t *>(audioData);
    auto *info = reinterpret_cast<uint8_t *>(frameInfo);
    const uint32_t now = nowMs();

    if (r->resend && r->audioWithVideo) {
        // Nobody reads video: audio frames on the video path are taken here.
        if (!r->audio.videoReadDone && msSince(now, r->audio.lastScratchRead) >= 10) {
            r->audio.lastScratchRead = now;
            takeCarriedAudio(*r);
        }
        if (!r->audio.firstAudioRead) {
            r->audio.firstAudioRead = true;
            r->slots.resetAll();
            r->audio.nextCarriedOut = 0;
        }
        // The expected number is tried first, then the smallest ready one. If 5 was dropped and 6
        // stored, 6 is delivered and 7 is expected next.
        int slot = r->slots.findReady(r->audio.nextCarriedOut);
        uint32_t frame = r->audio.nextCarriedOut;
        if (slot < 0)
            slot = r->slots.takeSmallest(frame, true);
        if (slot < 0) {
            MV_VLOG("avRecvAudioData(.), __Audio_Scan_Smallest_Slot_Data no data");
            return AV_ER_DATA_NOREADY;
        }
        // The position moves before the copy, so a frame that fails to copy is given up, even when
        // the buffer was too small.
        r->audio.nextCarriedOut = frame + 1;
        int rc = r->slots.retrieve(slot, data, audioDataMaxSize, info, frameInfoMaxSize, nullptr,
                                   AudioSlots::kTake);
        if (rc < 0)
            r->slots.release(slot, kSlotEmpty); // never left taken
        if (rc > 0)
            *frameIndex = frame;
        return rc;
    }

    if (r->resend && r->audioV2InUse && msSince(now, r->audio.lastAudioAckPass) >= 10) {
        r->audio.lastAudioAckPass = now;
        Chain entries;
        // The queue is emptied before anything is put back; doing both in one loop would keep
        // meeting the same entries and not end.
        while (NodePtr n = r->audioCompleteQueue.get())
            entries.push_back(std::move(n));
        for (NodePtr &n : entries) {
            // Repeats a completion left unanswered for longer than the round trip time. With 80
            // ms, one sent at 1000 is due from 1081; entries not yet due keep their old time.
            if (msSince(now, n->time) > r->rtt.load()) {
                writePacket(*r, wire::encodeFramePair(wire::kTypeCtrl, wire::kOpAudioComplete,
                                                      r->video.audioSerial, 0,
                                                      wire::FramePair{n->frame, now}));
                n->time = now;
            }
            r->audioCompleteQueue.put(std::move(n));
        }
    }

    int slot = r->slots.findReady(r->audio.nextAudioFrame);
    if (slot >= 0) {
        r->audio.firstMissSet = false;
        int rc = r->slots.retrieve(slot, data, audioDataMaxSize, info, frameInfoMaxSize, nullptr,
                                   AudioSlots::kTake);
        // The frame number stays put as well, so a retry with a larger buffer gets the same frame.
        if (rc == AV_ER_BUFPARA_MAXSIZE_INSUFF)
            r->slots.release(slot, kSlotReady); // kept for a larger buffer
        if (rc > 0) {
            *frameIndex = r->audio.nextAudioFrame;
            ++r->audio.nextAudioFrame;
        }
        return rc;
    }

    uint32_t smallest = 0;
    const bool any = r->slots.smallestReady(smallest);
    if (r->audioV2InUse) {
        // The first miss starts a timer, and a later call past the wait asks for the frame and
        // clears it, so the following miss starts anew. Without a measured round trip the wait is
        // 30 ms: a miss at 1000 is asked for from 1031.
        const uint32_t wait = r->rtt.load() > 0 ? r->rtt.load() : 30;
        if (r->audio.firstMissSet && msSince(now, r->audio.firstMissTime) > wait) {
            writePacket(*r, wire::encodeAudioRequest(wire::kOpAudioRequest2, r->video.audioSerial,
                                                     {r->audio.nextAudioFrame}));
            r->audio.firstMissSet = false;
        } else if (!r->audio.firstMissSet) {
            r->audio.firstMissSet = true;
            r->audio.firstMissTime = now;
        }
        // 0 tells the caller that later frames are ready behind a gap; AV_ER_DATA_NOREADY means
        // there is nothing to play yet.
        return any && seqAfter(smallest, r->audio.nextAudioFrame) ? 0 : AV_ER_DATA_NOREADY;
    }
    // Classic mode: skip frames that will not come any more.
    const uint32_t m = any ? smallest : 0;
    const uint32_t d = m - r->audio.nextAudioFrame;
    const int32_t cond = r->audio.audioLostCondition;
    // A gap is given up when it is wider than the condition, or when the newest frame is that far
    // past the first ready one. With condition 5, next 10, ready 12 and highest 18, the gap is
    // just 2, but 18 - 12 = 6 exceeds 5, so frames 10 and 11 are skipped.
    if (any && seqAfter(m, r->audio.nextAudioFrame) &&
        (static_cast<int64_t>(d) > cond ||
         (r->audio.haveHighestAudio && r->audio.highestAudioFrame != 0 && m != 0 &&
          static_cast<int32_t>(r->audio.highestAudioFrame - m) > cond))) {
        *frameIndex = m - 1;
        statAdd(*r, kCtADropCnt, d);
        // The whole gap is reported once, with the last lost frame as index; the next call finds
        // frame m ready.
        r->audio.nextAudioFrame = m;
        MV_LOG("avRecvAudioData idx[%d], SID[%d]: AV_ER_LOSED_THIS_FRAME NO[%u] RcvCnt[%u] "
               "SlotCnt[%d]",
               avIndex, r->sid.load(), m, r->audio.audioReceived, r->slots.readyCount());
        return AV_ER_LOSED_THIS_FRAME;
    }
    return AV_ER_DATA_NOREADY;
}

} // extern "C"

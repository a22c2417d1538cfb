// Buffer reset (server) and cleaning (client) by reset serials.
#include "clean_task.h"
#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "m2_server.h"

#include <algorithm>

namespace morvik {
namespace {

// From this peer library version on, clientCleanVideo raises the video serial before asking for a
// clean.
constexpr uint32_t kPeerLibRaisesSerial = 0x02010003;

// Removes frame `first` and those after it: with first 10, frame 9 stays and 10 and 11 go. The
// numbers are gathered first so the queue is not changed while it is being walked.
void removeFramesFrom(BlockFifo &q, uint32_t first) {
    std::vector<uint32_t> frames;
    q.forEachFrame([&](uint32_t f, const Chain &) {
        if (!seqAfter(first, f))
            frames.push_back(f);
        return true;
    });
    for (uint32_t f : frames)
        q.removeFrame(f);
}

} // namespace

// Client side of a server reset. The server repeats its packet until it is acknowledged, so a
// repeat must be harmless: its serial is no longer newer, no received frame is dropped for it, but
// it is acknowledged again in case the first answer was lost.
void onResetBuffer(Record &r, const wire::Packet &p) {
    const wire::ResetBuffer rb = wire::decodeResetBuffer(p.payload);
    MV_LOG("_doClientAVCtrl(.), [%d] RECV OPCODE_AV_RESET_BUFFER nVideoSerial[%u] "
           "nAudioSerial[%u]\n",
           r.index, rb.videoSerial, rb.audioSerial);
    if (rb.target > 2)
        return;
    if (rb.target != 1 && seqAfter(rb.videoSerial, r.video.videoSerial)) {
        removeFramesFrom(r.videoQueue, r.video.expectedFrame);
        removeFramesFrom(r.resendQueue, r.video.expectedFrame);
        std::vector<uint32_t> gone;
        Chain entries;
        // The queue is emptied before anything is put back; returning entries inside this loop
        // would feed it without end. Entries before the expected frame are kept in their order.
        while (NodePtr n = r.completeQueue.get())
            entries.push_back(std::move(n));
        for (NodePtr &n : entries)
            if (seqAfter(r.video.expectedFrame, n->frame))
                r.completeQueue.put(std::move(n));
    }
    if (rb.target != 0 && seqAfter(rb.audioSerial, r.video.audioSerial))
        r.slots.dropAfter(r.audio.nextAudioFrame);
    // The serials move after both drops above, which compare against the old values.
    if (rb.target != 1 && seqAfter(rb.videoSerial, r.video.videoSerial))
        r.video.videoSerial = rb.videoSerial;
    if (rb.target != 0 && seqAfter(rb.audioSerial, r.video.audioSerial))
        r.video.audioSerial = rb.audioSerial;
    MV_LOG("_doClientAVCtrl(.), [%d] SEND OPCODE_AV_RESET_BUFFER_ACK nResetVideoSerialNo[%u] "
           "nResetAudioSerialNo[%u]\n",
           r.index, r.video.videoSerial, r.video.audioSerial);
    r.resendQueue.clear();
    // The answer names the frames this side expects next, and onResetBufferAck makes them the
    // server's next numbers.
    wire::ResetBufferAck ack{rb.target, r.video.videoSerial, r.video.audioSerial,
                             r.video.expectedFrame, r.audio.nextAudioFrame};
    writePacket(r, wire::encodeResetBufferAck(ack));
}

void onResetBufferAck(Record &r, const wire::Packet &p) {
    const wire::ResetBufferAck a = wire::decodeResetBufferAck(p.payload);
    MV_LOG("_doServAVCtrl(.), [%d] RECV OPCODE_AV_RESET_BUFFER_ACK nVideoSerialNo[%u] "
           "nAudioSerialNo[%u]\n",
           r.index, a.videoSerial, a.audioSerial);
    // An answer to an earlier reset is ignored: with the video serial at 8, an acknowledgement
    // carrying 7 changes nothing.
    if ((a.target == 0 && a.videoSerial != r.video.videoSerial) ||
        (a.target == 1 && a.audioSerial != r.video.audioSerial) ||
        (a.target == 2 &&
         (a.videoSerial != r.video.videoSerial || a.audioSerial != r.video.audioSerial)))
        return;
    const bool videoBelow = seqAfter(a.videoSerial, r.video.videoSerial);
    // The flag guards the frame number. If the client expects 120, sending goes on from 120; a
    // second copy of the acknowledgement finds the flag down and cannot set the number back over
    // frames numbered since.
    if (r.videoResetPending) {
        r.video.nextVideoFrame = a.expectedVideoFrame;
        if (videoBelow)
            r.video.videoSerial = a.videoSerial;
        r.videoResetPending = false;
    }
    if (r.audioResetPending) {
        r.audio.serverNextAudioFrame = a.nextAudioFrame;
        if (videoBelow)
            r.video.audioSerial = a.audioSerial;
        r.audioResetPending = false;
    }
    // Wakes avServResetBuffer, which waits on these events; a clean run by serverCheckResetBuffer
    // sees the flags at its next check.
    r.events.notify();
    MV_LOG("_doServAVCtrl(.), [%d] nResetVideoSerialNo[%u] nResetAudioSerialNo[%u]\n", r.index,
           r.video.videoSerial, r.video.audioSerial);
}

// Server side of a clean asked for by the client. The payload is what clientCleanVideo writes: the
// video serial, then the expected frame. Below version 4 numbering restarts at 0; versions 4 and 5
// take the serial; later ones also take the frame number when all 8 bytes are there.
void onResetVideoSend(Record &r, const uint8_t *data, std::size_t len, int ver) {
    if (r.ident.role != kRoleServer || !r.resend)
        return;
    MV_LOG("_doIOTypeInner(.), [%d] IOTYPE_INNER_RESET_VIDEO_SEND pAVPacket->protoHead.ver[%x]\n",
           r.index, static_cast<unsigned>(ver));
    if (ver < 4) {
        r.video.nextVideoFrame = 0;
    } else if (len >= 4) {
        const uint32_t serial = wire::getU32(data);
        // The serial moves forward only, so a repeated or late message cannot bring back an old
        // one.
        if (seqAfter(serial, r.video.videoSerial))
            r.video.videoSerial = serial;
        MV_LOG("_doIOTypeInner(.), [%d] IOTYPE_INNER_RESET_VIDEO_SEND nResetVideoSerialNo[%u]\n",
               r.index, r.video.videoSerial);
        if (ver > 5 && len >= 8)
            r.video.nextVideoFrame = wire::getU32(data + 4);
    }
    // Empties the sending side for both generations of canal, even when the payload was too short
    // to carry a serial.
    r.resendQueue.clear();
    r.m2s.videoResends.clear();
    r.videoPre.clean();
    r.audioPre.clean();
    reportStatus(r, 5, 0);
}

// Both callers hold the session lock. The refusals come before any change, so a failed call needs
// no undoing. After success the caller writes the packet, unchanged on each repeat, and must lower
// the pending flags if it gives up.
int beginServerReset(Record &r, uint32_t target, wire::Bytes &pkt) {
    if (!(r.login.peerCap.caps[0] & AV_CAP_RESET_BUFFER)) {
        MV_LOG("avServResetBuffer(.), not supported by client");
        return AV_ER_NOT_SUPPORTED;
    }
    if (target > 2)
        return AV_ER_INVALID_ARG;
    wire::ResetBuffer rb{target, 0, 0};
    if (target != 1) {
        // The raised serial is what makes the client treat the packet as a new reset and what its
        // answer is matched against.
        ++r.video.videoSerial;
        r.videoResetPending = true;
        r.resendQueue.clear();
        rb.videoSerial = r.video.videoSerial;
    }
    if (target != 0) {
        ++r.video.audioSerial;
        r.audioResetPending = true;
        r.slots.resetAll();
        rb.audioSerial = r.video.audioSerial;
    }
    pkt = wire::encodeResetBuffer(rb);
    return 0;
}

// An exported call on a record in use.
// noWait: the inner message is written once and left to the clean task.
int clientCleanVideo(Record &r, bool noWait) {
    if (r.ident.role != kRoleClient) {
        MV_LOG("avClientCleanVideoBuf [%d] is not client\n", r.index);
        return AV_ER_INVALID_ARG;
    }
    SessionApi *s = sessionApi();
    // Without resend no message goes to the server and the local queue is simply cleared at the
    // end.
    if (r.resend) {
        // The no-wait caller has already set cleanRunning itself, so testing it here would refuse
        // its own clean.
        if (!noWait && r.cleanRunning)
            return AV_ER_CLEANBUF_BUSY;
        uint8_t data[8];
        int rc = 0;
        {
            SessionLock lock(*s);
            SessionInfo info;
            // The version is read only after the check succeeded; a failed check leaves the serial
            // as it is.
            const bool raise =
                s->check(r.sid, &info) >= 0 && info.peerLibraryVersion >= kPeerLibRaisesSerial;
            if (raise)
                ++r.video.videoSerial;
            MV_LOG("avClientCleanVideoBuf [%d] nResetVideoSerialNo[%u]\n", r.index,
                   r.video.videoSerial);
            wire::putU32(data, r.video.videoSerial);
            wire::putU32(data + 4, r.video.expectedFrame);
            r.videoQueue.clear();
            if (raise)
                r.video.readerCalls = 0;
            if (noWait)
                rc = innerSendIOCtrlNoWait(r, data);
        }
        // The blocking form waits for the acknowledgement without holding
        // the session lock.
        if (!noWait)
            rc = innerSendIOCtrl(r.index, data);
        // The lock was free during the wait, so blocks may have arrived since the first clear;
        // videoQueue is therefore cleared again on failure as well as on success.
        SessionLock lock(*s);
        if (rc < 0) {
            MV_LOG("avClientCleanVideoBuf [%d] nResetVideoSerialNo[%u] avSendIOCtrl_inner "
                   "nRet[%d]\n",
                   r.index, r.video.videoSerial, rc);
            r.videoQueue.clear();
            return rc;
        }
        r.resendQueue.clear();
        r.completeQueue.clear();
        r.video.waitFirstBlock = true;
    }
    SessionLock lock(*s);
    r.videoQueue.clear();
    return 0;
}

} // namespace morvik

using namespace morvik;

extern "C" {

MORVIK_API int avClientCleanVideoBuf(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, false, kRecordInUse))
        return code;
    return clientCleanVideo(*r, false);
}

MORVIK_API int avClientCleanVideoBuf_NB(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, false, kRecordInUse))
        return code;
    if (r->resend) {
        // Claims the clean; both failure paths below give it back, while success leaves it set.
        if (r->cleanRunning.exchange(true))
            return AV_ER_CLEANBUF_BUSY;
        MV_LOG("avClientCleanVideoBuf_NB [%d]", avIndex);
        {
            SessionLock lock(*sessionApi());
            // Set before the message is written and the task started, so neither works with times
            // left from an earlier clean.
            r->clean.cleanLastResend = 0;
            r->clean.cleanDeadline = nowMs() + kCleanDeadlineMs;
        }
        const int rc = clientCleanVideo(*r, true);
        if (rc < 0) {
            r->cleanRunning = false;
            return rc;
        }
        if (!startCleanTask(*r)) {
            r->cleanRunning = false;
            return AV_ER_FAIL_CREATE_THREAD;
        }
    }
    SessionLock lock(*sessionApi());
    r->videoQueue.clear();
    return 0;
}

MORVIK_API int avClientCleanAudioBuf(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, false, kRecordInUse))
        return code;
    SessionLock lock(*sessionApi());
    // Touches this side alone; unlike the video clean, it asks nothing of the server.
    r->slots.resetAll();
    return 0;
}

// Video goes first, and if it fails the audio is left as it was.
MORVIK_API int avClientCleanBuf(int avIndex) {
    int rc = avClientCleanVideoBuf(avIndex);
    return rc < 0 ? rc : avClientCleanAudioBuf(avIndex);
}

MORVIK_API int avClientCleanLocalVideoBuf(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, false, kRecordInUse))
        return code;
    SessionLock lock(*sessionApi());
    // Goes frame by frame until dropFrame returns something other than 0, where
    // avClientCleanVideoBuf clears the queue at once.
    while (dropFrame(*r) == 0)
        MV_LOG("avClientCleanVideoBuf %u %u\n", r->video.expectedFrame, r->videoQueue.count());
    return 0;
}

MORVIK_API int avClientCleanLocalBuf(int avIndex) {
    int rc = avClientCleanLocalVideoBuf(avIndex);
    return rc < 0 ? rc : avClientCleanAudioBuf(avIndex);
}

MORVIK_API int avServResetBuffer(int avIndex, uint32_t target, uint32_t timeoutMs) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, false, kRecordInUse))
        return code;
    SessionApi *s = sessionApi();
    wire::Bytes pkt;
    // Remembered because a free raises the generation; a later mismatch tells that the record was
    // given up during the wait.
    const uint32_t gen = r->generation.load();
    {
        SessionLock lock(*s);
        if (int code = beginServerReset(*r, target, pkt))
            return code;
    }
    // An estimate of 0 becomes 100, since the value is a divisor below as well as the length of a
    // wait.
    const uint32_t rtt = r->rtt.load() < 1 ? 100 : r->rtt.load();
    auto pending = [r, target] {
        return (target != 1 && r->videoResetPending) || (target != 0 && r->audioResetPending);
    };
    int code = 0;
    for (uint64_t rounds = 0;; ++rounds) {
        {
            SessionLock lock(*s);
            if (!pending())
                return 0;
            // Time is counted in rounds: 1000 ms at an rtt of 100 allows writes in rounds 0 to 10
            // and times out in round 11. A timeout of 50 still gets one write and one wait. 0 sets
            // no limit.
            if (timeoutMs != 0 && rounds > timeoutMs / rtt) {
                code = AV_ER_TIMEOUT;
            } else if (r->remoteClosed) {
                code = AV_ER_INVALID_SID;
            } else {
                const int w = writePacket(*r, pkt);
                MV_VLOG("avServResetBuffer(.), [%d] SEND OPCODE_AV_RESET_BUFFER "
                        "nResetVideoSerialNo[%u] nResetAudioSerialNo[%u]",
                        avIndex, r->video.videoSerial, r->video.audioSerial);
                code = noteSessionFailure(*r, w);
            }
            if (!code)
                code = waitAbortCode(*r, gen);
            if (code) {
                // With another generation the flags may belong to a new canal, so they are left
                // alone.
                if (r->generation.load() == gen) {
                    if (target != 1)
                        r->videoResetPending = false;
                    if (target != 0)
                        r->audioResetPending = false;
                }
                return code;
            }
        }
        // Waits with the session lock released, and wakes early on an acknowledgement or an abort.
        // The pending flags are atomics, so they can be read here without that lock.
        waitFor(r->events, rtt, [&] { return !pending() || waitAbortCode(*r, gen) != 0; });
    }
}

} // extern "C"

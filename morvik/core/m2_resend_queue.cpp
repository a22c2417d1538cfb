/*
 * Stores a peer's requests for lost video blocks and audio frames, then answers them in later
 * passes that are bounded in time. The put functions only record keys with the time of asking,
 * except that a request for a whole video frame no longer stored is answered at once with a lost
 * notice. The step functions walk the queues in key order and write the packets. An answered entry
 * stays marked as served until it expires, and a new request in that time makes it wait for an
 * answer again.
 */
#include "m2_resend_queue.h"

#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "send_rules.h"
#include "statistics.h"

namespace morvik {
namespace {

constexpr uint32_t kAudioResendAgeMs = 9;
constexpr uint32_t kMaxRequestPositions = 0xFFFF;

// The signed difference survives the clock's wrap: with passEnd 5 and now 0xFFFFFFFE it is -7, so
// the pass goes on. A time equal to passEnd is still inside.
bool pastEnd(uint32_t now, uint32_t passEnd) {
    return static_cast<int32_t>(now - passEnd) > 0;
}

} // namespace

void putVideoRequest(Record &r, uint32_t frame, const std::vector<uint16_t> &positions) {
    const uint32_t now = nowMs();
    // Positions of a stored frame run from 0 without gaps; others could
    // never be served and are not kept (the peer chooses how many it asks).
    const uint32_t blocks = r.resendQueue.frameNodeCount(frame);
    if (!positions.empty()) {
        for (uint16_t pos : positions)
            if (pos < blocks)
                r.m2s.videoResends.request(frame, pos, now);
        return;
    }
    // An empty list asks for the whole frame.
    if (blocks == 0) {
        writePacket(r, wire::encodeFrameLost(wire::kOpVideoDataLost, r.video.videoSerial, frame));
        MV_VLOG("_doServPutVideoRequest avSendVideoDataLost frm[%u]\n", frame);
        return;
    }
    // The counter is wider than a position so that it can step past 0xFFFF and end the loop; a
    // 16-bit one would wrap to 0.
    for (uint32_t pos = 0; pos < blocks && pos <= kMaxRequestPositions; ++pos)
        r.m2s.videoResends.request(frame, static_cast<uint16_t>(pos), now);
}

void putAudioResend(Record &r, const std::vector<uint32_t> &frames) {
    const uint32_t now = nowMs();
    for (uint32_t f : frames)
        r.m2s.audioResends.request(f, now);
}

// A set bit keeps the entry for that position, a clear bit erases it, served or not.
void dropByBitmap(Record &r, uint32_t frame, const std::function<bool(unsigned)> &bitSet) {
    const std::size_t n =
        r.m2s.videoResends.dropUnwanted(frame, [&](uint16_t pos) { return bitSet(pos); });
    if (n)
        MV_VLOG("OPCODE_VIDEO_BLOCK_BITMAP [%d] frmNo[%u] dropped %u queued resends", r.index,
                frame, static_cast<unsigned>(n));
}

int videoResendStep(Record &r, uint32_t passEnd, int maxSent) {
    if (r.videoResetPending)
        return 0;
    const uint32_t timeout = r.resendTimeout.load();
    int sent = 0;
    // The walk holds the queue's lock, which is not recursive, so this callback must not call the
    // queue's own methods.
    r.m2s.videoResends.walk([&](const VideoResendQueue::Key &k, ResendEntry &e) {
        const uint32_t now = nowMs();
        if (pastEnd(now, passEnd) || (maxSent > 0 && sent > maxSent))
            return VideoResendQueue::kStop;
        if (e.served)
            return servedExpired(now, e.time) ? VideoResendQueue::kDrop : VideoResendQueue::kKeep;
        if (!requestRipe(now, e.time, timeout))
            return VideoResendQueue::kKeep;
        wire::Bytes pkt;
        uint32_t lastSent = 0;
        const bool stored = r.resendQueue.findNode(k.first, k.second, [&](BlockNode &n) {
            lastSent = n.time;
            if (blockResendDue(now, n.time, timeout))
                pkt = blockPacket(r, wire::kOpVideoDataResend, n, static_cast<uint16_t>(now));
        });
        if (!stored)
            return VideoResendQueue::kDrop;
        if (pkt.empty()) {
            // Sent recently enough: served as of that sending.
            e.served = true;
            e.time = lastSent;
            return VideoResendQueue::kKeep;
        }
        const int w = writePacket(r, pkt);
        if (w == 0)
            return VideoResendQueue::kStop; // send queue full: the entry stays asked for
        if (w < 0) {
            noteSessionFailure(r, w);
            return VideoResendQueue::kStop;
        }
        // Stamped only after a successful write: a block that met a full send queue keeps its old
        // time and stays due.
        r.resendQueue.findNode(k.first, k.second, [now](BlockNode &n) { n.time = now; });
        statAdd(r, kStVResendByte, static_cast<uint32_t>(pkt.size()));
        e.served = true;
        e.time = now;
        ++sent;
        return VideoResendQueue::kKeep;
    });
    return sent;
}

int audioResendStep(Record &r, uint32_t passEnd) {
    if (r.audioResetPending)
        return 0;
    int sent = 0;
    r.m2s.audioResends.walk([&](uint32_t frame, ResendEntry &e) {
        const uint32_t now = nowMs();
        if (pastEnd(now, passEnd))
            return AudioResendQueue::kStop;
        if (e.served)
            return servedExpired(now, e.time) ? AudioResendQueue::kDrop : AudioResendQueue::kKeep;
        // An entry queued at 100 is still kept at 109 and first sent at 110.
        if (msSince(now, e.time) <= kAudioResendAgeMs)
            return AudioResendQueue::kKeep;
        const int w = resendAudioFrame(r, frame);
        if (w == kAudioGone)
            return AudioResendQueue::kDrop;
        // The entry stays unserved, so a later pass tries it again.
        if (w <= 0) {
            noteSessionFailure(r, w);
            return AudioResendQueue::kStop;
        }
        e.served = true;
        e.time = now;
        ++sent;
        return AudioResendQueue::kKeep;
    });
    return sent;
}

} // namespace morvik

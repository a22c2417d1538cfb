// Video reception on a client: blocks into the frame-ordered queue, resend
// requests and frame-complete acknowledgements, and the two readers.
#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "statistics.h"

#include <algorithm>
#include <cstring>

namespace morvik {
namespace {

constexpr uint32_t kMaxAhead = 2000;
constexpr uint32_t kResendPassMs = 30;
constexpr uint8_t kReaderCallsBeforeAsk = 15;

uint32_t blocksOf(uint32_t frameSize, uint16_t infoSize) {
    return static_cast<uint32_t>(wire::blockCount(frameSize, infoSize));
}

int sendVideoRequest(Record &r, uint32_t frame, const std::vector<uint16_t> &positions,
                     uint32_t now) {
    wire::VideoRequest req;
    req.frame = frame;
    req.time = now;
    req.positions = positions;
    statAdd(r, kCtVResendReq, 1);
    return writePacket(r, wire::encodeVideoRequest(r.video.videoSerial, req));
}

// When a queued request went out: a request's time is its last sending; one
// never sent counts its time-out from its queueing in the resend pass (the
// frame may still be on its way) but never holds back a prompt sending.
struct Stamp {
    uint32_t time = 0; // of the last sending
    bool sent = false;
    uint32_t queuedAt = 0;
};

// Replaces the queued request of a frame; positions empty: the whole frame.
void queueRequest(Record &r, uint32_t frame, const std::vector<uint16_t> &positions,
                  const Stamp &st) {
    r.resendQueue.removeFrame(frame);
    wire::VideoRequest req;
    req.frame = frame;
    req.time = st.time;
    req.positions = positions;
    wire::Bytes payload = wire::videoRequestPayload(req);
    NodePtr n = newNode(payload.data(), payload.size());
    if (!n)
        return;
    n->frame = frame;
    n->pos = static_cast<uint16_t>(positions.size());
    n->time = st.time;
    n->sent = st.sent;
    n->second = st.queuedAt;
    r.resendQueue.put(std::move(n));
}

Stamp stampOf(const BlockNode &n) {
    return Stamp{n.time, n.sent, n.second};
}

// Positions of a queued request (empty for a whole-frame one); false when
// no request is queued.
bool queuedRequest(Record &r, uint32_t frame, std::vector<uint16_t> &positions, Stamp &st) {
    Chain c = r.resendQueue.getFrame(frame);
    if (c.empty())
        return false;
    st = stampOf(*c.front());
    positions = wire::decodeVideoRequest(c.front()->data.data(), c.front()->data.size()).positions;
    for (NodePtr &n : c)
        r.resendQueue.put(std::move(n));
    return true;
}

void setRequestTime(Record &r, uint32_t frame, uint32_t now) {
    Chain c = r.resendQueue.getFrame(frame);
    for (NodePtr &n : c) {
        n->time = now;
        n->sent = true;
        wire::putU32(n->data.data() + 4, now);
        r.resendQueue.put(std::move(n));
    }
}

// Due in the resend pass (16-bit age).
bool passDue(const Stamp &st, uint32_t now, uint32_t timeout) {
    return static_cast<uint16_t>(now - (st.sent ? st.time : st.queuedAt)) >= timeout;
}

void missingRequest(Record &r, uint32_t frame, uint32_t now) {
    std::vector<uint16_t> missing;
    r.videoQueue.getMissingPos(frame, missing);
    queueRequest(r, frame, missing, Stamp{0, false, now});
}

void adaptResendTimeout(Record &r, uint32_t sample) {
    const int64_t t = r.resendTimeout.load();
    int64_t next = 20 + (17 * (t - 20) + 3 * int64_t{sample}) / 20;
    next = std::clamp<int64_t>(next, 10, 6000);
    r.resendTimeout = static_cast<uint32_t>(next);
}

} // namespace

void adaptVideoResendTimeout(Record &r, uint32_t sample) {
    adaptResendTimeout(r, sample);
}

void putComplete(BlockFifo &queue, NodePtr entry) {
    while (queue.count() >= kMaxCompleteEntries)
        queue.get(); // the oldest
    queue.put(std::move(entry));
}

void onVideoBlock(Record &r, const wire::Packet &p) {
    const wire::ProtoHead &h = p.head;
    if (h.nSerialNo != r.video.videoSerial) {
        MV_VLOG("_doClientAVTrans(.), drop packet nResetVideoSerialNo[%u] protoHead.nSerialNo[%u]",
                r.video.videoSerial, h.nSerialNo);
        return;
    }
    const bool resent = h.opCode == wire::kOpVideoDataResend;
    statAdd(r, resent ? kCtVResendByte : kCtVRecvByte, h.dataSize);
    const uint64_t limit = lib().clientBufLimit.load();
    // Resent blocks may pass the limit, but not without bound; those of the
    // frame the reader waits for are always taken, or the stream would stall.
    const bool awaited = resent && h.frmNo == r.video.expectedFrame;
    if (!awaited && r.videoQueue.size() >= (resent ? 2 * limit : limit)) {
        MV_VLOG("_doClientAVTrans(.), AV_ER_EXCEED_MAX_SIZE");
        return;
    }
    if (r.video.waitFirstBlock) {
        r.video.waitFirstBlock = false;
        r.video.expectedFrame = r.video.highestFrame = h.frmNo;
    }
    if (seqAfter(r.video.expectedFrame, h.frmNo) || h.frmNo - r.video.expectedFrame > kMaxAhead)
        return;
    // Every block of a frame must agree with the first one stored.
    const auto info = r.videoQueue.frameInfo(h.frmNo);
    if (r.videoQueue.frameNodeCount(h.frmNo) > 0 &&
        (info.first != h.frmSize || info.second != h.frmInfoSize)) {
        MV_LOG("avIndex[%d] frame %u: block disagrees with the frame's size, dropped", r.index,
               h.frmNo);
        return;
    }
    NodePtr n = newNode(p.payload, p.payloadLen);
    if (!n)
        return;
    n->frame = h.frmNo;
    n->pos = h.pos;
    n->second = h.frmSize;
    n->small = h.frmInfoSize;
    if (r.videoQueue.putUnique(n) == 0) {
        statAdd(r, kCtVDupByte, h.dataSize); // a repeat
        return;
    }
    if (!r.resend)
        return;

    const uint32_t now = nowMs();
    const uint32_t blocks = blocksOf(h.frmSize, h.frmInfoSize);
    if (r.videoQueue.frameNodeCount(h.frmNo) >= blocks) {
        wire::FramePair fp{h.frmNo, now};
        const uint16_t st = r.peerVer.load() > 6 ? h.sendTime16 : 0;
        writePacket(r, wire::encodeFramePair(wire::kTypeCtrl, wire::kOpVideoComplete,
                                             r.video.videoSerial, st, fp));
        r.resendQueue.removeFrame(h.frmNo);
        NodePtr c = newNode(nullptr, 0);
        if (c) {
            c->frame = h.frmNo;
            c->second = now;
            c->time = now;
            putComplete(r.completeQueue, std::move(c));
        }
    }
    if (!seqAfter(h.frmNo, r.video.highestFrame)) {
        std::vector<uint16_t> positions;
        Stamp st;
        if (queuedRequest(r, h.frmNo, positions, st)) {
            if (positions.empty()) {
                std::vector<uint16_t> missing;
                if (r.videoQueue.getMissingPos(h.frmNo, missing) == 1 && !missing.empty())
                    queueRequest(r, h.frmNo, missing, st);
                else
                    r.resendQueue.removeFrame(h.frmNo);
            } else {
                positions.erase(std::remove(positions.begin(), positions.end(), h.pos),
                                positions.end());
                if (positions.empty())
                    r.resendQueue.removeFrame(h.frmNo);
                else
                    queueRequest(r, h.frmNo, positions, st);
            }
        }
        return;
    }
    // A new highest frame: ask for what the frames before it lack.
    for (uint32_t f = r.video.expectedFrame; f != h.frmNo; ++f) {
        r.video.highestFrame = f;
        std::vector<uint16_t> missing;
        if (r.videoQueue.getMissingPos(f, missing) == 0)
            continue;
        std::vector<uint16_t> old;
        Stamp st{0, false, now};
        const bool had = queuedRequest(r, f, old, st);
        if (had && old.size() == missing.size())
            missing = old;
        else
            queueRequest(r, f, missing, st);
        if (!st.sent || msSince(now, st.time) >= r.resendTimeout.load()) {
            sendVideoRequest(r, f, missing, now);
            setRequestTime(r, f, now);
        }
    }
    r.video.highestFrame = h.frmNo;
}

void onVideoDataOk(Record &r, const wire::Packet &p) {
    if (p.head.nSerialNo != r.video.videoSerial)
        return;
    const wire::FramePair fp = wire::decodeFramePair(p.payload);
    r.completeQueue.removeFrame(fp.frame);
    if (r.peerVer.load() >= 7 && fp.clock != 0) {
        const int32_t sample = static_cast<int32_t>(nowMs() - fp.clock);
        statAdd(r, kCtRtt, sample > 0 ? static_cast<uint32_t>(sample) : 0);
        if (sample > 0)
            adaptResendTimeout(r, static_cast<uint32_t>(sample));
    }
}

void onVideoDataLost(Record &r, const wire::Packet &p) {
    if (p.head.nSerialNo != r.video.videoSerial)
        return;
    r.resendQueue.removeFrame(wire::getU32(p.payload));
}

// Sends the due requests and frame-complete entries (at most once per 30 ms
// per channel, from the reader).
void resendPass(Record &r) {
    const uint32_t now = nowMs();
    if (msSince(now, r.video.lastResendPass) <= kResendPassMs)
        return;
    r.video.lastResendPass = now;
    std::vector<uint32_t> stale;
    std::vector<std::pair<uint32_t, wire::Bytes>> due;
    unsigned frames = 0, positions = 0;
    const uint32_t timeout = r.resendTimeout.load();
    r.resendQueue.forEachFrame([&](uint32_t frame, const Chain &chain) {
        if (seqAfter(r.video.expectedFrame, frame)) {
            stale.push_back(frame);
            return true;
        }
        const BlockNode &n = *chain.front();
        if (passDue(stampOf(n), now, timeout))
            due.emplace_back(frame, n.data);
        ++frames;
        positions += n.pos ? n.pos : 1;
        return !(frames >= 6 && positions >= 30);
    });
    for (uint32_t f : stale)
        r.resendQueue.removeFrame(f);
    for (auto &[frame, payload] : due) {
        wire::putU32(payload.data() + 4, now);
        wire::ProtoHead h = wire::makeHead(wire::kTypeCtrl, wire::kOpVideoRequest);
        h.nSerialNo = r.video.videoSerial;
        h.dataSize = static_cast<uint16_t>(payload.size());
        wire::Bytes pkt(wire::kHeadSize + payload.size());
        wire::encodeHead(h, pkt.data());
        std::copy(payload.begin(), payload.end(), pkt.begin() + wire::kHeadSize);
        if (writePacket(r, pkt) <= 0)
            break;
        statAdd(r, kCtVResendReq, 1);
        setRequestTime(r, frame, now);
    }
    // Frame-complete entries whose answer did not come.
    Chain entries;
    while (NodePtr n = r.completeQueue.get())
        entries.push_back(std::move(n));
    bool failed = false;
    for (NodePtr &n : entries) {
        if (!failed && static_cast<uint16_t>(now - n->time) >= timeout &&
            !seqAfter(n->frame, r.video.expectedFrame + 30)) {
            wire::FramePair fp{n->frame, now};
            if (writePacket(r, wire::encodeFramePair(wire::kTypeCtrl, wire::kOpVideoComplete,
                                                     r.video.videoSerial, 0, fp)) <= 0)
                failed = true;
            else
                n->time = now;
        }
        r.completeQueue.put(std::move(n));
    }
}

// The reader has waited long enough for the expected frame: ask for it.
void checkResendRequest(Record &r) {
    if (++r.video.readerCalls < kReaderCallsBeforeAsk)
        return;
    std::vector<uint16_t> positions;
    Stamp st;
    if (queuedRequest(r, r.video.expectedFrame, positions, st)) {
        r.video.readerCalls = 0;
        return;
    }
    // Queued, not sent: a block of a later frame sends it at once, else the
    // resend pass once it has waited a time-out.
    missingRequest(r, r.video.expectedFrame, nowMs());
}

} // namespace morvik

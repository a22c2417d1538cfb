// Control messages on an AV channel, both roles: the blocking send with its
// adaptive resend, the polling receive, and the packet handlers.
#include "clock.h"
#include "handlers.h"
#include "ioctrl_pass.h"
#include "library.h"
#include "log.h"
#include "m2_client.h"
#include "statistics.h"

#include <cstring>
#include <functional>

namespace morvik {
namespace {

constexpr uint32_t kSendStepMs = 20;
constexpr uint32_t kRecvStepMs = 40;
constexpr uint16_t kMaxSendDelayMs = 100;

// Turns the send time echoed in an acknowledgement into the next resend interval. A sample from 1
// ms up to half the round-trip estimate is used as it is, otherwise that half: with an estimate of
// 200, a sample of 60 gives 60, while 150 or 0 gives 100.
void rttSample(Record &r, uint32_t sentAt) {
    // Zero means the acknowledgement carries no send time to measure from.
    if (sentAt == 0)
        return;
    const uint32_t sample = msSince(nowMs(), sentAt);
    int e = rttByMode(r.sid);
    // Falls back to the record's own rtt when the session gives no usable estimate.
    const uint32_t estimate = e >= 1 ? static_cast<uint32_t>(e) : r.rtt.load();
    const uint32_t half = estimate / 2;
    r.ioctrlInterval = sample >= 1 && sample <= half ? sample : half;
}

// Acts on the library's own message types. Both onIoCtrlUser and onIoCtrlInner come here, and they
// acknowledge the message whatever happens, so an unknown or refused type is not sent again.
void onInnerType(Record &r, uint32_t ioType, const uint8_t *data, std::size_t len) {
    switch (ioType) {
    case wire::kInnerSndDataDelay:
        // The client asks the server to pace its blocks; bounded so a peer
        // cannot stall the sender.
        if (r.ident.role == kRoleServer && len >= 2) {
            uint16_t d = wire::getU16(data);
            // A request for 250 ms is cut to 100.
            r.sendDelay = d > kMaxSendDelayMs ? kMaxSendDelayMs : d;
        }
        break;
    case wire::kInnerStatServer:
    case wire::kInnerStatClient: {
        // Statistics rings: a server's ring only reaches a client, a client's
        // only a server, and only whole.
        const bool wanted = ioType == wire::kInnerStatServer ? r.ident.role == kRoleClient
                                                             : r.ident.role == kRoleServer;
        const std::size_t size =
            ioType == wire::kInnerStatServer ? wire::kStatServerBlock : wire::kStatClientBlock;
        // The length is tested before takeStatistics sees the data, so it gets between 12 bytes
        // and one full block.
        if (!wanted || len < 12 || len > size || !takeStatistics(r, ioType, data, len))
            MV_LOG("avIndex[%d] statistics ioType[0x%X] of %d bytes ignored", r.index, ioType,
                   static_cast<int>(len));
        break;
    }
    case wire::kInnerResetVideoSend:
        onResetVideoSend(r, data, len, r.peerVer.load());
        break;
    default:
        break;
    }
}

} // namespace

void onIoCtrlUser(Record &r, const wire::Packet &p, const uint8_t *raw) {
    const uint32_t frm = p.head.frmNo;
    const bool isServer = r.ident.role == kRoleServer;
    // A repeat has a serial that is not newer than the highest taken and skips to the
    // acknowledgement. A server also takes serial 0 out of order, so there the queue is searched
    // for a copy still waiting.
    const bool fresh = (seqAfter(frm, r.recv.highestRecvSeq) || (isServer && frm == 0)) &&
                       r.ioQueue.frameNodeCount(frm) == 0;
    const uint32_t ioType = wire::getU32(p.payload);
    if (fresh) {
        if (ioType < IOTYPE_INNER_LIMIT) {
            onInnerType(r, ioType, p.payload + 4, p.payloadLen - 4);
        } else if (r.ident.role == kRoleClient &&
                   deliverIoctrl(r, ioType, p.payload + 4, static_cast<int>(p.payloadLen - 4))) {
            // a second-generation canal's callback took it instead of the queue
        } else {
            // A message the queue cannot take is not acknowledged, so the
            // sender keeps it and tries again once the reader caught up.
            if (r.ioQueue.size() >= lib().clientBufLimit.load()) {
                MV_LOG("avIndex[%d] control-message queue full, ioType=0x%X deferred", r.index,
                       ioType);
                // Leaves before highestRecvSeq moves, so the sender's next try still counts as
                // fresh.
                return;
            }
            NodePtr node = newNode(p.payload, p.payloadLen);
            if (!node)
                return;
            node->frame = frm;
            node->second = p.head.frmSize;
            node->pos = p.head.pos;
            node->small = p.head.frmInfoSize;
            r.ioQueue.put(std::move(node));
            r.events.notify();
        }
        // Guarded because a serial 0 let in above may lie behind the highest, which must not go
        // backwards.
        if (seqAfter(frm, r.recv.highestRecvSeq))
            r.recv.highestRecvSeq = frm;
        MV_VLOG(isServer ? "_doServAVCtrl(.), ioType=0x%X\n" : "_doClientAVCtrl(.), ioType=0x%X\n",
                ioType);
    }
    if (isServer)
        MV_VLOG("_doServAVCtrl(.),OPCODE_AV_IOCTRL_USER,protoHead.frmNo=%u, "
                "pAVInfo->m_frmNoIOCtrlRcv=%u\n",
                frm, r.recv.highestRecvSeq);
    // Repeats are acknowledged too: the earlier acknowledgement may have been lost, and the sender
    // goes on until it gets one.
    writePacket(r, wire::encodeAckEcho(raw, wire::kOpIoCtrlUserAck));
}

void onIoCtrlUserAck(Record &r, const wire::Packet &p) {
    const uint32_t awaited = r.awaitingSeq.load();
    rttSample(r, p.head.nSerialNo);
    // An acknowledgement of an older message still gives a time sample, but must not end the wait
    // for the current one.
    if (p.head.frmNo == awaited) {
        r.ackedSeq.store(awaited);
        r.events.notify();
    }
}

void onIoCtrlInner(Record &r, const wire::Packet &p, const uint8_t *raw) {
    if (r.ident.role != kRoleServer)
        return;
    const uint8_t frm = static_cast<uint8_t>(p.head.frmNo);
    // Serials are 8 bits wide and compared across the wrap: 3 after 250 is a difference of 9 and
    // counts as newer. A repeat is not acted on again but is still acknowledged below.
    if (frm == 0 || seqAfter8(frm, r.recv.lastInnerRecv)) {
        r.recv.lastInnerRecv = frm;
        onInnerType(r, wire::getU32(p.payload), p.payload + 4, p.payloadLen - 4);
    }
    MV_VLOG("_doServAVCtrl(.),OPCODE_AV_IOCTRL_INNER,protoHead.frmNo=%u, "
            "pAVInfo->m_frmNoIOCtrlRcv=%u\n",
            p.head.frmNo, static_cast<unsigned>(r.recv.lastInnerRecv));
    writePacket(r, wire::encodeAckEcho(raw, wire::kOpIoCtrlInnerAck));
}

void onIoCtrlInnerAck(Record &r, const wire::Packet &p) {
    rttSample(r, p.head.nSerialNo);
    const uint8_t awaited = r.innerAwaiting.load();
    MV_VLOG("_doClientAVCtrl(.), [%d] RECV OPCODE_AV_IOCTRL_INNER_ACK protoHead.frmNo[%u] "
            "nInnerIoCtrlExpectedAckNo[%u]\n",
            r.index, p.head.frmNo, static_cast<unsigned>(awaited));
    if (static_cast<uint8_t>(p.head.frmNo) == awaited) {
        // Set before the notify, so the woken sender finds its condition true.
        r.innerAckedSeq = awaited;
        r.events.notify();
    }
}

namespace {

// Sends a prepared control packet until acknowledged; bytes 20..23 get the
// clock at every (re)sending. A user message also ends on the session flags
// and on avSendIOCtrlExit; an inner one only on a session failure.
int sendUntilAcked(Record &r, wire::Bytes &pkt, uint32_t gen, const std::function<bool()> &acked,
                   bool userMessage) {
    uint32_t lastWrite = 0;
    // Forces the first write; lastWrite cannot show this itself, as 0 is a valid clock value.
    bool first = true;
    for (;;) {
        // Tested ahead of the failure checks, so a message that was acknowledged just before the
        // session broke still counts as delivered.
        if (acked())
            return 0;
        // A session closed under the channel wins over what its writes say.
        if (int code = waitAbortCode(r, gen))
            return code;
        // The interval is read afresh on each pass, because rttSample may change it meanwhile.
        // Passes come about 20 ms apart, so an interval of 50 ms leads to a write at around 60.
        if (first || msSince(nowMs(), lastWrite) >= r.ioctrlInterval.load()) {
            first = false;
            lastWrite = nowMs();
            // The peer echoes these bytes, so the time measured runs from the latest write and not
            // from the first.
            wire::putU32(pkt.data() + 20, lastWrite);
            const int w = writePacket(r, pkt);
            if (int code = noteSessionFailure(r, w))
                return closeCode(r) ? closeCode(r) : code;
        }
        if (userMessage) {
            if (int code = flagCode(r))
                return code;
            // The exchange uses the request up, so one exit ends one send.
            if (r.exitRequested.exchange(false))
                return AV_ER_SENDIOCTRL_EXIT;
        } else if (r.remoteClosed.load()) {
            return AV_ER_INVALID_SID;
        }
        // There is no deadline in this loop: it goes on until the acknowledgement, a failure or,
        // for user messages, an exit. The wait only shortens the pause when one of these comes.
        waitFor(r.events, kSendStepMs, [&] {
            return acked() || (userMessage && (r.exitRequested.load() || flagCode(r) != 0)) ||
                   r.remoteClosed.load() || waitAbortCode(r, gen) != 0;
        });
    }
}

} // namespace

namespace {

// Numbers and encodes the next inner message and sets up the wait for its acknowledgement. The
// acknowledged serial is put one behind, so a value left from 256 messages ago cannot pass for the
// new one; for serial 0 that is 255.
wire::Bytes innerPacket(Record &r, const uint8_t *data8, uint8_t &seq) {
    seq = static_cast<uint8_t>(r.innerSendSeq.load() + 1);
    r.innerSendSeq = seq;
    r.innerAckedSeq = static_cast<uint8_t>(seq - 1);
    r.innerAwaiting = seq;
    return wire::encodeIoCtrl(wire::kOpIoCtrlInner, seq, nowMs(), wire::kInnerResetVideoSend, data8,
                              data8 ? 8 : 0);
}

} // namespace

int innerSendIOCtrlNoWait(Record &r, const uint8_t *data8) {
    uint8_t seq = 0;
    // Kept before it is written and in place of an earlier one, so the clean task re-sends just
    // the newest message.
    r.clean.pendingInner = innerPacket(r, data8, seq);
    return noteSessionFailure(r, writePacket(r, r.clean.pendingInner));
}

int innerSendIOCtrl(int avIndex, const uint8_t *data8) {
    Record *r = recordAt(avIndex);
    if (!r || !r->inUse)
        return AV_ER_INVALID_ARG;
    const uint32_t gen = r->generation.load();
    uint8_t seq = 0;
    wire::Bytes pkt = innerPacket(*r, data8, seq);
    // Passing false means that avSendIOCtrlExit does not end this send.
    int rc = sendUntilAcked(
        *r, pkt, gen, [r, seq] { return r->innerAckedSeq.load() == seq; }, false);
    if (rc == 0)
        MV_LOG("avInnerSendIOCtrl(.ioType=0x%X,), ok", wire::kInnerResetVideoSend);
    return rc;
}

} // namespace morvik

using namespace morvik;

namespace {

// Sends one user message and blocks until it is acknowledged or given up. The record has a single
// awaited serial, so callers must not overlap; avSendIOCtrl ensures this with the busy flag.
int sendUser(Record &r, uint32_t ioType, const void *data, uint32_t dataSize) {
    const uint32_t gen = r.generation.load();
    const uint32_t seq = r.sendSeq.load() + 1;
    r.sendSeq = seq;
    // A null data pointer sends the type alone, whatever dataSize says.
    wire::Bytes pkt =
        wire::encodeIoCtrl(wire::kOpIoCtrlUser, seq, nowMs(), ioType, data, data ? dataSize : 0);
    // Both serials are in place before the first write, so even the quickest acknowledgement finds
    // what it is compared with.
    r.ackedSeq = seq - 1;
    r.awaitingSeq = seq;
    int rc = sendUntilAcked(
        r, pkt, gen, [&r, seq] { return r.ackedSeq.load() == seq; }, true);
    if (rc == 0)
        MV_VLOG("avSendIOCtrl(.ioType=0x%X,), ok", ioType);
    return rc;
}

} // namespace

extern "C" {

MORVIK_API int avSendIOCtrl(int avIndex, uint32_t ioType, const void *data, uint32_t dataSize) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r))
        return code;
    // Summed in 64 bits, as a dataSize near the 32-bit limit would wrap to a small number and
    // pass. The 4 bytes are the message type ahead of the data.
    if (uint64_t{dataSize} + 4 > wire::kMaxIoCtrlPayload)
        return AV_ER_EXCEED_MAX_SIZE;
    if (!r->inUse)
        return AV_ER_INVALID_ARG;
    // A canal whose task re-sends control messages must not block here: the
    // task itself may be the caller.
    if (r->ioctrlByPass)
        return sendIoctrlKept(*r, ioType, data, dataSize);
    const uint32_t gen = r->generation.load();
    // A second sender is turned away at once and does not queue behind the first.
    if (r->busy.exchange(true))
        return AV_ER_SENDIOCTRL_BUSY;
    int rc = closeCode(*r);
    if (rc == 0) {
        // An exit asked for while no send was pending is not for this one.
        r->exitRequested = false;
        rc = sendUser(*r, ioType, data, dataSize);
    }
    // If the record changed hands during the send, busy belongs to its new user and must stay.
    if (r->generation.load() == gen)
        r->busy = false;
    return rc;
}

MORVIK_API int avRecvIOCtrl(int avIndex, uint32_t *ioType, void *buffer, int bufferSize,
                            uint32_t timeoutMs) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r, !ioType && !buffer))
        return code;
    if (int code = closeCode(*r))
        return code;
    if (!r->inUse)
        return AV_ER_INVALID_ARG;
    const uint32_t gen = r->generation.load();
    SessionApi *s = sessionApi();
    const uint32_t start = nowMs();
    // Rounded down to whole steps: 100 ms gives a limit of 80, and the wait below then runs to 80
    // + 40 = 120 ms.
    const uint32_t limit = timeoutMs / kRecvStepMs * kRecvStepMs;
    NodePtr msg;
    // The queue is looked at before the tests in the loop, so a message already there is delivered
    // without asking for the session's status.
    while (!(msg = r->ioQueue.get())) {
        if (int code = waitAbortCode(*r, gen))
            return code;
        // The live status is asked as well as the flags, so a failure that no callback has noted
        // yet is seen.
        const int st = s->checkStatus(r->sid);
        if (r->remoteClosed.load() || st == kSessClosedByRemote)
            return AV_ER_SESSION_CLOSE_BY_REMOTE;
        if (r->remoteTimeout.load() || st == kSessRemoteTimeout)
            return AV_ER_REMOTE_TIMEOUT_DISCONNECT;
        if (r->invalidSid.load() || st == kSessInvalidSid)
            return AV_ER_INVALID_SID;
        // Placed after the failure tests, so a caller that polls with 0 still learns that the
        // session has ended.
        if (timeoutMs == 0)
            return AV_ER_DATA_NOREADY;
        const uint32_t waited = msSince(nowMs(), start);
        if (waited > limit)
            return AV_ER_TIMEOUT;
        // One wait for the rest of the time-out (the last of the 40 ms steps
        // included): a message, a session failure or an exit wakes it.
        waitFor(r->events, limit + kRecvStepMs - waited, [&] {
            return r->ioQueue.count() > 0 || flagCode(*r) != 0 || waitAbortCode(*r, gen) != 0;
        });
    }
    // The record may have been freed and reused during the wait; the message would then belong to
    // another canal.
    if (r->generation.load() != gen)
        return AV_ER_SESSION_CLOSE_BY_REMOTE;
    // The first 4 bytes of a stored message hold its type and do not count as data.
    const std::size_t dataLen = msg->size() - 4;
    if (bufferSize < 0 || dataLen > static_cast<std::size_t>(bufferSize))
        return AV_ER_BUFPARA_MAXSIZE_INSUFF;
    if (ioType)
        *ioType = wire::getU32(msg->data.data());
    // Without a buffer the call returns 0 even if the message had data; the type is still given.
    if (buffer && dataLen > 0) {
        std::memcpy(buffer, msg->data.data() + 4, dataLen);
        return static_cast<int>(dataLen);
    }
    return 0;
}

MORVIK_API int avSendIOCtrlExit(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r))
        return code;
    // Set before the notify, so the waiting send sees it when it wakes. With no send pending, the
    // next avSendIOCtrl clears it.
    r->exitRequested = true;
    r->events.notify();
    return 0;
}

} // extern "C"

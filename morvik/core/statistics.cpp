/*
 * Counts a record's traffic into its two rings and exchanges them with the peer as byte blocks.
 * statAdd picks the ring by kind, brings it up to the current time, then adds the value to the
 * current slot. statisticsDue encodes the ring of the record's own role once per period,
 * takeStatistics writes a received block into the ring its ioType names, and the exported calls
 * copy either ring out. Ring access here is guarded by stats.mtx, which is released before
 * dasaEvaluate runs.
 */
#include "statistics.h"

#include "clock.h"
#include "library.h"
#include "log.h"

#include <cstring>

namespace morvik {
namespace {

// Round trips: the smallest and largest sample of the slot, both taking the
// first.
template <typename Ring, typename Slot> void keepRange(Ring &ring, Slot &s, uint32_t v) {
    // The slot keeps 16 bits, so a sample of 70000 is stored as 65535 instead of wrapping to 4464.
    const uint16_t ms = static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
    // A fresh slot holds 0 in both fields, and without the flag the minimum would stay 0. Samples
    // 40 then 25 give 40/40, then 25/40.
    if (!ring.rttSet || ms < s.rttMin)
        s.rttMin = ms;
    if (!ring.rttSet || ms > s.rttMax)
        s.rttMax = ms;
    ring.rttSet = true;
}

void addServer(Ring<ServerSlot> &ring, StatKind kind, uint32_t v) {
    ServerSlot &s = ring.slots[ring.index];
    switch (kind) {
    case kStVDataByte:
        // One add is one frame: a frame's bytes split over two calls would count as two frames.
        s.vData += v;
        ++s.vFps;
        break;
    case kStVSendByte:
        s.vSend += v;
        break;
    case kStVDropByte:
        s.vDrop += v;
        break;
    case kStVResendByte:
        s.vResend += v;
        break;
    case kStADataByte:
        s.aData += v;
        break;
    case kStASendByte:
        s.aSend += v;
        break;
    case kStADropByte:
        s.aDrop += v;
        break;
    case kStAResendByte:
        s.aResend += v;
        break;
    case kStAFrame:
        s.aFps = static_cast<uint16_t>(s.aFps + v);
        break;
    case kStVResendReq:
        s.vResendReq += v;
        break;
    case kStVAcked:
        s.vAcked = static_cast<uint16_t>(s.vAcked + v);
        break;
    case kStAAcked:
        s.aAcked = static_cast<uint16_t>(s.aAcked + v);
        break;
    case kStRtt:
        keepRange(ring, s, v);
        break;
    default:
        break;
    }
}

// Video bytes count no frame in this ring; frames arrive separately as kCtVFrame.
void addClient(Ring<ClientSlot> &ring, StatKind kind, uint32_t v) {
    ClientSlot &s = ring.slots[ring.index];
    switch (kind) {
    case kCtVRecvByte:
        s.vRecv += v;
        break;
    case kCtVUserByte:
        s.vUser += v;
        break;
    case kCtVDropByte:
        s.vDrop += v;
        break;
    case kCtVResendByte:
        s.vResend += v;
        break;
    case kCtVResendReq:
        s.vResendReq += v;
        break;
    case kCtARecvByte:
        s.aRecv += v;
        break;
    case kCtAUserByte:
        s.aUser += v;
        break;
    case kCtADropCnt:
        s.aDropCnt += v;
        break;
    case kCtAResendByte:
        s.aResend += v;
        break;
    case kCtAResendReq:
        s.aResendReq += v;
        break;
    case kCtVFrame:
        s.vFps = static_cast<uint16_t>(s.vFps + v);
        break;
    case kCtAFrame:
        s.aFps = static_cast<uint16_t>(s.aFps + v);
        break;
    case kCtVDupByte:
        s.vDup += v;
        break;
    case kCtRtt:
        keepRange(ring, s, v);
        break;
    default:
        break;
    }
}

} // namespace

int statAdd(Record &r, StatKind kind, uint32_t v, uint32_t resendBufSize) {
    const uint32_t now = nowMs();
    bool evaluate = false;
    {
        std::lock_guard<std::mutex> g(r.stats.mtx);
        // StatKind lists the server kinds first, so this one comparison picks the ring; a new
        // server kind must be placed before kCtVRecvByte.
        if (kind < kCtVRecvByte) {
            const uint32_t fill =
                static_cast<uint32_t>(std::min<uint64_t>(r.resendQueue.size(), 0xFFFFFFFFu));
            // The move is remembered because an audio or acknowledgement add may be the one that
            // closes the slot, while the evaluation waits for the next video data add.
            if (advanceServer(r.stats.server, now, fill))
                r.stats.movedSinceData = true;
            addServer(r.stats.server, kind, v);
            if (kind == kStVDataByte) {
                evaluate = r.stats.movedSinceData && r.adaptive.dasaOn && r.resend;
                r.stats.movedSinceData = false;
            }
        } else {
            Ring<ClientSlot> &ring = r.stats.client;
            // While the peer's ver is 4 or lower the slot is begun once and then not advanced, so
            // counts pile up in it instead of being split by second.
            if (ring.slots[ring.index].timeStamp == 0 || r.peerVer.load() > 4)
                advanceClient(ring, now);
            addClient(ring, kind, v);
        }
    }
    return evaluate ? dasaEvaluate(r, resendBufSize) : 0;
}

bool statisticsDue(Record &r, uint32_t now, uint32_t &ioType, std::vector<uint8_t> &block) {
    if (r.peerVer.load() <= 4)
        return false;
    std::lock_guard<std::mutex> g(r.stats.mtx);
    if (r.stats.lastExchange == 0) {
        // 0 means the period has not started, so a clock reading of 0 is stored as 1.
        r.stats.lastExchange = now ? now : 1;
        return false;
    }
    if (msSince(now, r.stats.lastExchange) < kStatExchangeMs)
        return false;
    // The period restarts before the caller sends the block, so a failed send is followed by a
    // full period's wait.
    r.stats.lastExchange = now ? now : 1;
    const bool server = r.ident.role == kRoleServer;
    ioType = server ? wire::kInnerStatServer : wire::kInnerStatClient;
    block = server ? encodeServerRing(r.stats.server) : encodeClientRing(r.stats.client);
    MV_LOG("avIndex[%d] statistics %s block, slot[%u]", r.index, server ? "server" : "client",
           static_cast<unsigned>(server ? r.stats.server.index : r.stats.client.index));
    return true;
}

uint32_t statisticsDueIn(Record &r, uint32_t now, uint32_t cap) {
    if (r.peerVer.load() <= 4)
        return cap;
    std::lock_guard<std::mutex> g(r.stats.mtx);
    // Returning 0 makes the caller run statisticsDue at once, which starts the period.
    if (r.stats.lastExchange == 0)
        return 0;
    const uint32_t since = msSince(now, r.stats.lastExchange);
    // With cap 2000, 3000 ms elapsed gives 2000 and 9500 ms gives 500. The first test keeps the
    // subtraction from going below zero.
    return since >= kStatExchangeMs ? 0 : std::min(cap, kStatExchangeMs - since);
}

bool takeStatistics(Record &r, uint32_t ioType, const uint8_t *data, std::size_t len) {
    std::lock_guard<std::mutex> g(r.stats.mtx);
    return ioType == wire::kInnerStatServer ? takeServerRing(r.stats.server, data, len)
                                            : takeClientRing(r.stats.client, data, len);
}

} // namespace morvik

using namespace morvik;

namespace {

int readOut(int avCanal, void *out, bool server) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avCanal, r))
        return code;
    if (!out)
        return AV_ER_INVALID_ARG;
    std::lock_guard<std::mutex> g(r->stats.mtx);
    const std::vector<uint8_t> block =
        server ? encodeServerRing(r->stats.server) : encodeClientRing(r->stats.client);
    // No size is passed in, so out must have room for the whole block: 12 + 10 * 60 = 612 bytes
    // for the server ring, 12 + 10 * 64 = 652 for the client ring.
    std::memcpy(out, block.data(), block.size());
    return 0;
}

} // namespace

extern "C" {

MORVIK_API int MORVIK2_GetStatisticalData(int avCanal, void *out) {
    return readOut(avCanal, out, true);
}

// A null pointer is refused here as well as in the server form.
MORVIK_API int MORVIK2_GetStatisticalClientData(int avCanal, void *out) {
    return readOut(avCanal, out, false);
}

} // extern "C"

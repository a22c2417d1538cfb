// Per-second traffic counters of a channel: two rings of ten one-second
// slots, the server ring (what a server was given, sent, dropped, resent)
// and the client ring (what a client received, handed out, dropped and
// asked for again). A record counts into the ring of its role and keeps the
// peer's copy of the other ring, received every 10 s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace morvik {

constexpr int kStatSlots = 10;
constexpr uint32_t kStatVersion = 3;
constexpr uint32_t kStatServerRecord = 60;
constexpr uint32_t kStatClientRecord = 64;
constexpr std::size_t kStatHeader = 12;
constexpr uint32_t kStatExchangeMs = 10000;

enum StatKind : int {
    // server ring
    kStVDataByte,
    kStVSendByte,
    kStVDropByte,
    kStVResendByte,
    kStADataByte,
    kStASendByte,
    kStADropByte,
    kStAResendByte,
    kStAFrame,
    kStVResendReq,
    kStVAcked,
    kStAAcked,
    kStRtt, // minimum and maximum
    // client ring
    kCtVRecvByte,
    kCtVUserByte,
    kCtVDropByte,
    kCtVResendByte,
    kCtVResendReq,
    kCtARecvByte,
    kCtAUserByte,
    kCtADropCnt,
    kCtAResendByte,
    kCtAResendReq,
    kCtVFrame,
    kCtAFrame,
    kCtVDupByte,
    kCtRtt,
};

struct ServerSlot {
    uint32_t timeStamp = 0, endTime = 0;
    uint32_t vData = 0, vSend = 0, vDrop = 0, vResend = 0;
    uint32_t aData = 0, aSend = 0, aDrop = 0, aResend = 0;
    uint32_t resendFill = 0;
    uint16_t vFps = 0, aFps = 0;
    uint32_t vResendReq = 0;
    uint16_t vAcked = 0, aAcked = 0;
    uint16_t rttMin = 0, rttMax = 0;
};

struct ClientSlot {
    uint32_t timeStamp = 0, unused4 = 0;
    uint32_t vRecv = 0, vUser = 0, vDrop = 0, vResend = 0, vResendReq = 0;
    uint32_t aRecv = 0, aUser = 0, aDropCnt = 0, aResend = 0, aResendReq = 0;
    uint32_t unused48 = 0;
    uint16_t vFps = 0, aFps = 0;
    uint32_t vDup = 0;
    uint16_t rttMin = 0, rttMax = 0;
};

template <typename Slot> struct Ring {
    uint16_t count = 0; // 0 until first use writes the header
    uint16_t index = 0;
    uint32_t version = 0;
    uint32_t recordSize = 0;
    Slot slots[kStatSlots];
    bool rttSet = false; // the current slot has a round-trip sample
};

struct StatRings {
    std::mutex mtx; // a leaf: nothing else is locked under it but queue locks
    Ring<ServerSlot> server;
    Ring<ClientSlot> client;
    uint32_t lastExchange = 0;
    // The server ring moved on since video data bytes were last added: the
    // next such add runs the evaluation.
    bool movedSinceData = false;
    void reset();
};

std::vector<uint8_t> encodeServerRing(const Ring<ServerSlot> &r);
std::vector<uint8_t> encodeClientRing(const Ring<ClientSlot> &r);
// Takes a received block: version 3 replaces the ring; any other version
// copies the records one by one, each at most one slot wide, stepping by the
// record size given, never past the block's end. False when too short.
bool takeServerRing(Ring<ServerSlot> &r, const uint8_t *data, std::size_t len);
bool takeClientRing(Ring<ClientSlot> &r, const uint8_t *data, std::size_t len);

// Advances a ring to now: true when the server ring moved to a new slot
// (fill: the resend queue's bytes, recorded in the closed slot).
bool advanceServer(Ring<ServerSlot> &r, uint32_t now, uint32_t fill);
void advanceClient(Ring<ClientSlot> &r, uint32_t now);

// Sum of vData over the slots lying within [start, end] (the current one
// always counts); 0 when fewer than `need` slots lie there.
uint64_t sumServerWindow(const Ring<ServerSlot> &r, uint32_t start, uint32_t end, int need);
// The slot (not the current one) that covered time t; -1 when none.
int findServerSlot(const Ring<ServerSlot> &r, uint32_t t);

} // namespace morvik

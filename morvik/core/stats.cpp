/*
 * Keeps the rings of one-second slots, turns them into byte blocks and back, and answers questions
 * about past slots by time. The advance functions close a slot that has run its time and open the
 * next, so they must run before a value is added. Encoding and taking share one template each,
 * with a put or get function per slot type that fixes the byte offsets. Except for reset, nothing
 * here locks: the caller holds the mutex that guards the ring.
 */
#include "stats.h"

#include "clock.h"
#include "morvik_wire.h"

#include <algorithm>
#include <cstring>

namespace morvik {
namespace {

using wire::getU16;
using wire::getU32;
using wire::putU16;
using wire::putU32;

void putServerSlot(const ServerSlot &s, uint8_t *p) {
    // The order of this list is the order in the block, and getServerSlot must list the same
    // fields. Eleven words fill bytes 0 to 43 and the rest ends at byte 59, which makes up the 60
    // of kStatServerRecord.
    const uint32_t u32s[] = {s.timeStamp, s.endTime, s.vData, s.vSend,   s.vDrop,     s.vResend,
                             s.aData,     s.aSend,   s.aDrop, s.aResend, s.resendFill};
    for (std::size_t i = 0; i < 11; ++i)
        putU32(p + 4 * i, u32s[i]);
    putU16(p + 44, s.vFps);
    putU16(p + 46, s.aFps);
    putU32(p + 48, s.vResendReq);
    putU16(p + 52, s.vAcked);
    putU16(p + 54, s.aAcked);
    putU16(p + 56, s.rttMin);
    putU16(p + 58, s.rttMax);
}

ServerSlot getServerSlot(const uint8_t *p) {
    ServerSlot s;
    uint32_t *u32s[] = {&s.timeStamp, &s.endTime, &s.vData, &s.vSend,   &s.vDrop,     &s.vResend,
                        &s.aData,     &s.aSend,   &s.aDrop, &s.aResend, &s.resendFill};
    for (std::size_t i = 0; i < 11; ++i)
        *u32s[i] = getU32(p + 4 * i);
    s.vFps = getU16(p + 44);
    s.aFps = getU16(p + 46);
    s.vResendReq = getU32(p + 48);
    s.vAcked = getU16(p + 52);
    s.aAcked = getU16(p + 54);
    s.rttMin = getU16(p + 56);
    s.rttMax = getU16(p + 58);
    return s;
}

void putClientSlot(const ClientSlot &s, uint8_t *p) {
    // The unused fields travel too, since they hold the later offsets in place: 13 words fill
    // bytes 0 to 51, and the record ends at 64.
    const uint32_t u32s[] = {s.timeStamp, s.unused4,    s.vRecv,   s.vUser, s.vDrop,
                             s.vResend,   s.vResendReq, s.aRecv,   s.aUser, s.aDropCnt,
                             s.aResend,   s.aResendReq, s.unused48};
    for (std::size_t i = 0; i < 13; ++i)
        putU32(p + 4 * i, u32s[i]);
    putU16(p + 52, s.vFps);
    putU16(p + 54, s.aFps);
    putU32(p + 56, s.vDup);
    putU16(p + 60, s.rttMin);
    putU16(p + 62, s.rttMax);
}

ClientSlot getClientSlot(const uint8_t *p) {
    ClientSlot s;
    uint32_t *u32s[] = {&s.timeStamp, &s.unused4,    &s.vRecv,   &s.vUser, &s.vDrop,
                        &s.vResend,   &s.vResendReq, &s.aRecv,   &s.aUser, &s.aDropCnt,
                        &s.aResend,   &s.aResendReq, &s.unused48};
    for (std::size_t i = 0; i < 13; ++i)
        *u32s[i] = getU32(p + 4 * i);
    s.vFps = getU16(p + 52);
    s.aFps = getU16(p + 54);
    s.vDup = getU32(p + 56);
    s.rttMin = getU16(p + 60);
    s.rttMax = getU16(p + 62);
    return s;
}

template <typename Slot>
std::vector<uint8_t> encodeRing(const Ring<Slot> &r, uint32_t recordSize,
                                void (*put)(const Slot &, uint8_t *)) {
    std::vector<uint8_t> out(kStatHeader + kStatSlots * recordSize, 0);
    // Count, version and record size come from the constants, not from the ring's own header, so a
    // ring that was never used still gives a full, valid block of zero slots.
    putU16(out.data(), kStatSlots);
    putU16(out.data() + 2, r.index);
    putU32(out.data() + 4, kStatVersion);
    putU32(out.data() + 8, recordSize);
    for (int i = 0; i < kStatSlots; ++i)
        put(r.slots[i], out.data() + kStatHeader + i * recordSize);
    return out;
}

template <typename Slot>
bool takeRing(Ring<Slot> &r, const uint8_t *data, std::size_t len, uint32_t slotSize,
              Slot (*get)(const uint8_t *)) {
    // The length tests come before the ring is touched, so a refused block leaves it as it was.
    if (len < kStatHeader)
        return false;
    const uint16_t count = getU16(data);
    const uint16_t index = getU16(data + 2);
    const uint32_t version = getU32(data + 4);
    const uint32_t recordSize = getU32(data + 8);
    // In this version the layout is fixed, so the sender's count and record size are ignored.
    if (version == kStatVersion) {
        if (len < kStatHeader + kStatSlots * slotSize)
            return false;
        r.count = kStatSlots;
        // Other functions use the index to address slots directly, so it is brought into range: 13
        // becomes 3.
        r.index = static_cast<uint16_t>(index % kStatSlots);
        r.version = kStatVersion;
        r.recordSize = slotSize;
        for (int i = 0; i < kStatSlots; ++i)
            r.slots[i] = get(data + kStatHeader + i * slotSize);
        return true;
    }
    // A step of 0 would read the same record into each slot.
    if (recordSize == 0)
        return false;
    r.count = count;
    r.index = static_cast<uint16_t>(index % kStatSlots);
    r.version = version;
    r.recordSize = recordSize;
    // Slots beyond the sender's count keep their old contents.
    const int records = std::min<int>(count, kStatSlots);
    for (int i = 0; i < records; ++i) {
        // Computed in 64 bits, because a large record size times the slot number could wrap in 32
        // bits and pass the length test.
        const uint64_t at = kStatHeader + uint64_t{recordSize} * static_cast<uint64_t>(i);
        if (at >= len)
            break;
        // Zero-filled and as wide as the larger slot, so fields a short record lacks read as 0. A
        // server record of 48 bytes leaves vResendReq and what follows at 0; one of 80 gives its
        // first 60 bytes while the step stays 80.
        uint8_t rec[64] = {};
        std::memcpy(
            rec, data + at,
            static_cast<std::size_t>(std::min<uint64_t>(std::min(recordSize, slotSize), len - at)));
        r.slots[i] = get(rec);
    }
    return true;
}

// t lies within [start, end], wrap-aware.
bool within(uint32_t t, uint32_t start, uint32_t end) {
    // Both times are measured from start, so a range across the counter's wrap works: from
    // 0xFFFFFFF0 to 0x10 spans 32, and t = 0 lies 16 in.
    return msSince(t, start) <= msSince(end, start);
}

} // namespace

void StatRings::reset() {
    std::lock_guard<std::mutex> g(mtx);
    server = Ring<ServerSlot>();
    client = Ring<ClientSlot>();
    // The next statisticsDue starts a new period.
    lastExchange = 0;
    movedSinceData = false;
}

std::vector<uint8_t> encodeServerRing(const Ring<ServerSlot> &r) {
    return encodeRing(r, kStatServerRecord, putServerSlot);
}
std::vector<uint8_t> encodeClientRing(const Ring<ClientSlot> &r) {
    return encodeRing(r, kStatClientRecord, putClientSlot);
}
bool takeServerRing(Ring<ServerSlot> &r, const uint8_t *data, std::size_t len) {
    return takeRing(r, data, len, kStatServerRecord, getServerSlot);
}
bool takeClientRing(Ring<ClientSlot> &r, const uint8_t *data, std::size_t len) {
    return takeRing(r, data, len, kStatClientRecord, getClientSlot);
}

namespace {

template <typename Slot> void header(Ring<Slot> &r, uint32_t recordSize) {
    if (r.count == 0) {
        r.count = kStatSlots;
        r.version = kStatVersion;
        r.recordSize = recordSize;
    }
}

uint32_t stamp(uint32_t now) {
    return now ? now : 1; // 0 marks a slot not begun
}

} // namespace

bool advanceServer(Ring<ServerSlot> &r, uint32_t now, uint32_t fill) {
    header(r, kStatServerRecord);
    ServerSlot &cur = r.slots[r.index];
    // The first call only begins a slot; it returns false because none was closed.
    if (cur.timeStamp == 0) {
        cur.timeStamp = stamp(now);
        return false;
    }
    if (msSince(now, cur.timeStamp) < 1000)
        return false;
    // One step is made however long the silence was: after 5 s without adds the closed slot spans
    // those 5 s, and no empty slots are inserted.
    cur.endTime = stamp(now);
    cur.resendFill = fill;
    r.index = static_cast<uint16_t>((r.index + 1) % kStatSlots);
    // The slot reused here is the oldest one, so its counts must be cleared before new ones are
    // added.
    r.slots[r.index] = ServerSlot();
    r.slots[r.index].timeStamp = stamp(now);
    r.rttSet = false;
    return true;
}

void advanceClient(Ring<ClientSlot> &r, uint32_t now) {
    header(r, kStatClientRecord);
    ClientSlot &cur = r.slots[r.index];
    if (cur.timeStamp == 0) {
        cur.timeStamp = stamp(now);
        return;
    }
    // Exactly 1000 ms still belongs to the current slot here, whereas the server ring moves on at
    // 1000. No end time is kept in this ring.
    if (msSince(now, cur.timeStamp) <= 1000)
        return;
    r.index = static_cast<uint16_t>((r.index + 1) % kStatSlots);
    r.slots[r.index] = ClientSlot();
    r.slots[r.index].timeStamp = stamp(now);
    r.rttSet = false;
}

uint64_t sumServerWindow(const Ring<ServerSlot> &r, uint32_t start, uint32_t end, int need) {
    uint64_t sum = 0;
    int n = 0;
    for (int i = 0; i < kStatSlots; ++i) {
        const ServerSlot &s = r.slots[i];
        // Only a slot's start time is tested. For the window 5000 to 8000, with slots begun at
        // 4500, 5500, 6600 and a current one at 7700, three slots count; with need 4 the result is
        // 0.
        if (i == r.index || (s.timeStamp != 0 && within(s.timeStamp, start, end))) {
            sum += s.vData;
            ++n;
        }
    }
    return n < need ? 0 : sum;
}

int findServerSlot(const Ring<ServerSlot> &r, uint32_t t) {
    for (int i = 0; i < kStatSlots; ++i) {
        const ServerSlot &s = r.slots[i];
        // Neighbouring slots share their boundary time, so a t exactly on it matches both and the
        // lower array position wins.
        if (i != r.index && s.timeStamp != 0 && s.endTime != 0 && within(t, s.timeStamp, s.endTime))
            return i;
    }
    return -1;
}

} // namespace morvik

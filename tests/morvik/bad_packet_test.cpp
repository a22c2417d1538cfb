// Malformed packets reaching either role change no state and answer
// nothing.
#include "morvik_fixture.h"

using namespace morvik;
using namespace morvik::test;

namespace {

// Runs a table of malformed packets past a logged-in client, a client still waiting for its login
// answer and a server still waiting for a login. Around each delivery a snapshot of the record is
// taken before and after, and the two must be equal. The snapshot also holds the number of bytes
// written to the session, so an answer shows up as a difference just as a queued block does. Two
// further tests cover packets that are wrong only in context: a block that contradicts its stored
// frame, and a login whose capability count must be cut down.
struct Snapshot {
    int loginResult;
    bool accepted;
    uint32_t queued;
    uint64_t queuedBytes;
    uint32_t highest;
    uint32_t ackedSeq;
    int peerVer;
    uint32_t interval;
    bool flags;
    std::size_t written;
    uint32_t blocks;
    uint32_t requests;
    int audioReady;
    // Compares field by field, so a new member must be added here and in snap() as well, or a
    // change to it goes unnoticed.
    bool operator==(const Snapshot &o) const {
        return loginResult == o.loginResult && accepted == o.accepted && queued == o.queued &&
               queuedBytes == o.queuedBytes && highest == o.highest && ackedSeq == o.ackedSeq &&
               peerVer == o.peerVer && interval == o.interval && flags == o.flags &&
               written == o.written && blocks == o.blocks && requests == o.requests &&
               audioReady == o.audioReady;
    }
};

// The braced values are matched to the members by position, so their order must follow the struct.
// A flag code is reduced to zero or non-zero, so a change from one non-zero code to another does
// not show.
Snapshot snap(Record &r, FakeSession &net, int sid) {
    return Snapshot{r.loginResult.load(),    r.loginAccepted.load(),  r.ioQueue.count(),
                    r.ioQueue.size(),        r.recv.highestRecvSeq,   r.ackedSeq.load(),
                    r.peerVer.load(),        r.ioctrlInterval.load(), flagCode(r) != 0,
                    net.written(sid).size(), r.videoQueue.count(),    r.resendQueue.count(),
                    r.slots.readyCount()};
}

// The size claimed in the head and the bytes really present are separate arguments, so a row can
// lie about its length: 200 claimed with 20 present gives a 44-byte datagram. The body is zero
// apart from its first word, which is written only when four bytes exist to hold it.
Bytes packet(uint8_t type, uint8_t op, uint16_t dataSize, std::size_t actual, uint32_t frmNo = 1) {
    wire::ProtoHead h = wire::makeHead(type, op);
    h.dataSize = dataSize;
    h.frmNo = frmNo;
    h.nSerialNo = 1;
    Bytes b(24 + actual, 0);
    wire::encodeHead(h, b.data());
    if (actual >= 4)
        wire::putU32(b.data() + 24, 0x1234);
    return b;
}

// The sizes are not checked against each other here; a row picks a position and length that fit or
// break the frame. With 1024-byte blocks, position 2 of a 3000-byte frame starts at 2048, and a
// full block would end at 3072, past the frame even with 16 info bytes added.
Bytes video(uint32_t frameSize, uint16_t info, uint16_t pos, std::size_t len) {
    wire::ProtoHead h = wire::makeHead(wire::kTypeTrans, wire::kOpVideoData);
    h.frmSize = frameSize;
    h.frmInfoSize = info;
    h.pos = pos;
    h.dataSize = static_cast<uint16_t>(len);
    Bytes b(24 + len, 1);
    wire::encodeHead(h, b.data());
    return b;
}

Bytes audio(uint32_t frameSize, uint16_t info, uint16_t data) {
    wire::ProtoHead h = wire::makeHead(wire::kTypeTrans, wire::kOpAudioData);
    h.frmSize = frameSize;
    h.frmInfoSize = info;
    h.dataSize = data;
    // The buffer is as long as the larger of the two claims, so the packet is not short under
    // either reading. For 116, 16 and 99 the parts add up to 115 while the frame says 116, and 116
    // bytes are present.
    Bytes b(24 + std::max<std::size_t>(frameSize, std::size_t{info} + data), 2);
    wire::encodeHead(h, b.data());
    return b;
}

// The count field may promise more entries than follow: a count of 9 with 2 carried leaves 14 body
// bytes, where nine two-byte entries after the 10 fixed bytes would take 28.
Bytes request(uint16_t count, uint16_t carried) {
    Bytes b = packet(0, wire::kOpVideoRequest, static_cast<uint16_t>(10 + 2 * carried),
                     10 + 2u * carried);
    wire::putU16(b.data() + 24 + 8, count);
    return b;
}

// Each row is named for SCOPED_TRACE, so a failure tells which packet caused it. The wrapping
// video row has a frame size of 0xFFFFFFF0, which plus 16 info bytes is 0 in 32 bits, so a check
// on a 32-bit sum would let it through.
std::vector<std::pair<const char *, Bytes>> badPackets() {
    Bytes oversizedCount = packet(0, wire::kOpLogin, 56, 56);
    wire::putU32(oversizedCount.data() + 24 + 36, 0xFFFFFFFFu); // capability count
    // The body is 56 letters without a zero byte, so a string search in it finds no end;
    // encodeHead then overwrites the first 24 bytes.
    Bytes noTerm(24 + 56, 'A');
    wire::ProtoHead h = wire::makeHead(0, wire::kOpLogin);
    h.dataSize = 600;
    wire::encodeHead(h, noTerm.data());
    return {
        {"empty", {}},
        {"23 bytes", Bytes(23, 0)},
        {"type 2", packet(2, wire::kOpIoCtrlUser, 8, 8)},
        {"dataSize beyond datagram", packet(0, wire::kOpIoCtrlUser, 200, 20)},
        {"ioctrl 0", packet(0, wire::kOpIoCtrlUser, 0, 0)},
        {"ioctrl 3", packet(0, wire::kOpIoCtrlUser, 3, 3)},
        {"ioctrl 1025", packet(0, wire::kOpIoCtrlUser, 1025, 1025)},
        {"12-byte LOGIN_RESP2", packet(0, wire::kOpLoginResp2, 12, 12)},
        {"LOGIN_RESP short", packet(0, wire::kOpLoginResp, 4, 4)},
        {"ack with data", packet(0, wire::kOpIoCtrlUserAck, 4, 4)},
        {"login over its maximum", packet(0, wire::kOpLogin, 539, 539)},
        {"login fields without terminators, size beyond datagram", noTerm},
        {"video block 2000 bytes", packet(1, wire::kOpVideoData, 2000, 2000)},
        {"unknown control opcode", packet(0, 0x66, 0, 0)},
        {"video block past its frame", video(3000, 16, 3, 100)},
        {"video block overrunning its frame", video(3000, 16, 2, 1024)},
        {"video frame size wrapping", video(0xFFFFFFF0u, 16, 0, 1024)},
        {"video frame of 5 MiB", video(5u << 20, 0, 0, 1024)},
        {"audio sizes disagreeing", audio(116, 16, 99)},
        {"audio of 1281 bytes", audio(1281, 16, 1265)},
        {"request count beyond its bytes", request(9, 2)},
        {"bitmap without its frame", packet(0, wire::kOpVideoBitmap, 2, 2)},
        {"reset of 8 bytes", packet(0, wire::kOpResetBuffer, 8, 8)},
        {"reset answer of 16 bytes", packet(0, wire::kOpResetBufferAck, 16, 16)},
        {"frame-complete of 4 bytes", packet(0, wire::kOpVideoComplete, 4, 4)},
        {"video ok of 4 bytes", packet(1, wire::kOpVideoDataOk, 4, 4)},
        {"audio lost of 8 bytes", packet(1, wire::kOpAudioDataLost, 8, 8)},
    };
}

} // namespace

class MorvikBadPackets : public MorvikTest {};

TEST_F(MorvikBadPackets, ClientIgnoresThem) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    Record &r = *recordAt(idx);
    for (auto &[name, pkt] : badPackets()) {
        SCOPED_TRACE(name);
        const Snapshot before = snap(r, net, kClientSid);
        net.deliverNow(kClientSid, 0, pkt);
        EXPECT_TRUE(snap(r, net, kClientSid) == before);
    }
}

TEST_F(MorvikBadPackets, PendingLoginIgnoresThem) {
    useManualClock();
    rawServer();
    answerLogin = false;
    int checked = 0;
    // avClientStart2 blocks this thread, so the packets are delivered from inside its sleeps. Only
    // the first sleep runs the table; later ones just count.
    onSleep = [&] {
        if (checked++)
            return;
        Record &r = *recordAt(0);
        for (auto &[name, pkt] : badPackets()) {
            SCOPED_TRACE(name);
            const Snapshot before = snap(r, net, kClientSid);
            net.deliverNow(kClientSid, 0, pkt);
            EXPECT_TRUE(snap(r, net, kClientSid) == before);
        }
    };
    // The time-out also shows that none of the login answers in the table completed the login.
    EXPECT_EQ(avClientStart2(kClientSid, "admin", "pw", 1, nullptr, 0, nullptr), AV_ER_TIMEOUT);
    EXPECT_EQ(checked, 12); // one sleep per login round of a 1 s time-out
}

TEST_F(MorvikBadPackets, ServerIgnoresThem) {
    useManualClock();
    int checked = 0;
    onSleep = [&] {
        if (checked++)
            return;
        Record &r = *recordAt(0);
        for (auto &[name, pkt] : badPackets()) {
            SCOPED_TRACE(name);
            const Snapshot before = snap(r, net, kServerSid);
            net.deliverNow(kServerSid, 0, pkt);
            EXPECT_TRUE(snap(r, net, kServerSid) == before);
        }
    };
    EXPECT_EQ(avServStart(kServerSid, "admin", "pw", 1, 0, 0), AV_ER_TIMEOUT);
    // More than one sleep means the server went on waiting after the whole table instead of giving
    // up on a bad packet.
    EXPECT_GT(checked, 1);
}

// A block whose frame sizes differ from the frame's first stored block is
// dropped: copying it by its own sizes would run past the frame.
TEST_F(MorvikBadPackets, BlockDisagreeingWithItsFrameIsDropped) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    Record &r = *recordAt(idx);
    net.deliverNow(kClientSid, 0, video(3000, 16, 0, 1024));
    ASSERT_EQ(r.videoQueue.count(), 1u);
    // Both rows use position 1, which is still free, and would fit the frame they describe, so
    // only the disagreement with the stored block can get them dropped.
    const std::vector<std::pair<const char *, Bytes>> rows = {
        {"larger frame", video(9000, 16, 1, 1024)},
        {"other info size", video(3000, 40, 1, 1024)},
    };
    for (auto &[name, pkt] : rows) {
        SCOPED_TRACE(name);
        const Snapshot before = snap(r, net, kClientSid);
        net.deliverNow(kClientSid, 0, pkt);
        EXPECT_TRUE(snap(r, net, kClientSid) == before);
    }
    // The same position with matching sizes is accepted, so the dropped blocks left nothing behind
    // that blocks it.
    net.deliverNow(kClientSid, 0, video(3000, 16, 1, 1024));
    EXPECT_EQ(r.videoQueue.count(), 2u);
}

TEST_F(MorvikBadPackets, OversizedCapabilityCountIsCapped) {
    useManualClock();
    Bytes req = wire::encodeLogin(9, "admin", "pw", 1, wire::localCapability(), 257);
    // The count lies behind the 24-byte head, two 257-byte fields and four more bytes, at offset
    // 542. The login must still succeed, with the stored count cut to 4.
    wire::putU32(req.data() + 24 + 2 * 257 + 4, 0xFFFFFFFFu);
    bool sent = false;
    onSleep = [&] {
        if (!sent) {
            sent = true;
            net.inject(kServerSid, 0, req);
        }
    };
    int idx = avServStart(kServerSid, "admin", "pw", 1, 0, 0);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(recordAt(idx)->login.peerCap.count, 4u);
}

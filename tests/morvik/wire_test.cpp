// Byte-exact encoding of the AV packets and the validation of received ones.
#include "morvik_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using namespace morvik::wire;

namespace {

// Takes ints so that callers can write plain byte values without a cast each. Each value is cut to
// its low 8 bits, so a mistyped 0x123 would pass silently as 0x23.
Bytes hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<uint8_t>(x));
    return b;
}

// Copies n bytes starting at offset at. There is no bounds check, so at + n must not exceed
// b.size(); the golden-byte tests assert the packet size before they slice for this reason.
Bytes slice(const Bytes &b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The 20 bytes that localCapability() must encode to: a little-endian count of 4, then four 32-bit
// words. The first word, FB 07 1F 00, is the 0x001F07FB that the capability test reads back.
const Bytes kLocalCap =
    hex({0x04, 0, 0, 0, 0xFB, 0x07, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0});

} // namespace

// Runs both account field widths through one layout: a 24-byte header, two fields of equal width,
// 4 bytes and the 20-byte capability. Width 16 gives 24 + 32 + 24 = 80 bytes, and width 257 gives
// 24 + 514 + 24 = 562.
TEST(MorvikWire, LoginRequestGoldenBytes) {
    struct Case {
        unsigned field;
        std::size_t total;
        // The payload size as it appears in header bytes 16 and 17, low byte first. For width 257
        // it is 562 - 24 = 538, which is 0x021A, hence 0x1A then 0x02.
        int dataSizeLo, dataSizeHi;
    };
    for (Case c : {Case{16, 80, 56, 0}, Case{257, 562, 0x1A, 0x02}}) {
        SCOPED_TRACE(c.field);
        Bytes b = encodeLogin(0x11223344, "admin", "secret", 1, localCapability(), c.field);
        // Has to be an ASSERT, because the slices and indexes below would read past the end of a
        // shorter packet.
        ASSERT_EQ(b.size(), c.total);
        EXPECT_EQ(slice(b, 0, 24), hex({0,
                                        0,
                                        8,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        c.dataSizeLo,
                                        c.dataSizeHi,
                                        0,
                                        0,
                                        0x44,
                                        0x33,
                                        0x22,
                                        0x11}));
        // The compared lengths count the terminating zero: 6 for "admin" and 7 for "secret".
        EXPECT_EQ(std::memcmp(b.data() + 24, "admin", 6), 0);
        EXPECT_EQ(std::memcmp(b.data() + 24 + c.field, "secret", 7), 0);
        // Fields are zero-filled to their end.
        for (std::size_t i = 24 + 5; i < 24 + c.field; ++i)
            ASSERT_EQ(b[i], 0) << i;
        // The fourth argument of encodeLogin lands as one byte right after the two fields. Three
        // zero bytes follow it, which puts the capability at payload offset 2 * field + 4.
        EXPECT_EQ(b[24 + 2 * c.field], 1);
        EXPECT_EQ(slice(b, 24 + 2 * c.field + 1, 3), hex({0, 0, 0}));
        EXPECT_EQ(slice(b, 24 + 2 * c.field + 4, 20), kLocalCap);
    }
}

// Checks both forms of the login answer. The last argument of encodeLoginResponse picks between
// the long one with a capability and the short one without.
TEST(MorvikWire, LoginResponse2GoldenBytes) {
    Bytes req = encodeLogin(7, "admin", "pw", 1, localCapability(), 257);
    ProtoHead rh = decodeHead(req.data());
    rh.ver = 5; // an older client's request; the answer carries our version
    LoginResponse resp;
    resp.result = 0;
    resp.resend = 1;
    resp.cap = localCapability();
    Bytes b = encodeLoginResponse(rh, 0x1234, resp, true);
    ASSERT_EQ(b.size(), 56u);
    // The version at byte 2 is 8 although the request said 5, while the serial number 7 at byte 20
    // is taken from the request. The second argument, 0x1234, goes to bytes 4 to 7.
    EXPECT_EQ(slice(b, 0, 24), hex({0, 0x14, 8, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0,
                                    0, 0,    0, 0, 32,   0,    0, 0, 7, 0, 0, 0}));
    // The first 12 payload bytes hold the result and, at offset 8, the resend flag. The capability
    // follows at packet offset 24 + 12 = 36.
    EXPECT_EQ(slice(b, 24, 12), hex({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(slice(b, 36, 20), kLocalCap);

    // The short form stops after those 12 bytes, so it is 24 + 12 = 36 bytes long and has opcode
    // 0x01 in place of 0x14. The capability set in resp is left out.
    Bytes old = encodeLoginResponse(rh, 0x1234, resp, false);
    ASSERT_EQ(old.size(), 36u);
    EXPECT_EQ(old[1], 0x01);
    EXPECT_EQ(old[16], 12);
}

// A frame is its data followed by its info, cut into blocks of at most 1024 bytes. With 16 info
// bytes, 1008 data bytes fill one block exactly, and one more byte spills over into a second block
// of size 1.
TEST(MorvikWire, VideoFrameBlockCutting) {
    Bytes info(16);
    std::iota(info.begin(), info.end(), 0xA0);
    struct Case {
        std::size_t data;
        std::vector<std::size_t> blockSizes;
    };
    for (const Case &c : {Case{0, {16}}, Case{1008, {1024}}, Case{1009, {1024, 1}}}) {
        SCOPED_TRACE(c.data);
        Bytes data(c.data);
        // The pattern wraps after 255, since the elements are bytes. It makes a misplaced or
        // missing byte show up when the blocks are joined again.
        std::iota(data.begin(), data.end(), 0);
        auto blocks = encodeVideoFrame(kOpVideoData, 9, 3, data.data(), data.size(), info.data(),
                                       info.size());
        // Asserted before the loop, because the loop uses the block index to look up the expected
        // size in c.blockSizes.
        ASSERT_EQ(blocks.size(), c.blockSizes.size());
        Bytes joined;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ProtoHead h = decodeHead(blocks[i].data());
            EXPECT_EQ(h.type, kTypeTrans);
            EXPECT_EQ(h.opCode, kOpVideoData);
            EXPECT_EQ(h.frmNo, 9u);
            // For video, frmSize counts the data alone and the info has its own field. A receiver
            // has to add the two to get the full length, unlike audio in the table below.
            EXPECT_EQ(h.frmSize, c.data);
            EXPECT_EQ(h.frmInfoSize, 16);
            // pos is the index of the block, not a byte offset.
            EXPECT_EQ(h.pos, i);
            EXPECT_EQ(h.dataSize, c.blockSizes[i]);
            EXPECT_EQ(h.nSerialNo, 3u);
            EXPECT_EQ(blocks[i].size(), 24 + c.blockSizes[i]);
            joined.insert(joined.end(), blocks[i].begin() + 24, blocks[i].end());
            Packet p;
            // Each block must pass the receive checks by itself, including the last one of a
            // single byte.
            EXPECT_EQ(decodePacket(blocks[i].data(), blocks[i].size(), &p), Check::Ok);
        }
        Bytes want = data;
        want.insert(want.end(), info.begin(), info.end());
        EXPECT_EQ(joined, want); // the info sits at offset D of the frame
    }
    // 1009 data bytes: the first block holds the data and 15 info bytes.
    Bytes data(1009, 0x55);
    auto blocks = encodeVideoFrame(kOpVideoData, 1, 0, data.data(), data.size(), info.data(), 16);
    // Offset 24 + 1009 is the first info byte, 0xA0. The first block has room for 1024 - 1009 = 15
    // of them, up to 0xAE, so the second block starts with the sixteenth, 0xAF.
    EXPECT_EQ(blocks[0][24 + 1009], 0xA0);
    EXPECT_EQ(blocks[1][24], 0xAF);
}

// The acknowledgement is the received header with just the opcode changed and the payload size
// cleared. Everything else must come back untouched, and no payload is sent.
TEST(MorvikWire, AcknowledgementEchoesTheHeader) {
    Bytes msg = encodeIoCtrl(kOpIoCtrlUser, 0x01020304, 0xAABBCCDD, 0x1FF, "xyz", 3);
    msg[2] = 3; // the peer's version is echoed as it came
    // The call gets a pointer without a length, so the caller must have at least the 24 header
    // bytes behind it.
    Bytes ack = encodeAckEcho(msg.data(), kOpIoCtrlUserAck);
    Bytes want = slice(msg, 0, 24);
    want[1] = 0x71;
    want[16] = 0;
    want[17] = 0;
    EXPECT_EQ(ack, want);
    EXPECT_EQ(slice(ack, 0, 8), hex({0, 0x71, 3, 0, 4, 3, 2, 1}));
    EXPECT_EQ(slice(ack, 20, 4), hex({0xDD, 0xCC, 0xBB, 0xAA}));
}

// The multi-byte fields use the byte values 0x01 to 0x16 once each, so two swapped fields or a
// wrong byte order cannot cancel out. This pins the offset of each header field for the other
// tests.
TEST(MorvikWire, HeaderRoundTripIsLittleEndian) {
    ProtoHead h;
    h.type = 1;
    h.opCode = 0x06;
    h.ver = 0x0102;
    h.frmNo = 0x03040506;
    h.frmSize = 0x0708090A;
    h.pos = 0x0B0C;
    h.frmInfoSize = 0x0D0E;
    h.dataSize = 0x0F10;
    h.sendTime16 = 0x1112;
    h.nSerialNo = 0x13141516;
    uint8_t b[24];
    encodeHead(h, b);
    EXPECT_EQ(Bytes(b, b + 24),
              hex({1,    6,    2,    1,    6,    5,    4,    3,    0x0A, 9,    8,    7,
                   0x0C, 0x0B, 0x0E, 0x0D, 0x10, 0x0F, 0x12, 0x11, 0x16, 0x15, 0x14, 0x13}));
    ProtoHead d = decodeHead(b);
    EXPECT_EQ(d.frmSize, h.frmSize);
    EXPECT_EQ(d.nSerialNo, h.nSerialNo);
    EXPECT_EQ(d.sendTime16, h.sendTime16);
}

TEST(MorvikWire, CapabilityCountIsCapped) {
    uint8_t b[20];
    encodeCapability(localCapability(), b);
    // A count of 200 would run far past the four words, so decoding must clamp it to 4.
    b[0] = 200;
    Capability c = decodeCapability(b);
    EXPECT_EQ(c.count, 4u);
    EXPECT_EQ(c.caps[0], 0x001F07FBu);
    // With a count of 1 the later words must read as zero, even though the encoded bytes of the
    // fourth word are not zero.
    b[0] = 1;
    c = decodeCapability(b);
    EXPECT_EQ(c.caps[3], 0u);
}

TEST(MorvikWire, LoginFieldsAlwaysTerminated) {
    // 56 bytes is exactly the payload for width 16: 2 * 16 + 24. Each 16-byte field yields 15
    // characters, as its last byte is given up for the terminator.
    Bytes payload(56, 'A'); // no terminator anywhere
    LoginFields f = decodeLogin(payload.data(), payload.size(), 16);
    EXPECT_TRUE(f.covered);
    EXPECT_EQ(f.account.size(), 15u);
    EXPECT_EQ(f.password.size(), 15u);
    // Two fields of 257 need 514 bytes and only 56 are there, so the fields must come back empty
    // and not partly filled.
    f = decodeLogin(payload.data(), payload.size(), 257); // fields longer than the payload
    EXPECT_FALSE(f.covered);
    EXPECT_TRUE(f.account.empty());
    EXPECT_FALSE(f.hasCapability);
}

namespace {

// Builds a datagram with a zeroed payload. The payload length is independent of h.dataSize on
// purpose, so a case can claim 100 bytes and carry 50; extra adds bytes behind the payload.
Bytes withHead(ProtoHead h, std::size_t payload, std::size_t extra = 0) {
    Bytes b(24 + payload + extra, 0);
    encodeHead(h, b.data());
    return b;
}

ProtoHead head(uint8_t type, uint8_t op, uint16_t dataSize) {
    ProtoHead h = makeHead(type, op);
    h.dataSize = dataSize;
    return h;
}

} // namespace

TEST(MorvikWire, BadPacketTable) {
    struct Case {
        const char *name;
        Bytes pkt;
        Check want;
    };
    // The base frame is 3000 + 16 = 3016 bytes long, which makes blocks of 1024, 1024 and 968. The
    // variants below change one field each.
    ProtoHead video = head(kTypeTrans, kOpVideoData, 1024);
    video.frmSize = 3000;
    video.frmInfoSize = 16;
    ProtoHead pastFrame = video;
    // Block 3 would start at 3 * 1024 = 3072, behind the frame's end at 3016.
    pastFrame.pos = 3;
    ProtoHead overFrame = video;
    // Block 2 starts inside the frame at 2048, but 1024 bytes from there end at 3072; just 968
    // fit.
    overFrame.pos = 2;
    ProtoHead huge = video;
    huge.frmSize = 0xFFFFFFF0u; // S + I wraps in 32 bits
    ProtoHead audio = head(kTypeTrans, kOpAudioData, 100);
    // For audio, frmSize includes the info: 100 + 16 = 116. One more, as in the next variant,
    // makes the sizes disagree.
    audio.frmSize = 116;
    audio.frmInfoSize = 16;
    ProtoHead audioMismatch = audio;
    audioMismatch.frmSize = 117;
    ProtoHead audioBig = audio;
    // The sizes do agree here, 1265 + 16 = 1281, so the expected BadLength has to come from the
    // length limit.
    audioBig.frmSize = 1281;
    audioBig.dataSize = 1265;
    ProtoHead req = head(kTypeCtrl, kOpVideoRequest, 14);
    Bytes reqCount = withHead(req, 14);
    // Patched after the header is written, since the count lies in the payload at offset 8. Two
    // 16-bit positions after it end at 8 + 2 + 4 = 14, the stated payload size.
    putU16(reqCount.data() + 24 + 8, 9); // says 9 positions, carries 2
    ProtoHead type2 = head(2, 0, 0);

    const std::vector<Case> cases = {
        {"23 bytes", Bytes(23, 0), Check::TooShort},
        {"type 2", withHead(type2, 0), Check::BadType},
        {"dataSize beyond datagram", withHead(head(0, kOpIoCtrlUser, 100), 50), Check::Truncated},
        {"ioctrl dataSize 0", withHead(head(0, kOpIoCtrlUser, 0), 0), Check::BadLength},
        {"ioctrl dataSize 3", withHead(head(0, kOpIoCtrlUser, 3), 3), Check::BadLength},
        {"ioctrl dataSize 1025", withHead(head(0, kOpIoCtrlUser, 1025), 1025), Check::BadLength},
        {"inner dataSize 3", withHead(head(0, kOpIoCtrlInner, 3), 3), Check::BadLength},
        {"12-byte LOGIN_RESP2", withHead(head(0, kOpLoginResp2, 12), 12), Check::BadLength},
        {"short LOGIN_RESP", withHead(head(0, kOpLoginResp, 8), 8), Check::BadLength},
        {"login too short", withHead(head(0, kOpLogin, 20), 20), Check::BadLength},
        {"login too long", withHead(head(0, kOpLogin, 600), 600), Check::BadLength},
        {"ack with payload", withHead(head(0, kOpIoCtrlUserAck, 4), 4), Check::BadLength},
        {"request count beyond bytes", reqCount, Check::BadField},
        {"audio request not words", withHead(head(0, kOpAudioRequest, 6), 6), Check::BadLength},
        {"reset buffer 8 bytes", withHead(head(0, kOpResetBuffer, 8), 8), Check::BadLength},
        {"video block 1025 bytes", withHead(head(1, kOpVideoData, 1025), 1025), Check::BadLength},
        {"video block past frame", withHead(pastFrame, 1024), Check::BadField},
        {"video block overruns frame", withHead(overFrame, 1024), Check::BadField},
        {"video frame wraps", withHead(huge, 1024), Check::BadField},
        {"audio sizes disagree", withHead(audioMismatch, 117), Check::BadField},
        {"audio 1281 bytes", withHead(audioBig, 1281), Check::BadLength},
        {"unknown opcode", withHead(head(0, 0x55, 0), 0), Check::UnknownOpcode},
    };
    // The checks use EXPECT, so one wrong verdict does not hide the rest, and the trace gives the
    // name of the failing case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Packet p;
        EXPECT_EQ(decodePacket(c.pkt.data(), c.pkt.size(), &p), c.want);
    }

    // And the good neighbours of those cases pass.
    const std::vector<Bytes> good = {
        withHead(head(0, kOpIoCtrlUser, 4), 4),
        withHead(head(0, kOpIoCtrlUser, 1024), 1024),
        withHead(head(0, kOpIoCtrlUser, 8), 8, 10), // trailing bytes are ignored
        withHead(head(0, kOpLoginResp2, 32), 32),
        withHead(video, 1024),
        withHead(audio, 116),
    };
    // These hold the allowed side of the limits: 4 and 1024 bytes are both accepted for an ioctrl,
    // where 3 and 1025 are refused.
    for (const Bytes &b : good) {
        Packet p;
        EXPECT_EQ(decodePacket(b.data(), b.size(), &p), Check::Ok);
    }
}

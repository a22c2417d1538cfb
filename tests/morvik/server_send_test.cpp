// Server sending against a raw client on session 1, time driven by hand.
#include "morvik_fixture.h"

using namespace morvik;
using namespace morvik::test;

class MorvikServerSend : public MorvikTest {
protected:
    // A server channel with a logged-in raw client (resend asked for).
    int loggedInServer(uint8_t resend = 1) {
        useManualClock();
        Bytes login = wire::encodeLogin(1, "admin", "pw", resend, wire::localCapability(), 257);
        bool sent = false;
        onSleep = [this, login, sent]() mutable {
            if (!sent) {
                sent = true;
                net.inject(kServerSid, 0, login);
            }
        };
        return avServStart3(kServerSid, nullptr, 5, 0, 0, nullptr);
    }
    std::vector<wire::ProtoHead> sent(uint8_t type, uint8_t op) {
        std::vector<wire::ProtoHead> out;
        for (const Written &w : net.written(kServerSid)) {
            wire::Packet p;
            if (wire::decodePacket(w.bytes.data(), w.bytes.size(), &p) == wire::Check::Ok &&
                p.head.type == type && p.head.opCode == op)
                out.push_back(p.head);
        }
        return out;
    }
};

TEST_F(MorvikServerSend, PacingSleepsEveryIntervalOfBlocks) {
    int idx = loggedInServer();
    ASSERT_GE(idx, 0);
    onSleep = nullptr;
    ASSERT_EQ(avServSetDelayInterval(idx, 4, 10), 0);
    std::vector<char> frame(10 * 1024 - 16, 'f');
    const uint32_t t0 = clock.nowMs();
    ASSERT_EQ(
        avSendFrameData(idx, frame.data(), static_cast<int>(frame.size()), "0123456789abcdef", 16),
        0);
    EXPECT_EQ(msSince(clock.nowMs(), t0), 20u); // after blocks 4 and 8
    EXPECT_EQ(sent(1, wire::kOpVideoData).size(), 10u);
}

TEST_F(MorvikServerSend, ResendRequestsAndLostFrames) {
    int idx = loggedInServer();
    ASSERT_GE(idx, 0);
    std::vector<char> frame(3000, 'x');
    ASSERT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), 0);
    int frames = 0, bytes = 0;
    EXPECT_EQ(avServGetResendFrmCount(idx, &frames), 0);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(avServGetResendSize(idx, &bytes), 0);
    EXPECT_EQ(bytes, 262144);
    wire::VideoRequest req;
    req.frame = 0;
    req.positions = {2};
    // Too soon: the block was just sent.
    net.deliverNow(kServerSid, 0, wire::encodeVideoRequest(0, req));
    EXPECT_TRUE(sent(1, wire::kOpVideoDataResend).empty());
    clock.advance(500);
    net.deliverNow(kServerSid, 0, wire::encodeVideoRequest(0, req));
    auto resent = sent(1, wire::kOpVideoDataResend);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].pos, 2u);
    // A frame it no longer holds.
    req.frame = 7;
    net.deliverNow(kServerSid, 0, wire::encodeVideoRequest(0, req));
    auto lost = sent(1, wire::kOpVideoDataLost);
    ASSERT_EQ(lost.size(), 1u);
    // The frame's completion frees the store and is answered.
    net.deliverNow(kServerSid, 0,
                   wire::encodeFramePair(0, wire::kOpVideoComplete, 0, 0, wire::FramePair{0, 5}));
    EXPECT_EQ(sent(1, wire::kOpVideoDataOk).size(), 1u);
    EXPECT_EQ(avServGetResendFrmCount(idx, &frames), 0);
    EXPECT_EQ(frames, 0);
    EXPECT_FLOAT_EQ(avResendBufUsageRate(idx), 0.0f);
}

TEST_F(MorvikServerSend, FullStoreRefusesWithoutUsingAFrameNumber) {
    int idx = loggedInServer();
    ASSERT_GE(idx, 0);
    ASSERT_EQ(avServSetResendSize(idx, 4), 0); // 4 KiB
    EXPECT_EQ(avServSetResendSize(idx, 0), AV_ER_INVALID_ARG);
    std::vector<char> frame(3000, 'x');
    ASSERT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), 0);
    ASSERT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), 0);
    EXPECT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), AV_ER_EXCEED_MAX_SIZE);
    net.deliverNow(kServerSid, 0,
                   wire::encodeFramePair(0, wire::kOpVideoComplete, 0, 0, wire::FramePair{0, 5}));
    ASSERT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), 0);
    auto blocks = sent(1, wire::kOpVideoData);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().frmNo, 2u); // numbers stay consecutive
}

TEST_F(MorvikServerSend, QueueFullWithoutResend) {
    int idx = loggedInServer(0);
    ASSERT_GE(idx, 0);
    std::vector<char> frame(3000, 'x');
    // Nothing written: the frame number is given back.
    net.failWrites(kServerSid, 1);
    EXPECT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), AV_ER_SEND_QUEUE_FULL);
    // Part of the frame written: its number stays used.
    net.failWrites(kServerSid, 1, 1);
    EXPECT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), AV_ER_SEND_QUEUE_FULL);
    ASSERT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), 0);
    auto blocks = sent(1, wire::kOpVideoData);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().frmNo, 0u);
    EXPECT_EQ(blocks.back().frmNo, 1u);
}

TEST_F(MorvikServerSend, ChecksBeforeSending) {
    std::vector<char> frame(10, 'x');
    EXPECT_EQ(avSendFrameData(0, frame.data(), 10, nullptr, 0), AV_ER_NOT_SUPPORTED);
    int idx = loggedInServer();
    ASSERT_GE(idx, 0);
    EXPECT_EQ(avSendFrameData(idx, nullptr, 10, nullptr, 0), AV_ER_INVALID_ARG);
    EXPECT_EQ(avSendFrameData(idx, frame.data(), 0, nullptr, 0), AV_ER_INVALID_ARG);
    EXPECT_EQ(avSendAudioData(idx, frame.data(), 1281, nullptr, 0), AV_ER_EXCEED_MAX_SIZE);
    EXPECT_EQ(avServEnableAudioV2(idx), 0);
    EXPECT_EQ(avDASASetting(idx, 1, 10, 50, 5, 3, 50, 4), AV_ER_INVALID_ARG);
    EXPECT_EQ(avDASASetting(idx, 1, 3, 50, 5, 3, 50, 2), 0);
    EXPECT_EQ(avDASACheck(idx), 2);
    EXPECT_EQ(avDASAReset(idx, 4), 0);
    EXPECT_EQ(avDASACheck(idx), 4);
}

TEST_F(MorvikServerSend, ClientAskedDelayIsBounded) {
    int idx = loggedInServer();
    ASSERT_GE(idx, 0);
    onSleep = nullptr;
    // The client asks for a minute per block; the server waits at most 100 ms.
    Bytes ask = wire::encodeIoCtrl(wire::kOpIoCtrlUser, 1, 1, 0xFF, "\x60\xEA", 2);
    net.deliverNow(kServerSid, 0, ask);
    EXPECT_EQ(recordAt(idx)->sendDelay.load(), 100u);
}

TEST_F(MorvikServerSend, BlockBitmapWithoutASendTaskIsIgnored) {
    int idx = loggedInServer();
    ASSERT_GE(idx, 0);
    std::vector<char> frame(3000, 'b');
    ASSERT_EQ(avSendFrameData(idx, frame.data(), 3000, nullptr, 0), 0);
    const std::size_t written = net.written(kServerSid).size();
    // Every bit clear: a send task would drop the frame's queued resends;
    // this server has none and keeps its store as it is.
    wire::ProtoHead h = wire::makeHead(wire::kTypeCtrl, wire::kOpVideoBitmap);
    h.dataSize = 8;
    Bytes pkt(24 + 8, 0);
    wire::encodeHead(h, pkt.data());
    net.deliverNow(kServerSid, 0, pkt);
    int frames = 0;
    ASSERT_EQ(avServGetResendFrmCount(idx, &frames), 0);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(net.written(kServerSid).size(), written);
}

// Control messages of a canal whose task re-sends them: the prebuffer, one
// message out at a time, re-sending by the pass, completion callbacks, and
// avSendIOCtrl's write-once path. Time driven by hand.
#include "ioctrl_pass.h"
#include "morvik_fixture.h"

#include <deque>
#include <vector>

using namespace morvik;
using namespace morvik::test;

namespace {

struct Done {
    int result;
    int canal;
    uint32_t ioType;
    void *user;
};
std::vector<Done> g_done;

void onDone(int result, int canal, uint32_t ioType, void *user) {
    g_done.push_back({result, canal, ioType, user});
}

} // namespace

class MorvikIoctrlPass : public MorvikTest {
protected:
    void SetUp() override {
        MorvikTest::SetUp();
        g_done.clear();
        useManualClock();
        Bytes login = wire::encodeLogin(1, "admin", "pw", 1, wire::localCapability(), 257);
        bool sent = false;
        onSleep = [this, login, sent]() mutable {
            if (!sent) {
                sent = true;
                net.inject(kServerSid, 0, login);
            }
        };
        canal = avServStart3(kServerSid, nullptr, 5, 0, 0, nullptr);
        ASSERT_GE(canal, 0);
        onSleep = nullptr;
        r = recordAt(canal);
        r->ioctrlByPass = true;
        r->canal.userData = &canal;
        net.clearWritten(kServerSid);
    }
    // The user control messages the server wrote since the last call.
    std::vector<wire::Packet> messages() {
        std::vector<wire::Packet> out;
        std::vector<Written> ws = net.written(kServerSid);
        net.clearWritten(kServerSid);
        for (Written &w : ws) {
            keep.push_back(std::move(w.bytes)); // packets point into these
            const Bytes &b = keep.back();
            wire::Packet p;
            if (wire::decodePacket(b.data(), b.size(), &p) == wire::Check::Ok &&
                p.head.opCode == wire::kOpIoCtrlUser)
                out.push_back(p);
        }
        return out;
    }
    void ack(const wire::Packet &p) {
        // The payload follows the header in the kept datagram.
        net.deliverNow(kServerSid, 0,
                       wire::encodeAckEcho(p.payload - wire::kHeadSize, wire::kOpIoCtrlUserAck));
    }
    int canal = -1;
    Record *r = nullptr;
    std::deque<Bytes> keep;
};

TEST_F(MorvikIoctrlPass, OneMessageOutUntilAcknowledgedThenItsCallback) {
    ASSERT_EQ(MORVIK2_SendIOCtrlWithCallBack(canal, 0x12345678u, "one", 3, onDone), 0);
    ASSERT_EQ(MORVIK2_SendIOCtrl(canal, 0x2000, "two", 3), 0);
    ioctrlStep(*r);
    auto out = messages();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(wire::getU32(out[0].payload), 0x12345678u); // the whole 32-bit type
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out[0].payload + 4), 3), "one");
    ioctrlStep(*r); // the second waits for the first's acknowledgement
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(g_done.empty());

    ack(out[0]);
    ioctrlStep(*r);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].result, 0);
    EXPECT_EQ(g_done[0].canal, canal);
    EXPECT_EQ(g_done[0].ioType, 0x12345678u);
    EXPECT_EQ(g_done[0].user, &canal);
    out = messages();
    ASSERT_EQ(out.size(), 1u); // the same pass sends the next
    EXPECT_EQ(wire::getU32(out[0].payload), 0x2000u);
    ack(out[0]);
    ioctrlStep(*r);
    EXPECT_EQ(g_done.size(), 1u); // no callback asked for
    EXPECT_FALSE(r->busy.load());
}

TEST_F(MorvikIoctrlPass, UnansweredMessageIsWrittenAgainOncePerIntervalWithAFreshSerial) {
    r->ioctrlInterval = 40;
    ASSERT_EQ(MORVIK2_SendIOCtrl(canal, 0x2000, "x", 1), 0);
    ioctrlStep(*r);
    auto first = messages();
    ASSERT_EQ(first.size(), 1u);
    clock.advance(39);
    ioctrlStep(*r);
    EXPECT_TRUE(messages().empty());
    clock.advance(1);
    ioctrlStep(*r);
    auto again = messages();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].head.frmNo, first[0].head.frmNo);
    EXPECT_EQ(again[0].head.nSerialNo, first[0].head.nSerialNo + 40);
    // An acknowledgement of the re-sent copy completes it.
    ack(again[0]);
    ioctrlStep(*r);
    EXPECT_FALSE(r->busy.load());
}

TEST_F(MorvikIoctrlPass, SendIOCtrlWritesOnceAndTheStepKeepsItsMessageWhileBusy) {
    // Returns at once (the manual clock would otherwise show a wait).
    const uint32_t t0 = clock.nowMs();
    ASSERT_EQ(avSendIOCtrl(canal, 0x3000, "a", 1), 0);
    EXPECT_EQ(clock.nowMs(), t0);
    EXPECT_EQ(avSendIOCtrl(canal, 0x3001, "b", 1), AV_ER_SENDIOCTRL_BUSY);
    auto out = messages();
    ASSERT_EQ(out.size(), 1u);

    // A queued message waits behind it and is sent once it is acknowledged.
    ASSERT_EQ(MORVIK2_SendIOCtrl(canal, 0x3002, "c", 1), 0);
    ioctrlStep(*r);
    EXPECT_TRUE(messages().empty());
    ack(out[0]);
    ioctrlStep(*r);
    out = messages();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(wire::getU32(out[0].payload), 0x3002u);
}

TEST_F(MorvikIoctrlPass, RefusedPuts) {
    std::vector<char> big(1021, 'b');
    EXPECT_EQ(MORVIK2_SendIOCtrl(canal, 0x2000, big.data(), 1021), AV_ER_EXCEED_MAX_SIZE);
    EXPECT_EQ(MORVIK2_SendIOCtrl(canal, 0x2000, big.data(), 1020), 0);
    EXPECT_EQ(MORVIK2_SendIOCtrl(canal, 0x2000, nullptr, 4), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_SendIOCtrl(-1, 0x2000, "x", 1), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_SendIOCtrl(channels(), 0x2000, "x", 1), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_SendIOCtrl(canal + 1, 0x2000, "x", 1), AV_ER_INVALID_ARG); // free canal
    // A full prebuffer refuses (1 KiB holds one message).
    ASSERT_EQ(MORVIK2_ServerSetIoCtrlBufSize(canal, 1), 0);
    EXPECT_EQ(MORVIK2_SendIOCtrl(canal, 0x2000, "x", 1), AV_ER_EXCEED_MAX_SIZE);
}

TEST_F(MorvikIoctrlPass, FailedSessionDropsTheMessageOut) {
    ASSERT_EQ(MORVIK2_SendIOCtrl(canal, 0x2000, "x", 1), 0);
    ioctrlStep(*r);
    ASSERT_EQ(messages().size(), 1u);
    net.setStatus(kServerSid, kSessClosedByRemote);
    clock.advance(1000);
    ioctrlStep(*r);
    EXPECT_FALSE(r->busy.load());
    EXPECT_TRUE(r->remoteClosed.load());
}

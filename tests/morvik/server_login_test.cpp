// Server start and the server's answer to login requests, with a raw client
// on session 1 and time driven by hand.
#include "morvik_fixture.h"

using namespace morvik;
using namespace morvik::test;

namespace {

Bytes loginRequest(uint16_t ver, uint32_t loginId, const std::string &acc, const std::string &pwd,
                   unsigned field, uint8_t resend = 1) {
    Bytes b = wire::encodeLogin(loginId, acc, pwd, resend, wire::localCapability(), field);
    wire::putU16(b.data() + 2, ver);
    return b;
}

int g_authCalls = 0;
int authAdmin(const char *account, const char *password) {
    ++g_authCalls;
    return std::string(account) == "admin" && std::string(password) == "pw";
}

} // namespace

class MorvikServerLogin : public MorvikTest {
protected:
    // Runs a server start while `script` is fed, one packet per server poll.
    void feed(std::vector<Bytes> script) {
        useManualClock();
        auto queue = std::make_shared<std::vector<Bytes>>(std::move(script));
        onSleep = [this, queue] {
            if (!queue->empty()) {
                net.inject(kServerSid, 0, queue->front());
                queue->erase(queue->begin());
            }
        };
    }
    std::vector<wire::Packet> answers() {
        answerBytes = net.written(kServerSid);
        std::vector<wire::Packet> out;
        for (const Written &w : answerBytes) {
            wire::Packet p;
            if (wire::decodePacket(w.bytes.data(), w.bytes.size(), &p) == wire::Check::Ok &&
                (p.head.opCode == wire::kOpLoginResp || p.head.opCode == wire::kOpLoginResp2))
                out.push_back(p);
        }
        return out;
    }
    std::vector<Written> answerBytes;
};

TEST_F(MorvikServerLogin, AnswersByTheRequestVersion) {
    struct Case {
        const char *name;
        uint16_t ver;
        unsigned field;
        uint8_t opCode;
        std::size_t size;
    };
    const Case cases[] = {
        {"ver 1: old answer, short fields", 1, 16, wire::kOpLoginResp, 36},
        {"ver 2: new answer, short fields", 2, 16, wire::kOpLoginResp2, 56},
        {"ver 8: new answer, long fields", 8, 257, wire::kOpLoginResp2, 56},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        feed({loginRequest(c.ver, 5, "admin", "pw", c.field)});
        int idx = avServStart(kServerSid, "admin", "pw", 5, 0x99, 0);
        ASSERT_GE(idx, 0);
        auto a = answers();
        ASSERT_FALSE(a.empty());
        const wire::Packet &last = a.back();
        EXPECT_EQ(last.head.opCode, c.opCode);
        EXPECT_EQ(answerBytes.back().bytes.size(), c.size);
        EXPECT_EQ(last.head.frmNo, 0x99u);
        EXPECT_EQ(last.head.ver, 8);
        EXPECT_EQ(last.head.nSerialNo, 5u); // the login id echoed
        EXPECT_EQ(last.payload[0], 0);
        EXPECT_EQ(recordAt(idx)->peerVer.load(), c.ver);
        avServStop(idx);
    }
}

TEST_F(MorvikServerLogin, WrongPasswordIsAnsweredAndTheServerKeepsWaiting) {
    feed({loginRequest(8, 1, "admin", "nope", 257), loginRequest(8, 2, "admin", "pw", 257)});
    int idx = avServStart(kServerSid, "admin", "pw", 5, 0, 0);
    ASSERT_GE(idx, 0);
    auto a = answers();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].payload[0], 3);
    EXPECT_EQ(a[1].payload[0], 0);
}

TEST_F(MorvikServerLogin, SameLoginIdIsNotCheckedAgain) {
    g_authCalls = 0;
    feed({loginRequest(8, 42, "admin", "pw", 257), loginRequest(8, 42, "admin", "pw", 257),
          loginRequest(8, 43, "admin", "pw", 257)});
    int granted = -1;
    int idx = avServStart3(kServerSid, authAdmin, 5, 0, 0, &granted);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(granted, 1);
    for (int i = 0; i < 4; ++i)
        clock.sleepMs(50); // let the rest of the script arrive
    EXPECT_EQ(answers().size(), 3u);
    EXPECT_EQ(g_authCalls, 2);
}

TEST_F(MorvikServerLogin, OldPeersAreCheckedEveryTime) {
    g_authCalls = 0;
    feed({loginRequest(3, 42, "admin", "pw", 257), loginRequest(3, 42, "admin", "pw", 257)});
    ASSERT_GE(avServStart2(kServerSid, authAdmin, 5, 0, 0), 0);
    clock.sleepMs(50);
    EXPECT_EQ(g_authCalls, 2);
}

TEST_F(MorvikServerLogin, ResendFollowsTheRequest) {
    feed({loginRequest(8, 1, "admin", "pw", 257, 0)});
    int granted = -1;
    ASSERT_GE(avServStart3(kServerSid, authAdmin, 5, 0, 0, &granted), 0);
    EXPECT_EQ(granted, 0);
    EXPECT_EQ(answers()[0].payload[8], 0);
}

TEST_F(MorvikServerLogin, FieldsWithoutTerminatorsNeverMatchALongerSecret) {
    Bytes req(24 + 56, 'A');
    wire::ProtoHead h = wire::makeHead(0, wire::kOpLogin);
    h.ver = 2;
    h.dataSize = 56;
    wire::encodeHead(h, req.data());
    // A 16-character secret cannot be carried in a 16-byte field.
    feed({req});
    EXPECT_EQ(avServStart(kServerSid, "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA", 1, 0, 0),
              AV_ER_TIMEOUT);
    auto a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].payload[0], 3);
}

TEST_F(MorvikServerLogin, NoCredentialsAcceptsEveryLogin) {
    feed({loginRequest(8, 1, "who", "ever", 257)});
    EXPECT_GE(avServStart(kServerSid, nullptr, nullptr, 1, 0, 0), 0);
}

TEST_F(MorvikServerLogin, EndingsOfAPendingStart) {
    useManualClock();
    EXPECT_EQ(avServStart(kServerSid, "admin", "pw", 1, 0, 0), AV_ER_TIMEOUT);
    onSleep = [this] { avServExit(kServerSid, 0); };
    EXPECT_EQ(avServStart(kServerSid, "admin", "pw", 0, 0, 0), AV_ER_SERVER_EXIT);
    onSleep = [this] { net.setStatus(kServerSid, kSessClosedByRemote); };
    EXPECT_EQ(avServStart(kServerSid, "admin", "pw", 0, 0, 0), AV_ER_SESSION_CLOSE_BY_REMOTE);
    for (int i = 0; i < lib().count; ++i)
        EXPECT_FALSE(recordAt(i)->inUse.load());
}

TEST_F(MorvikServerLogin, ArgumentErrorsAreReportedToThePeer) {
    const std::string longPw(257, 'x');
    EXPECT_EQ(avServStart(kServerSid, "admin", longPw.c_str(), 1, 0, 0), AV_ER_ACCPWD_TOO_LONG);
    EXPECT_EQ(net.errorsSent(kServerSid).back(),
              std::make_pair(AV_ER_ACCPWD_TOO_LONG, std::string("avServStart")));
    EXPECT_EQ(avServStart(-3, "a", "b", 1, 0, 0), AV_ER_INVALID_ARG);
}

TEST_F(MorvikServerLogin, NothingButALoginBeforeTheLogin) {
    useManualClock();
    // A control message before any login is neither queued nor acknowledged.
    bool once = false;
    onSleep = [this, &once] {
        if (!once) {
            once = true;
            net.inject(kServerSid, 0, ioctrl(1, 0x1234, "x"));
        }
    };
    EXPECT_EQ(avServStart(kServerSid, "admin", "pw", 1, 0, 0), AV_ER_TIMEOUT);
    EXPECT_TRUE(net.written(kServerSid).empty());
}

// Server start and the server's answer to login requests, with a raw client
// on session 1 and time driven by hand.
#include "login_limit.h"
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

// A wrong password is answered; the right one after it, on the same
// session, is refused too (at a slower pace), and a few refusals end the
// server start so the camera closes the session.
TEST_F(MorvikServerLogin, ARefusalSticksUntilANewSession) {
    useManualClock();
    uint32_t id = 0;
    onSleep = [&] { // the client sends a new login every poll
        ++id;
        net.inject(kServerSid, 0, loginRequest(8, id, "admin", id == 1 ? "nope" : "pw", 257));
    };
    const uint32_t start = clock.nowMs();
    EXPECT_EQ(avServStart(kServerSid, "admin", "pw", 30, 0, 0), AV_ER_WRONG_ACCPWD);
    auto a = answers();
    ASSERT_EQ(a.size(), static_cast<size_t>(kMaxLoginRefusals));
    for (const wire::Packet &p : a)
        EXPECT_EQ(p.payload[0], 3);
    // Spaced by one, then two seconds.
    EXPECT_GE(clock.nowMs() - start, 3 * kRefusalSpacingMs);
    // A new session with the right password gets in, once its source's
    // short wait is over.
    net.clearWritten(kServerSid);
    EXPECT_GE(avServStart(kServerSid, "admin", "pw", 30, 0, 0), 0);
    a = answers();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back().payload[0], 0);
}

// A guesser opening session after session: from its third failure on, each
// new check waits twice as long as the last; another source is not slowed.
TEST_F(MorvikServerLogin, ASourceThatKeepsFailingIsSlowedAcrossSessions) {
    useManualClock();
    g_authCalls = 0;
    uint32_t id = 0;
    onSleep = [&] { net.inject(kServerSid, 0, loginRequest(8, ++id, "admin", "guess", 257)); };
    net.setPeerIp(kServerSid, "10.0.0.5");
    const uint32_t start = clock.nowMs();
    int sessions = 0;
    while (clock.nowMs() - start < 60000 && sessions < 100) {
        avServStart3(kServerSid, authAdmin, 2, 0, 0, nullptr);
        ++sessions;
    }
    // One check every 50 ms poll would be 1200; the waits allow a handful.
    EXPECT_GT(sessions, 10);
    EXPECT_LE(g_authCalls, 10);
    EXPECT_GE(g_authCalls, 4);
    // Someone else is answered at once.
    g_authCalls = 0;
    net.setPeerIp(kServerSid, "10.0.0.6");
    net.clearWritten(kServerSid);
    id = 100;
    onSleep = [&] { net.inject(kServerSid, 0, loginRequest(8, ++id, "admin", "pw", 257)); };
    const uint32_t other = clock.nowMs();
    EXPECT_GE(avServStart3(kServerSid, authAdmin, 2, 0, 0, nullptr), 0);
    EXPECT_LE(clock.nowMs() - other, 200u);
    EXPECT_EQ(g_authCalls, 1);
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

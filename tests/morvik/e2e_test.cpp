// The library over real sessions of the session layer, through an
// in-process relay: both roles in this process, or a raw peer on the
// device session where the library would not answer that way.
#include "morvik.h"
#include "morvik_wire.h"
#include "relay_suite.h"
#include "session_pair.h"
#include "test_limits.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;
namespace wire = morvik::wire;

// Raw peer on the device session: records login packets and answers them
// with a chosen result, or not at all.
struct RawPeer {
    // Guards logins and answer, which rawRecv uses while a test may be reading the list.
    std::mutex m;
    std::vector<SteadyClock::time_point> logins;
    int answer = -1; // -1: silent
};
// Null when no raw peer is in use, in which case rawRecv ignores what it gets.
RawPeer *g_raw = nullptr;

void rawRecv(int sid, unsigned char ch, char *buf, int size, int status) {
    if (status < 0 || !g_raw || size < 24)
        return;
    // Only packets that decode cleanly as a login request are recorded, so other traffic on the
    // channel cannot distort the counts that tests make.
    wire::Packet p;
    if (wire::decodePacket(reinterpret_cast<uint8_t *>(buf), static_cast<std::size_t>(size), &p) !=
            wire::Check::Ok ||
        p.head.type != 0 || p.head.opCode != wire::kOpLogin)
        return;
    int answer;
    {
        // The answer is copied out so that the lock is free again before the session is written
        // to. A silent peer still records the login.
        std::lock_guard<std::mutex> g(g_raw->m);
        g_raw->logins.push_back(SteadyClock::now());
        answer = g_raw->answer;
    }
    if (answer < 0)
        return;
    wire::LoginResponse r;
    r.result = static_cast<uint8_t>(answer);
    r.cap = wire::localCapability();
    wire::Bytes out = wire::encodeLoginResponse(p.head, 0, r, true);
    VEXO_Session_Write(sid, reinterpret_cast<const char *>(out.data()),
                       static_cast<int>(out.size()), ch);
}

class MorvikE2E : public vexolink::test::RelaySuite {
protected:
    void SetUp() override {
        // A failed assert inside a helper only leaves that helper; this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(startSessionLayer());
        const std::string log = "morvik_e2e_" + std::to_string(getpid()) + ".log";
        AV_Set_Log_Path(log.c_str(), 0);
        ASSERT_EQ(avInitialize(16), 16);
        uid_ = "MVKE2E" + std::to_string(getpid() % 100000) + std::to_string(++counter_);
        const vexolink::test::SessionPair p = vexolink::test::openSessionPair(uid_);
        ASSERT_EQ(p.login, 0);
        ASSERT_EQ(p.connect, p.client);
        client_ = p.client;
        device_ = p.device;
        ASSERT_GE(device_, 0);
    }
    void TearDown() override {
        // The library goes down before the session layer it runs on. The raw callback is taken off
        // before g_raw is cleared, and the mode, versions and faults are reset last because they
        // are process-wide and would carry over into the next test.
        avDeInitialize();
        if (g_raw)
            VEXO_Session_Set_Channel_RcvCb(device_, 0, nullptr, 0);
        g_raw = nullptr;
        VEXO_DeInitialize();
        VEXO_Test_ForceMode(-1);
        VEXO_Test_SetLocalVersions(0, 0);
        VexoFaultConfig none{};
        VEXO_Test_SetFaults(&none);
    }
    void useRawPeer(RawPeer &peer) {
        // Set before the callback is installed, or a login arriving in between would be dropped
        // without being recorded.
        g_raw = &peer;
        VEXO_Session_Set_Channel_RcvCb(device_, 0, rawRecv, 0);
    }
    // Both roles of the library on channel 0 of the session pair.
    void connect(int &client, int &server, const char *pw = "pw") {
        // Both starts block until the login is settled, so the server's side needs a thread of its
        // own. The results come back by reference and are not checked here; callers must assert
        // that they are not negative.
        auto srv = std::async(std::launch::async,
                              [this] { return avServStart(device_, "admin", "pw", 10, 0, 0); });
        int granted = -1;
        client = avClientStart2(client_, "admin", pw, 5, nullptr, 0, &granted);
        server = srv.get();
    }

    // Static because the framework builds a new fixture for each test, and every test needs a
    // fresh UID.
    static int counter_;
    RawPeer peer; // outlives the callbacks that may still run in TearDown
    std::string uid_;
    int client_ = -1;
    int device_ = -1;
};
int MorvikE2E::counter_ = 0;

} // namespace

TEST_F(MorvikE2E, CorrectPasswordLogsIn) {
    int client = -1, server = -1;
    connect(client, server);
    ASSERT_GE(client, 0);
    ASSERT_GE(server, 0);
    EXPECT_EQ(avSendIOCtrl(client, 0x1FF, "ping", 4), 0);
    uint32_t type = 0;
    char buf[16];
    EXPECT_EQ(avRecvIOCtrl(server, &type, buf, sizeof buf, 2000), 4);
    EXPECT_EQ(type, 0x1FFu);
    avClientStop(client);
    avServStop(server);
}

TEST_F(MorvikE2E, WrongPasswordIsRefused) {
    auto srv = std::async(std::launch::async,
                          [this] { return avServStart(device_, "admin", "pw", 2, 0, 0); });
    EXPECT_EQ(avClientStart2(client_, "admin", "wrong", 2, nullptr, 0, nullptr),
              AV_ER_WRONG_ACCPWD);
    // A wrong password does not end the server's start: it goes on waiting for a good login until
    // its own 2 seconds are up, while the client learns the reason.
    EXPECT_EQ(srv.get(), AV_ER_TIMEOUT);
}

TEST_F(MorvikE2E, OtherResultIsRejected) {
    peer.answer = 1;
    useRawPeer(peer);
    EXPECT_EQ(avClientStart2(client_, "admin", "pw", 2, nullptr, 0, nullptr), AV_ER_LOGIN_REJECTED);
}

TEST_F(MorvikE2E, SilentPeerGets32LoginPacketsThenTimeout) {
    VEXO_DeInitialize(); // new sessions in P2P mode
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    VEXO_Test_ForceMode(0);
    ASSERT_EQ(VEXO_Device_Login(uid_.c_str(), nullptr, nullptr), 0);
    // The accept blocks until the connect below arrives, so it runs on a thread. It writes
    // device_, which may only be used after the join.
    std::thread acceptor([this] { VEXO_Accept_ByUID(uid_.c_str(), &device_, 5000, nullptr); });
    client_ = VEXO_Get_SessionID();
    ASSERT_EQ(VEXO_Connect_ByUID_Parallel(uid_.c_str(), client_), client_);
    acceptor.join();
    useRawPeer(peer);
    const auto t0 = SteadyClock::now();
    EXPECT_EQ(avClientStart2(client_, "admin", "pw", 3, nullptr, 0, nullptr), AV_ER_TIMEOUT);
    const auto took = SteadyClock::now() - t0;
    // The last one may still be on its way; then no more come.
    const auto until = SteadyClock::now() + Ms(5000);
    while (SteadyClock::now() < until) {
        {
            std::lock_guard<std::mutex> g(peer.m);
            if (peer.logins.size() >= 32)
                break;
        }
        std::this_thread::sleep_for(Ms(5));
    }
    // Longer than the 100 ms between packets, so a 33rd one would have time to show up before the
    // count is checked.
    std::this_thread::sleep_for(Ms(150));
    std::lock_guard<std::mutex> g(peer.m);
    ASSERT_EQ(peer.logins.size(), 32u);
    const auto span = peer.logins.back() - peer.logins.front();
    // 32 packets have 31 gaps of about 100 ms, 3100 ms in all. The lower bound of 3000 ms leaves
    // 100 ms for jitter, and the upper one is wider for slow machines.
    EXPECT_GT(span, Ms(31 * 100 - 100));
    EXPECT_LT(span, Ms(31 * 100 + limitMs(600)));
    EXPECT_LT(took, Ms(3000 + limitMs(1000)));
}

TEST_F(MorvikE2E, ExitDuringLoginEndsIt) {
    // The peer keeps its default of staying silent, so the login remains pending until the exit
    // ends it.
    useRawPeer(peer);
    auto start = std::async(std::launch::async, [this] {
        return avClientStart2(client_, "admin", "pw", 20000, nullptr, 0, nullptr);
    });
    // Exit once the login is under way, however slow its thread is to start.
    const auto until = SteadyClock::now() + Ms(10000);
    for (bool sent = false; !sent && SteadyClock::now() < until;) {
        std::this_thread::sleep_for(Ms(5));
        std::lock_guard<std::mutex> g(peer.m);
        sent = !peer.logins.empty();
    }
    // Timed from the exit alone, so a slow start of the login thread does not count against the
    // limit.
    const auto t0 = SteadyClock::now();
    avClientExit(client_, 0);
    ASSERT_EQ(start.wait_for(Ms(10000)), std::future_status::ready);
    EXPECT_EQ(start.get(), AV_ER_CLIENT_EXIT);
    EXPECT_LT(SteadyClock::now() - t0, Ms(limitMs(500)));
}

TEST_F(MorvikE2E, SecondStartOnThePairIsRefused) {
    int client = -1, server = -1;
    connect(client, server);
    ASSERT_GE(client, 0);
    // The first login still holds channel 0 of this session, and the second start asks for the
    // same one.
    EXPECT_EQ(avClientStart2(client_, "admin", "pw", 2, nullptr, 0, nullptr),
              AV_ER_VEXO_CHANNEL_IN_USE);
}

TEST_F(MorvikE2E, LongPasswordTowardsAnOldPeerSendsNothing) {
    VEXO_DeInitialize();
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    VEXO_Test_SetLocalVersions(0x01000000, 8); // this process's peers look old
    ASSERT_EQ(VEXO_Device_Login(uid_.c_str(), nullptr, nullptr), 0);
    std::thread acceptor([this] { VEXO_Accept_ByUID(uid_.c_str(), &device_, 5000, nullptr); });
    client_ = VEXO_Get_SessionID();
    ASSERT_EQ(VEXO_Connect_ByUID_Parallel(uid_.c_str(), client_), client_);
    acceptor.join();
    // Confirms the premise of the test: the client really sees an old version at the other end.
    ASSERT_EQ(VEXO_Get_Remote_ProtocolVersion(client_), 8);
    // The peer would accept any login, so the refusal below can only be the client's own.
    peer.answer = 0;
    useRawPeer(peer);
    EXPECT_EQ(avClientStart2(client_, "admin", "0123456789abcdef", 2, nullptr, 0, nullptr),
              AV_ER_ACCPWD_TOO_LONG);
    // Gives a packet sent by mistake time to arrive before the list is checked for being empty.
    std::this_thread::sleep_for(Ms(100));
    {
        std::lock_guard<std::mutex> g(peer.m);
        EXPECT_TRUE(peer.logins.empty());
    }
    // The limit lies between the two passwords: 16 characters are refused, 15 go through.
    EXPECT_GE(avClientStart2(client_, "admin", "0123456789abcde", 2, nullptr, 0, nullptr), 0);
}

TEST_F(MorvikE2E, ControlMessagesUnderLossArriveOnceInOrder) {
    int client = -1, server = -1;
    connect(client, server);
    ASSERT_GE(client, 0);
    ASSERT_GE(server, 0);
    // Set after the login, so the faults hit only the messages.
    VexoFaultConfig f{};
    f.seed = 11;
    f.tx.loss = 0.10;
    f.tx.duplicate = 0.05;
    VEXO_Test_SetFaults(&f);
    constexpr int kCount = 200;
    auto send = [](int idx) {
        for (int i = 0; i < kCount; ++i) {
            // The message is its own number, so one comparison catches loss, repeats and wrong
            // order: a second "7" arrives where "8" is expected.
            const std::string d = std::to_string(i);
            if (int rc = avSendIOCtrl(idx, 0x300, d.data(), static_cast<uint32_t>(d.size())))
                return rc;
        }
        return 0;
    };
    auto recv = [](int idx) {
        for (int i = 0; i < kCount; ++i) {
            char b[16];
            uint32_t t;
            int n = avRecvIOCtrl(idx, &t, b, sizeof b, 5000);
            if (n < 0)
                return n;
            if (std::string(b, static_cast<std::size_t>(n)) != std::to_string(i)) {
                ADD_FAILURE() << "message " << i << " got \"" << std::string(b, n) << "\"";
                return -1;
            }
        }
        return 0;
    };
    // Both directions run at once, so each end sends and receives on the same channel at the same
    // time.
    auto s1 = std::async(std::launch::async, send, client);
    auto s2 = std::async(std::launch::async, send, server);
    auto r1 = std::async(std::launch::async, recv, server);
    auto r2 = std::async(std::launch::async, recv, client);
    EXPECT_EQ(s1.get(), 0);
    EXPECT_EQ(s2.get(), 0);
    EXPECT_EQ(r1.get(), 0);
    EXPECT_EQ(r2.get(), 0);
}

TEST_F(MorvikE2E, PeerClosingTheSessionEndsPendingCalls) {
    int client = -1, server = -1;
    connect(client, server);
    ASSERT_GE(client, 0);
    auto recv = std::async(std::launch::async, [client] {
        uint32_t t;
        char b[8];
        return avRecvIOCtrl(client, &t, b, sizeof b, 10000);
    });
    // Lets the receive get under way, so that the close meets a call that is already waiting.
    std::this_thread::sleep_for(Ms(100));
    avServStop(server);
    VEXO_Session_Close(device_);
    ASSERT_EQ(recv.wait_for(Ms(10000)), std::future_status::ready);
    const int rc = recv.get();
    // Which of the two codes comes depends on how the close is noticed, so either is accepted.
    // AV_ER_TIMEOUT is not: the call must end because of the close.
    EXPECT_TRUE(rc == AV_ER_SESSION_CLOSE_BY_REMOTE || rc == AV_ER_VEXO_SESSION_CLOSED) << rc;
    // Our own close marks the channel closed: every later call says so.
    VEXO_Session_Close(client_);
    uint32_t t;
    char b[8];
    // Even with a zero wait the answer is the closed state and not a lack of data.
    EXPECT_EQ(avRecvIOCtrl(client, &t, b, sizeof b, 0), AV_ER_VEXO_SESSION_CLOSED);
    EXPECT_EQ(avSendIOCtrl(client, 0x300, "x", 1), AV_ER_VEXO_SESSION_CLOSED);
    avClientStop(client);
}

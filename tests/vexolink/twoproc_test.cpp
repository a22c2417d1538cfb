// Two processes on loopback: the device in a child process, the client
// here, both through an in-process rendezvous and relay server.
#include "child_process.h"
#include "pattern.h"
#include "relay_fixture.h"
#include "relay_server.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#ifndef VXTEST_PEER
#error VXTEST_PEER must name the peer program
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Received {
    std::mutex m;
    std::set<long> seen[2];
    std::atomic<long> bad{0};
    std::atomic<int> status{0};
    std::atomic<long> statusAtMs{-1};
    Clock::time_point start = Clock::now();
};
Received *gRx = nullptr;

void onRecv(int, unsigned char channel, char *buf, int size, int status) {
    if (status) {
        if (gRx->status == 0) {
            gRx->statusAtMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gRx->start)
                    .count();
            gRx->status = status;
        }
        return;
    }
    const long index = vxtest::checkPacket(buf, size, channel);
    if (index < 0) {
        ++gRx->bad;
        return;
    }
    std::lock_guard<std::mutex> lock(gRx->m);
    gRx->seen[channel == 0 ? 0 : 1].insert(index);
}

struct PeerReport {
    long got0 = -1, got5 = -1, bad = -1, sent = -1;
    unsigned long long dropped = 0;
};

PeerReport parseReport(const std::string &line) {
    PeerReport r;
    std::istringstream in(line);
    std::string word;
    in >> word >> r.got0 >> r.got5 >> r.bad >> word >> r.sent >> word >> r.dropped;
    return r;
}

class TwoProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay_.ok());
        rx_ = std::make_unique<Received>();
        gRx = rx_.get();
    }
    void TearDown() override {
        VEXO_DeInitialize();
        VEXO_Test_BlockDirect(0);
        VEXO_Test_SetPeerTimeout(0);
        gRx = nullptr;
    }

    // Starts the device child and connects to it; returns the client sid.
    int startAndConnect(const std::string &uid, long perChannel,
                        const std::vector<std::string> &env = {}) {
        if (!child_.start({VXTEST_PEER, uid, std::to_string(perChannel)}, env))
            return -100;
        if (child_.waitLine("READY", 10000).empty())
            return -101;
        if (VEXO_Initialize2(0) != 0)
            return -102;
        const int sid = VEXO_Get_SessionID();
        VEXO_Session_Set_Channel_RcvCb(sid, 0, onRecv, 0);
        VEXO_Session_Set_Channel_RcvCb(sid, 5, onRecv, 0);
        const int r = VEXO_Connect_ByUID_Parallel(uid.c_str(), sid);
        return r < 0 ? r : sid;
    }

    void sendAll(int sid, long perChannel) {
        char buf[vxtest::kMaxSize];
        for (long i = 0; i < perChannel; ++i) {
            for (unsigned char ch : {0, 5}) {
                const int n = vxtest::makePacket(static_cast<uint32_t>(i), ch, buf);
                int r;
                while ((r = VEXO_Session_Write(sid, buf, n, ch)) == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                ASSERT_EQ(r, n);
            }
            if (i % 32 == 31)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Waits until nothing new has come for quietMs (or timeoutMs in all).
    void waitQuiet(int quietMs, int timeoutMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t last = 0;
        auto changed = Clock::now();
        while (Clock::now() < until) {
            const size_t now = received(0) + received(1);
            if (now != last) {
                last = now;
                changed = Clock::now();
            } else if (now > 0 && Clock::now() - changed > std::chrono::milliseconds(quietMs)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    size_t received(int slot) {
        std::lock_guard<std::mutex> lock(rx_->m);
        return rx_->seen[slot].size();
    }

    void waitReceived(size_t each, int timeoutMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while ((received(0) < each || received(1) < each) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    vexolink::test::RelayFixture relay_;
    vxtest::ChildProcess child_;
    std::unique_ptr<Received> rx_;
};

TEST_F(TwoProcessTest, TenThousandPacketsEachWayOnTwoChannelsArriveWhole) {
    const long n = 10000;
    const int sid = startAndConnect("TWOPROC0000000000001", n);
    ASSERT_GE(sid, 0);
    std::thread sender([&] { sendAll(sid, n); });
    waitReceived(n, 30000);
    sender.join();
    EXPECT_EQ(received(0), static_cast<size_t>(n));
    EXPECT_EQ(received(1), static_cast<size_t>(n));
    EXPECT_EQ(rx_->bad.load(), 0);
    // Give the peer time to drain, then close: it reports what it got.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    VEXO_Session_Close(sid);
    const PeerReport peer = parseReport(child_.waitLine("RECEIVED", 10000));
    EXPECT_EQ(peer.got0, n);
    EXPECT_EQ(peer.got5, n);
    EXPECT_EQ(peer.bad, 0);
    EXPECT_EQ(child_.wait(5000), 0);
}

TEST_F(TwoProcessTest, SeededLossDropsTheCountTheSeedGivesAndSurvivorsAreWhole) {
    const long n = 10000;
    const unsigned long long seed = 20261221;
    const int sid = startAndConnect(
        "TWOPROC0000000000002", n,
        {"VEXOLINK_FAULT_SEED=" + std::to_string(seed), "VEXOLINK_FAULT_TX_LOSS=0.05"});
    ASSERT_GE(sid, 0);
    const unsigned long long expectedLost = VEXO_Test_ExpectedLoss(seed, 0, 0.05, 0, 2 * n);
    waitQuiet(500, 20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    VEXO_Session_Close(sid);
    const PeerReport peer = parseReport(child_.waitLine("RECEIVED", 10000));
    EXPECT_EQ(peer.sent, 2 * n);
    EXPECT_EQ(peer.dropped, expectedLost);
    EXPECT_EQ(received(0) + received(1), static_cast<size_t>(2 * n) - expectedLost);
    EXPECT_EQ(rx_->bad.load(), 0);
    // 5% of 20000, within a wide margin: the model really is a 5% loss.
    EXPECT_GT(expectedLost, 800u);
    EXPECT_LT(expectedLost, 1200u);
    EXPECT_EQ(child_.wait(5000), 0);
}

TEST_F(TwoProcessTest, DeviceEndingCleanlyGivesMinus22AtOnce) {
    const int sid = startAndConnect("TWOPROC0000000000003", 0);
    ASSERT_GE(sid, 0);
    EXPECT_EQ(VEXO_Check_Session_Status(sid), 0);
    rx_->start = Clock::now();
    child_.signal(SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (VEXO_Check_Session_Status(sid) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rx_->start).count();
    EXPECT_EQ(VEXO_Check_Session_Status(sid), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_LT(ms, 500);
    EXPECT_EQ(VEXO_Session_Write(sid, "x", 1, 0), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_EQ(child_.wait(5000), 0);
    // The receive callbacks were told too.
    const auto cbUntil = Clock::now() + std::chrono::seconds(1);
    while (rx_->status == 0 && Clock::now() < cbUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(rx_->status.load(), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
}

TEST_F(TwoProcessTest, KilledDeviceGivesMinus23WithinThePeerTimeout) {
    VEXO_Test_SetPeerTimeout(1500);
    const int sid = startAndConnect("TWOPROC0000000000004", 0);
    ASSERT_GE(sid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rx_->start = Clock::now();
    child_.signal(SIGKILL);
    child_.wait(2000);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (VEXO_Check_Session_Status(sid) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rx_->start).count();
    EXPECT_EQ(VEXO_Check_Session_Status(sid), VEXO_ER_REMOTE_TIMEOUT_DISCONNECT);
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 2500);
}

TEST_F(TwoProcessTest, KilledDeviceRegistrationExpires) {
    const int sid = startAndConnect("TWOPROC0000000000005", 0);
    ASSERT_GE(sid, 0);
    child_.signal(SIGKILL);
    child_.wait(2000);
    VEXO_Session_Close(sid);
    // The fixture forgets a device 5 s after its last keep-alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    const int again = VEXO_Get_SessionID();
    EXPECT_EQ(VEXO_Connect_ByUID_Parallel("TWOPROC0000000000005", again), VEXO_ER_DEVICE_OFFLINE);
    VEXO_Session_Close(again);
}

TEST_F(TwoProcessTest, DirectTrafficBlockedGoesThroughTheRelayAsMode1) {
    VEXO_Test_BlockDirect(1);
    const long n = 2000;
    const int sid = startAndConnect("TWOPROC0000000000006", n, {"VEXOLINK_BLOCK_DIRECT=1"});
    ASSERT_GE(sid, 0);
    st_VexoSessInfo info;
    ASSERT_EQ(VEXO_Session_Check(sid, &info), 0);
    EXPECT_EQ(info.Mode, VEXO_MODE_RELAY);
    EXPECT_STREQ(info.UID, "TWOPROC0000000000006");
    EXPECT_NE(child_.waitLine("ACCEPTED", 5000).find("MODE 1"), std::string::npos);
    std::thread sender([&] { sendAll(sid, n); });
    waitReceived(n, 20000);
    sender.join();
    EXPECT_EQ(received(0), static_cast<size_t>(n));
    EXPECT_EQ(received(1), static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    VEXO_Session_Close(sid);
    const PeerReport peer = parseReport(child_.waitLine("RECEIVED", 10000));
    EXPECT_EQ(peer.got0, n);
    EXPECT_EQ(peer.got5, n);
    EXPECT_GT(relay_.stats().relayed, static_cast<unsigned long long>(4 * n));
    EXPECT_EQ(child_.wait(5000), 0);
}

} // namespace

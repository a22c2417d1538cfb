// Two processes on loopback: sessions between a device process and this one.
#include "test_limits.h"
#include "twoproc_fixture.h"

namespace {

using namespace vxtest;

// Starts a device child for each case through startAndConnect and checks how the session behaves
// from this side. The traffic cases wait for arrivals, close the session, and then read the
// child's RECEIVED line, so both ends' counts can be compared. The cases about a lost device send
// no packets; they signal the child and look at the status or at a new connection attempt. Each
// test uses its own UID.
TEST_F(TwoProcessTest, TenThousandPacketsEachWayOnTwoChannelsArriveWhole) {
    const long n = 10000;
    const int sid = startAndConnect("TWOPROC0000000000001", n);
    ASSERT_GE(sid, 0);
    // Sending has its own thread so that traffic runs both ways at once while this thread waits
    // for arrivals. It is joined before the session is closed, since sendAll still writes to sid.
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
    // The fault settings go into the child's environment, so the loss applies to what the device
    // sends.
    const int sid = startAndConnect(
        "TWOPROC0000000000002", n,
        {"VEXOLINK_FAULT_SEED=" + std::to_string(seed), "VEXOLINK_FAULT_TX_LOSS=0.05"});
    ASSERT_GE(sid, 0);
    // The same seed and rate as the child, over one sequence of 2 * n = 20000 packets for both
    // channels together. At 5% about 1000 are lost, so some 19000 are waited for.
    const unsigned long long expectedLost = VEXO_Test_ExpectedLoss(seed, 0, 0.05, 0, 2 * n);
    // Every survivor, however long a loaded machine takes to bring them;
    // then a pause in which no more may come.
    waitTotal(static_cast<size_t>(2 * n - static_cast<long>(expectedLost)), 30000);
    // waitTotal returns as soon as the expected number is there; this pause lets a surplus packet
    // show up and break the equality below.
    waitQuiet(300, 5000);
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
    // Restarted just before the signal, so the time measured leaves out starting and connecting.
    rx_->start = Clock::now();
    child_.signal(SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (VEXO_Check_Session_Status(sid) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rx_->start).count();
    EXPECT_EQ(VEXO_Check_Session_Status(sid), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_LT(ms, limitMs(500)); // not the 10 s peer timeout
    // A write on the ended session gives the same code as the status check, not 0, which sendAll
    // would take as a reason to retry.
    EXPECT_EQ(VEXO_Session_Write(sid, "x", 1, 0), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_EQ(child_.wait(5000), 0);
    // The receive callbacks were told too.
    const auto cbUntil = Clock::now() + std::chrono::seconds(1);
    // The session status and the callback are told separately, so the callback gets a wait of its
    // own.
    while (rx_->status == 0 && Clock::now() < cbUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(rx_->status.load(), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
}

TEST_F(TwoProcessTest, KilledDeviceGivesMinus23WithinThePeerTimeout) {
    // Set before startAndConnect, so the short timeout is in force from the start of the session.
    // TearDown sets it back to 0.
    VEXO_Test_SetPeerTimeout(1500);
    const int sid = startAndConnect("TWOPROC0000000000004", 0);
    ASSERT_GE(sid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rx_->start = Clock::now();
    child_.signal(SIGKILL);
    child_.wait(2000);
    const auto until = Clock::now() + std::chrono::seconds(8);
    while (VEXO_Check_Session_Status(sid) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rx_->start).count();
    EXPECT_EQ(VEXO_Check_Session_Status(sid), VEXO_ER_REMOTE_TIMEOUT_DISCONNECT);
    // The bound lies below 1500 because the silence may begin somewhat before the kill: the last
    // packet heard is older than the signal.
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 1500 + limitMs(1000));
}

TEST_F(TwoProcessTest, KilledDeviceRegistrationExpires) {
    const int sid = startAndConnect("TWOPROC0000000000005", 0);
    ASSERT_GE(sid, 0);
    child_.signal(SIGKILL);
    child_.wait(2000);
    VEXO_Session_Close(sid);
    // The fixture forgets a device 5 s after its last keep-alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    // The 6.5 s pause leaves 1.5 s over the 5 s expiry. A fresh session id is needed, as the old
    // one was closed, and it is closed too although its connection fails.
    const int again = VEXO_Get_SessionID();
    EXPECT_EQ(VEXO_Connect_ByUID_Parallel("TWOPROC0000000000005", again), VEXO_ER_DEVICE_OFFLINE);
    VEXO_Session_Close(again);
}

TEST_F(TwoProcessTest, DirectTrafficBlockedGoesThroughTheRelayAsMode1) {
    // This blocks direct traffic for the client, and the child's environment variable does so for
    // the device. TearDown lifts the block again.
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
    // The data alone is 4 * n = 8000 packets: 2000 on each of two channels in each direction. The
    // count must be greater, as the session's own packets take the relay too.
    EXPECT_GT(relay_.stats().relayed, static_cast<unsigned long long>(4 * n));
    EXPECT_EQ(child_.wait(5000), 0);
}

} // namespace

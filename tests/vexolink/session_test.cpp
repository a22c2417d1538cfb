// Sessions inside one process: a device UID logged in and a client
// connecting to it, through an in-process relay server.
#include "crypto.h"
#include "pattern.h"
#include "relay_server.h"
#include "relay_suite.h"
#include "session_pair.h"
#include "test_limits.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds, rounded down: 99.9 ms counts as 99. The steady clock keeps changes
// to the wall clock out of the timing checks.
long msSince(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Polls done about every 2 ms on the calling thread. The condition is tested before the deadline,
// so one that already holds succeeds even with a timeout of 0, and one that turns true during the
// last sleep still counts. As done may run many times, it has to bear being repeated.
template <typename F> bool waitFor(F done, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SessionTest : public vexolink::test::RelaySuite {
protected:
    // A fatal failure while starting is passed on to this fixture, so googletest skips the test
    // body instead of running it against a layer that did not start. TearDown still runs.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startSessionLayer()); }

    // The hooks are process-wide, so whatever a test sets would otherwise carry over into the next
    // one. googletest runs this after a failed ASSERT too, which is why tests need not reset these
    // values themselves. The LAN port and target are not covered here: the tests that change them
    // put them back.
    void TearDown() override {
        VEXO_DeInitialize();
        VEXO_Test_BlockDirect(0);
        VEXO_Test_ForceMode(-1);
        VEXO_Test_SetLocalVersions(0, 0);
        VEXO_Test_SetNatType(0);
        VEXO_Test_SetPeerTimeout(0);
        VEXO_Test_SetConnectTimeout(0);
        // Value-initialization zeroes every field, so this config asks for no loss, delay or rate.
        VexoFaultConfig none{};
        VEXO_Test_SetFaults(&none);
        VEXO_Set_Max_Session_Number(VEXO_MAX_SESSIONS);
    }

    // Logs in uid (when asked), connects a client to it and accepts; false on failure.
    bool open(const char *uid, int *client, int *device, bool login = true) {
        // Both ids are written even when opening failed, so callers assert on the result before
        // using them. With login false the UID must already be logged in, as in the later rounds
        // of the churn test.
        const vexolink::test::SessionPair p = vexolink::test::openSessionPair(uid, login);
        *client = p.client;
        *device = p.device;
        return p.ok();
    }
};

// Counting receiver: which indices arrived whole on each channel.
struct Sink {
    // Guards seen only; the two counters below are atomic and are touched without it.
    std::mutex m;
    // One set for each value of the channel byte. A set keeps an index once, so a packet delivered
    // twice does not raise the count and cannot hide a lost one.
    std::set<long> seen[256];
    // Packets for which checkPacket gave a negative index.
    std::atomic<int> bad{0};
    // The latest nonzero status handed to the receiver, or 0 while there was none.
    std::atomic<int> status{0};
};
// The receive callback has no user pointer, so a test's sink reaches sinkRecv through this global.
// Tests set it before giving sinkRecv to a channel.
Sink *gSink = nullptr;

void sinkRecv(int, unsigned char channel, char *buf, int size, int status) {
    // A nonzero status reports on the session and carries no packet, so buf is left unread and
    // nothing is counted.
    if (status) {
        gSink->status = status;
        return;
    }
    // The channel the packet arrived on goes into the check, so a packet is judged against that
    // channel and not merely against its own bytes.
    const long index = vxtest::checkPacket(buf, size, channel);
    if (index < 0) {
        ++gSink->bad;
        return;
    }
    // The test thread reads the sets through sinkCount while packets are still arriving, and the
    // two directions of a session share one sink.
    std::lock_guard<std::mutex> lock(gSink->m);
    gSink->seen[channel].insert(index);
}

// The number of different indices seen, not of deliveries. It takes the lock itself, so it can be
// polled from waitFor during a transfer.
size_t sinkCount(unsigned char channel) {
    std::lock_guard<std::mutex> lock(gSink->m);
    return gSink->seen[channel].size();
}

// Sends indices 0 to n - 1 and returns once each has been tried to an outcome other than "buffer
// full". It returns no error: a packet that was refused shows up as a missing index at the
// receiver.
void sendPattern(int sid, unsigned char channel, long n) {
    char buf[vxtest::kMaxSize];
    for (long i = 0; i < n; ++i) {
        const int len = vxtest::makePacket(static_cast<uint32_t>(i), channel, buf);
        // A return of 0 means the send buffer is full and the same packet is worth trying again. A
        // negative code leaves the loop as well, so a dead session cannot hold the sender here
        // forever.
        while (VEXO_Session_Write(sid, buf, len, channel) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // A short pause after indices 31, 63, 95 and so on keeps a long run from being one
        // unbroken burst. For n = 1000 that makes 31 pauses.
        if (i % 32 == 31)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

TEST_F(SessionTest, ConnectsByUidAndReportsThePeer) {
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000001", &c, &d));
    EXPECT_GE(c, 0);
    EXPECT_LT(c, VEXO_MAX_SESSIONS);
    st_VexoSessInfo info;
    ASSERT_EQ(VEXO_Session_Check(c, &info), 0);
    EXPECT_EQ(info.Mode, VEXO_MODE_LAN); // same host
    EXPECT_STREQ(info.UID, "SESS0000000000000001");
    EXPECT_STREQ(info.RemoteIP, "127.0.0.1");
    // Role is 0 at the end that connected and 1 at the end that accepted; the check on d below
    // expects the other value.
    EXPECT_EQ(info.Role, 0);
    // New enough for the long login fields and both modern audio modes.
    EXPECT_GE(info.PeerLibraryVersion, 0x03010415u);
    EXPECT_GE(VEXO_Get_Remote_ProtocolVersion(c), 17);
    // The record by its byte offsets, as callers read it.
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(&info);
    uint32_t at80;
    // Copying the four bytes avoids a misaligned or aliased read through a cast pointer. The
    // comparison that follows then pins PeerLibraryVersion to byte 80, so moving a field ahead of
    // it fails here.
    memcpy(&at80, raw + 80, 4);
    EXPECT_EQ(at80, info.PeerLibraryVersion);
    EXPECT_EQ(raw[0], info.Mode);

    ASSERT_EQ(VEXO_Session_Check(d, &info), 0);
    EXPECT_EQ(info.Role, 1);
    EXPECT_STREQ(info.UID, "SESS0000000000000001"); // which local device it is for
}

TEST_F(SessionTest, PacketsArriveWholeOnTheirChannelBothWays) {
    Sink sink;
    gSink = &sink;
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000002", &c, &d));
    // Each end listens on both channels. Client packets on channel 0 arrive at d and device
    // packets on channel 5 arrive at c, so the two runs land in separate sets of the same sink.
    for (int sid : {c, d}) {
        VEXO_Session_Set_Channel_RcvCb(sid, 0, sinkRecv, 0);
        VEXO_Session_Set_Channel_RcvCb(sid, 5, sinkRecv, 0);
    }
    const long n = 1000;
    std::thread t1([&] { sendPattern(c, 0, n); });
    std::thread t2([&] { sendPattern(d, 5, n); });
    t1.join();
    t2.join();
    // Both sets must hold all 1000 indices. Because sets ignore repeats, reaching n proves that
    // nothing is missing, while the bad count that follows covers damage.
    EXPECT_TRUE(waitFor([&] { return sinkCount(0) == n && sinkCount(5) == n; }, 5000));
    EXPECT_EQ(sink.bad.load(), 0);
    // Nothing was sent on channel 1, so an entry here would mean a packet was filed under the
    // wrong channel.
    EXPECT_EQ(sinkCount(1), 0u);
    gSink = nullptr;
}

TEST_F(SessionTest, AKeyFrameBurstIsNotDropped) {
    // 250 KiB in packets of 1000 bytes or more, written back to back as a
    // key frame leaves the camera.
    Sink sink;
    gSink = &sink;
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000022", &c, &d));
    VEXO_Session_Set_Channel_RcvCb(d, 0, sinkRecv, 0);
    char buf[vxtest::kMaxSize];
    long bytes = 0;
    size_t packets = 0;
    // Stops once 256000 bytes are reached. As small packets are skipped, that takes at most 256
    // packets. The skipped indices leave gaps, so the check compares the number of packets and not
    // a range of indices.
    for (uint32_t i = 0; bytes < 250 * 1024; ++i) {
        if (vxtest::packetSize(i, 0) < 1000)
            continue;
        const int n = vxtest::makePacket(i, 0, buf);
        // There is no retry here, unlike in sendPattern: a 0 for a full buffer fails the test,
        // since the whole burst has to be taken at once.
        ASSERT_EQ(VEXO_Session_Write(c, buf, n, 0), n);
        bytes += n;
        ++packets;
    }
    EXPECT_TRUE(waitFor([&] { return sinkCount(0) == packets; }, 10000))
        << sinkCount(0) << " of " << packets;
    gSink = nullptr;
}

TEST_F(SessionTest, RateLimitDeliversInOrderNoFasterThanTheRate) {
    // The receive callback is a lambda turned into a plain function pointer, so it cannot capture.
    // What it shares with the test has to be static.
    static std::mutex m;
    static std::vector<long> order;
    // Statics outlive the test, so a repeated run in the same process would start with the old
    // entries.
    order.clear();
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000023", &c, &d));
    // The limit is set after the session opened, so connecting is not slowed by it. 4000 kbit/s is
    // 500 bytes per millisecond, and a queue of 5000 ms therefore has room for about 2,500,000
    // bytes.
    VexoFaultConfig f{};
    f.tx.rateKbps = 4000;
    f.tx.rateQueueMs = 5000;
    VEXO_Test_SetFaults(&f);
    VEXO_Session_Set_Channel_RcvCb(
        d, 0,
        [](int, unsigned char ch, char *buf, int size, int status) {
            if (status == 0) {
                std::lock_guard<std::mutex> g(m);
                order.push_back(vxtest::checkPacket(buf, size, ch));
            }
        },
        0);
    const long n = 150;
    long bytes = 0;
    char buf[vxtest::kMaxSize];
    const auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
        const int len = vxtest::makePacket(static_cast<uint32_t>(i), 0, buf);
        ASSERT_EQ(VEXO_Session_Write(c, buf, len, 0), len);
        bytes += len;
    }
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> g(m);
            // Waiting for at least n, not exactly n, lets a surplus packet end the wait at once;
            // the exact comparison further down then reports it.
            return static_cast<long>(order.size()) >= n;
        },
        10000));
    // Bytes at 4000 kbit/s, less one packet's time for the first one.
    EXPECT_GE(msSince(t0), (bytes - vxtest::kMaxSize) * 8 / 4000);
    // The callback is taken off before the lock is held for the final look, so this call never
    // waits while the callback wants the same mutex.
    VEXO_Session_Set_Channel_RcvCb(d, 0, nullptr, 0);
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(static_cast<long>(order.size()), n);
    // Position i must hold index i, which rules out loss, repeats and reordering together. A
    // packet that failed checkPacket was stored as a negative number and fails here too.
    for (long i = 0; i < n; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(SessionTest, RateLimitLosesWhatOverflowsItsQueue) {
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000024", &c, &d));
    VexoFaultConfig f{};
    f.tx.rateKbps = 800; // 1000 bytes take 10 ms
    f.tx.rateQueueMs = 45;
    VEXO_Test_SetFaults(&f);
    // Starts the counters from zero, so txDropped covers just the eight writes below and nothing
    // from opening the session.
    VEXO_Test_ResetCounters();
    char buf[1000] = {};
    // Every write reports 1000, even those that are then lost: the caller is not told of a drop,
    // which is why the test reads the counters.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(VEXO_Session_Write(c, buf, sizeof buf, 0), 1000);
    // Five fit in 45 ms of queue (each waits 10 ms more than the one ahead);
    // writing eight takes far less than the 10 ms that would make room.
    VexoTestCounters n{};
    VEXO_Test_GetCounters(&n);
    // The packets would wait 0, 10, 20, 30, 40, 50, 60 and 70 ms. The last three are beyond 45 ms,
    // which gives three drops; the lower bound of two leaves room for one more getting through.
    EXPECT_GE(n.txDropped, 2u);
    EXPECT_LE(n.txDropped, 3u);
}

TEST_F(SessionTest, WriteChecksItsArguments) {
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000003", &c, &d));
    // One byte longer than the largest packet, so the oversized write below passes a length that
    // the array really has.
    char big[VEXO_MAX_PACKET_SIZE + 1] = {0};
    EXPECT_EQ(VEXO_Session_Write(c, big, VEXO_MAX_PACKET_SIZE, 0), VEXO_MAX_PACKET_SIZE);
    EXPECT_EQ(VEXO_Session_Write(c, big, VEXO_MAX_PACKET_SIZE + 1, 0), VEXO_ER_INVALID_ARG);
    EXPECT_EQ(VEXO_Session_Write(c, big, 0, 0), VEXO_ER_INVALID_ARG);
    EXPECT_EQ(VEXO_Session_Write(c, nullptr, 10, 0), VEXO_ER_INVALID_ARG);
    // An id that was handed out but never connected. It is valid, so calls on it answer "not
    // connected" and not "invalid id".
    const int fresh = VEXO_Get_SessionID();
    EXPECT_EQ(VEXO_Session_Write(fresh, big, 10, 0), VEXO_ER_NOT_CONNECTED);
    // The state of the session is reported even though the info pointer is null.
    EXPECT_EQ(VEXO_Session_Check(fresh, nullptr), VEXO_ER_NOT_CONNECTED);
    EXPECT_EQ(VEXO_SendErrorCode(fresh, -20009, "avClientStart2", 0, 0), VEXO_ER_NOT_CONNECTED);
    EXPECT_EQ(VEXO_SendErrorCode(c, -20009, "avClientStart2", 0, 0), 0);
    EXPECT_EQ(VEXO_SendErrorCode(c, -20009, nullptr, 0, 0), 0);
}

TEST_F(SessionTest, DevicesRegisterAgainAfterTheServerRestarts) {
    const char *uid = "SESS0000000000000023";
    ASSERT_EQ(VEXO_Device_Login(uid, nullptr, nullptr), 0);
    // The relay goes away while the device stays logged in on its side. Nothing below logs in
    // again, so a registration can only return through the library's own keep-alives.
    relay_->stop();
    ASSERT_TRUE(relay_->restart());
    // The keep-alives bring the registration back within about a second.
    EXPECT_TRUE(waitFor([&] { return relay_->stats().devicesOnline == 1; }, limitMs(2500)));
    int c, d;
    // Passing false skips the login, so a successful connect shows that the restored registration
    // can be used and is not just counted.
    EXPECT_TRUE(open(uid, &c, &d, false));
}

TEST_F(SessionTest, UnknownAndClosedIdsGiveMinus14) {
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000004", &c, &d));
    ASSERT_EQ(VEXO_Session_Close(c), 0);
    // One id below the range, the first one past it, one far past it, and one that was valid until
    // it was closed. No id is requested in between, so c cannot have been handed out again.
    for (int sid : {-1, VEXO_MAX_SESSIONS, 1000, c}) {
        SCOPED_TRACE(sid);
        st_VexoSessInfo info;
        EXPECT_EQ(VEXO_Session_Check(sid, &info), VEXO_ER_INVALID_SID);
        EXPECT_EQ(VEXO_Check_Session_Status(sid), VEXO_ER_INVALID_SID);
        EXPECT_EQ(VEXO_Get_Remote_ProtocolVersion(sid), VEXO_ER_INVALID_SID);
        EXPECT_EQ(VEXO_Session_Write(sid, "x", 1, 0), VEXO_ER_INVALID_SID);
        EXPECT_EQ(VEXO_Session_Close(sid), VEXO_ER_INVALID_SID);
        EXPECT_EQ(VEXO_Session_Channel_ON(sid, 0), VEXO_ER_INVALID_SID);
        EXPECT_EQ(VEXO_Session_Set_Channel_RcvCb(sid, 0, nullptr, 0), VEXO_ER_INVALID_SID);
        EXPECT_EQ(VEXO_Connect_Stop_BySID(sid), VEXO_ER_INVALID_SID);
    }
}

TEST_F(SessionTest, SessionIdsStayBelow128AndAreRecycled) {
    std::set<int> ids;
    for (int i = 0; i < VEXO_MAX_SESSIONS; ++i) {
        const int sid = VEXO_Get_SessionID();
        ASSERT_GE(sid, 0);
        ASSERT_LT(sid, VEXO_MAX_SESSIONS);
        ids.insert(sid);
    }
    // A set drops repeats, so this size proves that all the ids differ.
    EXPECT_EQ(ids.size(), static_cast<size_t>(VEXO_MAX_SESSIONS));
    EXPECT_EQ(VEXO_Get_SessionID(), VEXO_ER_NO_FREE_SESSION);
    // All ids are in use at this point, so 17 is the only free one and the next request has to
    // return it.
    ASSERT_EQ(VEXO_Session_Close(17), 0);
    EXPECT_EQ(VEXO_Get_SessionID(), 17);
}

TEST_F(SessionTest, SessionIdsStayBelow128UnderChurn) {
    // Connects and accepts wrap the ids round many times while some
    // sessions stay open; no id is handed out twice while in use.
    std::set<int> held;
    // These ids are never connected or closed, so they stay taken throughout. With the 128 ids of
    // the test's name, 28 remain for the rounds below.
    for (int i = 0; i < 100; ++i) {
        const int id = VEXO_Get_SessionID();
        ASSERT_GE(id, 0);
        held.insert(id);
    }
    for (int round = 0; round < 150; ++round) {
        int c, d;
        // Only the first round logs in; the device stays logged in for the other 149.
        ASSERT_TRUE(open("SESS0000000000000025", &c, &d, round == 0)) << round;
        for (int id : {c, d}) {
            ASSERT_GE(id, 0);
            ASSERT_LT(id, VEXO_MAX_SESSIONS);
            ASSERT_EQ(held.count(id), 0u) << id;
        }
        ASSERT_NE(c, d);
        // Both ids go back each round. 150 rounds use 300 ids out of the few left free, so each of
        // those is needed again and again.
        VEXO_Session_Close(c);
        VEXO_Session_Close(d);
    }
}

TEST_F(SessionTest, PeerCloseGivesMinus22AtOnceAndLocalCloseCallsCloseCallbacks) {
    // Static because the close callback below cannot capture.
    static std::atomic<int> reason{0}, closedSid{-1}, closedChannel{-1};
    reason = 0;
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000005", &c, &d));
    Sink sink;
    gSink = &sink;
    VEXO_Session_Set_Channel_RcvCb(d, 3, sinkRecv, 0);
    VEXO_Session_Set_CloseCb(
        c, 3,
        [](int sid, unsigned char ch, int r) {
            closedSid = sid;
            closedChannel = ch;
            reason = r;
        },
        0);
    const auto t0 = Clock::now();
    ASSERT_EQ(VEXO_Session_Close(c), 0);
    // Read without waiting: the close callback must have run by the time VEXO_Session_Close
    // returns.
    EXPECT_EQ(reason.load(), VEXO_CLOSE_REASON_CLOSED);
    EXPECT_EQ(closedSid.load(), c);
    EXPECT_EQ(closedChannel.load(), 3);
    EXPECT_TRUE(waitFor(
        [&] { return VEXO_Check_Session_Status(d) == VEXO_ER_SESSION_CLOSE_BY_REMOTE; }, 5000));
    // At once: far sooner than the 10 s peer timeout would tell it.
    EXPECT_LT(msSince(t0), limitMs(500));
    // The receiver on channel 3 is told as well, through a callback with a nonzero status, so code
    // that only listens learns that the peer has gone.
    EXPECT_TRUE(waitFor([&] { return sink.status == VEXO_ER_SESSION_CLOSE_BY_REMOTE; }, 5000));
    EXPECT_EQ(VEXO_Session_Write(d, "x", 1, 3), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
    st_VexoSessInfo info;
    EXPECT_EQ(VEXO_Session_Check(d, &info), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
    // A close by the peer does not free the local id. The id stays valid and keeps reporting the
    // reason until this side closes it, which still succeeds.
    EXPECT_EQ(VEXO_Session_Close(d), 0);
    gSink = nullptr;
}

TEST_F(SessionTest, SilentPeerGivesMinus23WithinTheTimeout) {
    // Through the relay only; stopping the relay silences both ends.
    VEXO_Test_BlockDirect(1);
    // Set before the session opens. It stands in for the 10 s timeout, so the test takes seconds
    // at most.
    VEXO_Test_SetPeerTimeout(1200);
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000006", &c, &d));
    relay_->stop();
    const auto t0 = Clock::now();
    EXPECT_TRUE(waitFor(
        [&] { return VEXO_Check_Session_Status(c) == VEXO_ER_REMOTE_TIMEOUT_DISCONNECT; }, 8000));
    const long ms = msSince(t0);
    // The silence is counted from the last packet received, which may be earlier than t0, so less
    // than the full 1200 ms can pass. Half of it still shows that the end came from silence and
    // not from the relay stopping.
    EXPECT_GE(ms, 600);
    EXPECT_LT(ms, 1200 + limitMs(600));
    EXPECT_TRUE(waitFor(
        [&] { return VEXO_Check_Session_Status(d) == VEXO_ER_REMOTE_TIMEOUT_DISCONNECT; }, 5000));
    ASSERT_TRUE(relay_->restart());
}

TEST_F(SessionTest, UnknownUidFailsWithinABoundedTime) {
    const int sid = VEXO_Get_SessionID();
    const auto t0 = Clock::now();
    EXPECT_EQ(VEXO_Connect_ByUID_Parallel("NOSUCHDEVICE00000001", sid), VEXO_ER_DEVICE_OFFLINE);
    EXPECT_LT(msSince(t0), limitMs(2000)); // not the 8 s connect timeout
    // The same id is used again after the failed connect. This string has a space and an
    // exclamation mark and is refused as an argument.
    EXPECT_EQ(VEXO_Connect_ByUID_Parallel("bad uid!", sid), VEXO_ER_INVALID_ARG);
}

TEST_F(SessionTest, NoServerFailsAfterTheConnectTimeout) {
    VEXO_Test_SetConnectTimeout(400);
    VEXO_Test_SetServer("127.0.0.1:9"); // nothing answers there
    const int sid = VEXO_Get_SessionID();
    const auto t0 = Clock::now();
    EXPECT_EQ(VEXO_Connect_ByUID_Parallel("SESS0000000000000007", sid), VEXO_ER_NO_SERVER);
    // The 400 ms is the timeout set above; the rest is allowance for noticing it and for a busy
    // machine.
    EXPECT_LT(msSince(t0), 400 + limitMs(1100));
    EXPECT_EQ(VEXO_Device_Login("SESS0000000000000007", nullptr, nullptr), VEXO_ER_NO_SERVER);
}

// The three ways a connect can hang, each ended by a stop from another thread.
TEST_F(SessionTest, StopEndsAPendingConnectWithin100ms) {
    struct Case {
        const char *name;
        // Points the library at an address where nothing answers, so the connect waits for the
        // server.
        bool deadServer;
        // Logs the device in but never calls accept, so the connect gets past the server and waits
        // for the device.
        bool loginNoAccept;
        // The connecting thread holds the session lock for the whole call. A stop that needed that
        // lock would block until the connect ended by itself.
        bool holdApiLock;
    };
    const Case cases[] = {
        {"server silent", true, false, false},
        {"device never accepts", false, true, false},
        {"caller holds the session lock", true, false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const char *uid = "SESS0000000000000008";
        if (k.loginNoAccept) {
            ASSERT_EQ(VEXO_Device_Login(uid, nullptr, nullptr), 0);
        }
        if (k.deadServer)
            VEXO_Test_SetServer("127.0.0.1:9");
        const int sid = VEXO_Get_SessionID();
        // 1 marks a call that has not returned; both this and the times are atomic because two
        // threads use them.
        std::atomic<int> result{1};
        std::atomic<long> endedAt{0};
        const auto t0 = Clock::now();
        std::thread connector([&] {
            // Locked and unlocked on the connector's own thread, around the connect, so the main
            // thread is the one that finds the lock taken.
            if (k.holdApiLock)
                VEXO_Session_Lock();
            result = VEXO_Connect_ByUID_Parallel(uid, sid);
            endedAt = msSince(t0);
            if (k.holdApiLock)
                VEXO_Session_unLock();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(result.load(), 1); // still connecting
        // Taken before the stop is called, so the time spent inside the stop counts towards the
        // 100 ms as well.
        const long stopAt = msSince(t0);
        EXPECT_EQ(VEXO_Connect_Stop_BySID(sid), 0);
        connector.join();
        EXPECT_EQ(result.load(), VEXO_ER_CONNECT_STOPPED);
        EXPECT_LT(endedAt - stopAt, limitMs(100));
        // A stopped connect does not give the id back. Closing it returns 0, which shows that it
        // was still allocated.
        EXPECT_EQ(VEXO_Session_Close(sid), 0);
        // Back to the working server for the next case, which has to log in through it.
        VEXO_Test_SetServer(relay_->address().c_str());
        if (k.loginNoAccept)
            VEXO_Device_Logout(uid);
    }
}

TEST_F(SessionTest, StopBeforeTheConnectStartsStillFailsIt) {
    ASSERT_EQ(VEXO_Device_Login("SESS0000000000000009", nullptr, nullptr), 0);
    const int sid = VEXO_Get_SessionID();
    // No connect is running yet, so the stop has to be remembered with the id. If it were lost,
    // the call below would find the device online and wait for an accept that never comes.
    ASSERT_EQ(VEXO_Connect_Stop_BySID(sid), 0);
    EXPECT_EQ(VEXO_Connect_ByUID_Parallel("SESS0000000000000009", sid), VEXO_ER_CONNECT_STOPPED);
    EXPECT_EQ(VEXO_Session_Close(sid), 0);
}

TEST_F(SessionTest, AStopRacingTheConnectStartIsNeverLost) {
    // However the stop and the start of the connect interleave, the connect
    // fails at once: the watchdog's stop must never leave it hanging.
    VEXO_Test_SetServer("127.0.0.1:9");
    const auto t0 = Clock::now();
    // Each round takes a new id, because a stop stays with the id it was given to. Yielding on odd
    // rounds shifts the timing, so that the stop lands before, during and after the start of the
    // connect.
    for (int round = 0; round < 200; ++round) {
        const int sid = VEXO_Get_SessionID();
        ASSERT_GE(sid, 0);
        std::atomic<int> result{1};
        std::atomic<long> startedAt{0}, endedAt{0};
        std::thread connector([&] {
            startedAt = msSince(t0);
            result = VEXO_Connect_ByUID_Parallel("SESS0000000000000026", sid);
            endedAt = msSince(t0);
        });
        if (round % 2)
            std::this_thread::yield();
        ASSERT_EQ(VEXO_Connect_Stop_BySID(sid), 0);
        const long stoppedAt = msSince(t0);
        connector.join();
        ASSERT_EQ(result.load(), VEXO_ER_CONNECT_STOPPED) << round;
        // Timed from the later of the stop and the connect's start, so that
        // a thread slow to start on a loaded machine does not count; a lost
        // stop would hold the connect for its 8 s timeout.
        ASSERT_LT(endedAt - std::max(stoppedAt, startedAt.load()), limitMs(100)) << round;
        ASSERT_EQ(VEXO_Session_Close(sid), 0);
    }
    VEXO_Test_SetServer(relay_->address().c_str());
}

TEST_F(SessionTest, CloseFromAnotherThreadEndsAPendingConnect) {
    VEXO_Test_SetServer("127.0.0.1:9");
    const int sid = VEXO_Get_SessionID();
    std::atomic<int> result{1};
    std::atomic<bool> calling{false};
    std::thread connector([&] {
        // Set just before the call and not inside it, which is why a short sleep still follows on
        // the main thread.
        calling = true;
        result = VEXO_Connect_ByUID_Parallel("SESS0000000000000010", sid);
    });
    // The connector may be slow to start on a loaded machine; once it is
    // about to call, a short wait puts the close inside the connect.
    ASSERT_TRUE(waitFor([&] { return calling.load(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(VEXO_Session_Close(sid), 0);
    connector.join();
    EXPECT_EQ(result.load(), VEXO_ER_CONNECT_STOPPED);
}

TEST_F(SessionTest, NonBlockingConnectCallsBackOnce) {
    ASSERT_EQ(VEXO_Device_Login("SESS0000000000000011", nullptr, nullptr), 0);
    int dsid = -1;
    std::thread acceptor([&] { VEXO_Accept_ByUID("SESS0000000000000011", &dsid, 5000, nullptr); });
    // Declared in the test and passed by address as the user pointer, so it has to live until the
    // callback has run. The waits on calls below see to that.
    struct Result {
        std::atomic<int> calls{0};
        std::atomic<int> value{1};
    } res;
    auto record = [](int r, void *user) {
        auto *p = static_cast<Result *>(user);
        // value is stored before calls is raised. The test waits for calls to reach 1 and then
        // reads value, so the other order could let it read the old result.
        p->value = r;
        ++p->calls;
    };
    const int sid = VEXO_Get_SessionID();
    // 0 only means that the connect was started; the outcome comes through the callback.
    ASSERT_EQ(VEXO_Connect_ByUID_ParallelNB("SESS0000000000000011", sid, record, &res), 0);
    acceptor.join();
    EXPECT_TRUE(waitFor([&] { return res.calls == 1; }, 3000));
    // Success is reported to the callback as 0, whereas the blocking connect returns the session
    // id.
    EXPECT_EQ(res.value.load(), 0);
    EXPECT_EQ(VEXO_Check_Session_Status(sid), 0);
    // A failing one reports its code.
    const int other = VEXO_Get_SessionID();
    // Back to 0 before the second connect, so the wait for 1 cannot be met by the first callback.
    res.calls = 0;
    ASSERT_EQ(VEXO_Connect_ByUID_ParallelNB("NOSUCHDEVICE00000002", other, record, &res), 0);
    EXPECT_TRUE(waitFor([&] { return res.calls == 1; }, 3000));
    EXPECT_EQ(res.value.load(), VEXO_ER_DEVICE_OFFLINE);
    // An id out of range is refused by the call itself, so no callback is needed to learn of it.
    EXPECT_EQ(VEXO_Connect_ByUID_ParallelNB("NOSUCHDEVICE00000002", 1000, nullptr, nullptr),
              VEXO_ER_INVALID_SID);
}

TEST_F(SessionTest, DirectBlockedSessionsGoThroughTheRelayAsMode1) {
    VEXO_Test_BlockDirect(1);
    // The relay's count is cumulative, so the test keeps the value from before and compares the
    // difference.
    const auto before = relay_->stats().relayed;
    Sink sink;
    gSink = &sink;
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000012", &c, &d));
    st_VexoSessInfo info;
    ASSERT_EQ(VEXO_Session_Check(c, &info), 0);
    EXPECT_EQ(info.Mode, VEXO_MODE_RELAY);
    ASSERT_EQ(VEXO_Session_Check(d, &info), 0);
    EXPECT_EQ(info.Mode, VEXO_MODE_RELAY);
    EXPECT_STREQ(info.RemoteIP, "127.0.0.1"); // the client, as the server saw it
    EXPECT_NE(info.RemotePort, 0);
    VEXO_Session_Set_Channel_RcvCb(d, 0, sinkRecv, 0);
    sendPattern(c, 0, 500);
    EXPECT_TRUE(waitFor([&] { return sinkCount(0) == 500; }, 3000));
    // At least one relayed datagram for each of the 500 packets. It is not an exact count, since
    // other traffic of the session may be relayed too.
    EXPECT_GE(relay_->stats().relayed - before, 500u);
    gSink = nullptr;
}

// What the relay forwards is sealed: an operator (or anyone on the path)
// sees neither the payload nor its channel, and a changed datagram is
// dropped by the receiver instead of delivered.
TEST_F(SessionTest, RelayedDataIsSealedAndTamperingIsDropped) {
    // Guards seen, which the relay's tap fills while the test searches it. These locals are
    // declared before the server that uses them, so they are destroyed after it.
    std::mutex m;
    std::string seen; // every relayed byte, as the operator sees them
    std::atomic<bool> tamper{false};
    vexolink::RelayOptions o;
    // The second relay gets the same service secret as the suite's own, so logins made with that
    // secret are accepted by it as well.
    ASSERT_TRUE(vexolink::crypto::parseSecret(relay_->secretHex(), &o.serviceSecret));
    o.relayTap = [&](uint8_t *d, size_t n) {
        std::lock_guard<std::mutex> lock(m);
        // Recorded before any byte is changed, so seen holds what the sender really sent.
        seen.append(reinterpret_cast<const char *>(d), n);
        // Data datagrams inside the relay wrapping: flip their last byte.
        if (tamper && n > 9 + 4 && d[9 + 2] == 0x30)
            d[n - 1] ^= 0x01;
    };
    vexolink::RelayServer sniffing(o);
    ASSERT_EQ(sniffing.start("127.0.0.1:0"), 0);
    // The layer is shut down before it is given another server and started again, so nothing of it
    // stays tied to the suite's relay. Blocking the direct path then makes all data pass the tap.
    VEXO_DeInitialize();
    VEXO_Test_SetServer(sniffing.address().c_str());
    VEXO_Test_BlockDirect(1);
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    std::mutex rm;
    std::vector<std::string> got;
    // The channel callback cannot capture, so it goes through this static function object, which
    // refers to locals of the test. The callback has to be removed before those locals go out of
    // scope.
    static std::function<void(const char *, int)> onPacket;
    onPacket = [&](const char *b, int n) {
        std::lock_guard<std::mutex> lock(rm);
        got.emplace_back(b, static_cast<size_t>(n));
    };
    auto received = [&] {
        std::lock_guard<std::mutex> lock(rm);
        return got.size();
    };
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000040", &c, &d));
    VEXO_Session_Set_Channel_RcvCb(
        d, 7,
        [](int, unsigned char, char *b, int n, int st) {
            if (!st)
                onPacket(b, n);
        },
        0);
    // The \x01 escape ends at the p, which is not a hex digit, so the text is "admin", one byte of
    // value 1, and the rest.
    const std::string login = "admin\x01password-Quiet-Otter-61";
    ASSERT_EQ(VEXO_Session_Write(c, login.data(), static_cast<int>(login.size()), 7),
              static_cast<int>(login.size()));
    ASSERT_TRUE(waitFor([&] { return received() == 1; }, limitMs(3000)));
    {
        std::lock_guard<std::mutex> lock(rm);
        EXPECT_EQ(got[0], login);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Searched only after the packet was delivered, so it has certainly passed the tap.
        // Without that wait, an empty record would pass this check.
        EXPECT_EQ(seen.find("Quiet-Otter"), std::string::npos);
        EXPECT_EQ(seen.find("admin"), std::string::npos);
    }
    // Counters are compared with this starting point, since the session may have raised them
    // already.
    VexoTestCounters before;
    VEXO_Test_GetCounters(&before);
    tamper = true;
    for (int i = 0; i < 20; ++i)
        VEXO_Session_Write(c, login.data(), static_cast<int>(login.size()), 7);
    VexoTestCounters now;
    EXPECT_TRUE(waitFor(
        [&] {
            VEXO_Test_GetCounters(&now);
            // All 20 altered packets must be counted as unopened. It may be more than 20, because
            // the tap changes other data datagrams as well.
            return now.unopened - before.unopened >= 20;
        },
        limitMs(3000)));
    // Still the one packet from before: the count of 20 shows that the altered ones arrived, and
    // this shows that none was handed on.
    EXPECT_EQ(received(), 1u);
    tamper = false;
    // An intact packet after the altered ones must get through, so rejecting datagrams neither
    // ends the session nor blocks what follows.
    VEXO_Session_Write(c, login.data(), static_cast<int>(login.size()), 7);
    EXPECT_TRUE(waitFor([&] { return received() == 2; }, limitMs(3000)));
    EXPECT_EQ(VEXO_Check_Session_Status(d), 0);
    // The order matters: the callback goes first, as it uses locals of this test, then the session
    // layer, and only then the relay it was talking to.
    VEXO_Session_Set_Channel_RcvCb(d, 7, nullptr, 0);
    VEXO_DeInitialize();
    sniffing.stop();
    VEXO_Test_SetServer(relay_->address().c_str());
    ASSERT_EQ(VEXO_Initialize2(0), 0); // for TearDown
}

// A device without a key to prove its UID with gets no registration: a
// wrong key is refused by the server, none at all by the call itself.
TEST_F(SessionTest, LoginNeedsTheDevicesKey) {
    const char *uid = "SESS0000000000000041";
    const std::string right = relay_->deviceKey(uid);
    ASSERT_EQ(right.size(), 64u);
    std::string wrong = right;
    // Changing one digit keeps the key at 64 hex characters, so it passes the form check and is
    // turned down by the server. A key of the wrong form, like "abc" below, is refused before
    // that.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(VEXO_Device_Login(uid, wrong.c_str(), nullptr), VEXO_ER_NO_SERVER);
    EXPECT_EQ(VEXO_Device_Login(uid, "abc", nullptr), VEXO_ER_INVALID_ARG);
    // A login with a null key relies on the service secret, as the other tests do. Without either
    // there is nothing to prove the UID with.
    VEXO_Test_SetServiceSecret(nullptr);
    EXPECT_EQ(VEXO_Device_Login(uid, nullptr, nullptr), VEXO_ER_INVALID_ARG);
    VEXO_Test_SetServiceSecret(relay_->secretHex().c_str());
    EXPECT_EQ(VEXO_Device_Login(uid, right.c_str(), nullptr), 0);
}

TEST_F(SessionTest, HooksSetWhatPeersSee) {
    // Both ends live in this process, so the values set as local are the ones the client then
    // reads as its peer's. They are set before the session opens.
    VEXO_Test_SetLocalVersions(0x01000000, 8);
    VEXO_Test_SetNatType(3);
    VEXO_Test_ForceMode(VEXO_MODE_P2P);
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000013", &c, &d));
    st_VexoSessInfo info;
    ASSERT_EQ(VEXO_Session_Check(c, &info), 0);
    // The same host would give LAN mode, as the first test shows, so this value can only come from
    // the hook.
    EXPECT_EQ(info.Mode, VEXO_MODE_P2P);
    EXPECT_EQ(info.NatType, 3);
    EXPECT_EQ(info.PeerLibraryVersion, 0x01000000u);
    EXPECT_EQ(VEXO_Get_Remote_ProtocolVersion(c), 8);
}

TEST_F(SessionTest, ChannelOffDropsItsPackets) {
    Sink sink;
    gSink = &sink;
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000014", &c, &d));
    VEXO_Session_Set_Channel_RcvCb(d, 2, sinkRecv, 0);
    ASSERT_EQ(VEXO_Session_Channel_OFF(d, 2), 0);
    sendPattern(c, 2, 50);
    // Nothing can be waited for when the point is that nothing arrives, so the packets simply get
    // time to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sinkCount(2), 0u);
    ASSERT_EQ(VEXO_Session_Channel_ON(d, 2), 0);
    // The same indices 0 to 49 are sent again. The set was empty until now, so a count of 50 comes
    // from this run alone.
    sendPattern(c, 2, 50);
    EXPECT_TRUE(waitFor([&] { return sinkCount(2) == 50; }, 2000));
    gSink = nullptr;
}

TEST_F(SessionTest, AcceptRefusesAtTheSessionLimit) {
    const char *uid = "SESS0000000000000015";
    VEXO_Set_Max_Session_Number(1);
    int c, d;
    // Uses up the single session allowed. The limit counts accepted sessions: the client's end is
    // in this process too, yet SessionsInUse below is 1.
    ASSERT_TRUE(open(uid, &c, &d));
    // A second client waits to be accepted.
    const int c2 = VEXO_Get_SessionID();
    std::atomic<int> r2{1};
    std::thread connector([&] { r2 = VEXO_Connect_ByUID_Parallel(uid, c2); });
    st_VexoDeviceStatus st;
    // Accept is only worth calling once the second client is queued; before that it would fail for
    // another reason than the limit.
    EXPECT_TRUE(waitFor(
        [&] {
            VEXO_Get_Device_Status(&st);
            return st.ConnectionsWaiting == 1;
        },
        10000));
    EXPECT_EQ(st.LoginState, VEXO_LOGIN_READY);
    EXPECT_EQ(st.SessionsInUse, 1);
    EXPECT_EQ(st.MaxSessions, 1);
    int sid = -1;
    // The refusal does not turn the client away. It stays queued, which is why the accept after
    // the close succeeds.
    EXPECT_EQ(VEXO_Accept(&sid), VEXO_ER_EXCEED_MAX_SESSION);
    // Room again after a close: the waiting client gets in.
    VEXO_Session_Close(d);
    EXPECT_EQ(VEXO_Accept(&sid), 0);
    connector.join();
    // A blocking connect returns the session id it was given when it succeeds.
    EXPECT_EQ(r2.load(), c2);
}

TEST_F(SessionTest, AcceptBeforeLoginAndWithNothingWaiting) {
    // Any value but -1 will do here; it lets the check below see that a failed accept overwrites
    // the id.
    int sid = 7;
    EXPECT_EQ(VEXO_Accept(&sid), VEXO_ER_NOT_LOGGED_IN);
    EXPECT_EQ(sid, -1);
    ASSERT_EQ(VEXO_Device_Login("SESS0000000000000016", nullptr, nullptr), 0);
    // A null UID accepts for any device logged in, and a timeout of 0 returns at once when no
    // client is waiting.
    EXPECT_EQ(VEXO_Accept_ByUID(nullptr, &sid, 0, nullptr), VEXO_ER_TIMEOUT);
    EXPECT_EQ(VEXO_Accept_ByUID("SESS0000000000000099", &sid, 0, nullptr), VEXO_ER_NOT_LOGGED_IN);
    EXPECT_EQ(VEXO_Accept(nullptr), VEXO_ER_INVALID_ARG);
}

TEST_F(SessionTest, OneProcessServesManyDeviceUidsAndIsAClientToo) {
    constexpr int kUids = 32;
    // 20 characters and the terminator: "MANY" and 16 digits, so i = 3 gives MANY0000000000000003.
    char uids[kUids][21];
    for (int i = 0; i < kUids; ++i) {
        snprintf(uids[i], sizeof uids[i], "MANY%016d", i);
        ASSERT_EQ(VEXO_Device_Login(uids[i], nullptr, nullptr), 0);
    }
    for (int i = 0; i < kUids; ++i) {
        SCOPED_TRACE(uids[i]);
        int dsid = -1;
        char which[21] = {0};
        // Accepts for any UID and gets back in which the one that was called, so each round proves
        // that the client reached the device it asked for.
        std::thread acceptor([&] { VEXO_Accept_ByUID(nullptr, &dsid, 5000, which); });
        const int c = VEXO_Get_SessionID();
        ASSERT_EQ(VEXO_Connect_ByUID_Parallel(uids[i], c), c);
        // The join also makes dsid and which readable here; they are plain variables written by
        // the acceptor.
        acceptor.join();
        ASSERT_GE(dsid, 0);
        EXPECT_STREQ(which, uids[i]);
        st_VexoSessInfo info;
        ASSERT_EQ(VEXO_Session_Check(dsid, &info), 0);
        EXPECT_STREQ(info.UID, uids[i]);
    }
    st_VexoDeviceStatus st;
    ASSERT_EQ(VEXO_Get_Device_Status_ByUID(uids[3], &st), 0);
    // The status of one UID counts its own session only, while the status without a UID adds up
    // all 32. The sessions are left open in the loop for this.
    EXPECT_EQ(st.SessionsInUse, 1);
    ASSERT_EQ(VEXO_Get_Device_Status(&st), 0);
    EXPECT_EQ(st.SessionsInUse, kUids);
}

TEST_F(SessionTest, FullSendBufferFaultMakesWritesReturn0) {
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000019", &c, &d));
    VexoFaultConfig f{};
    // A probability of 1 hits every write, so the result does not depend on chance.
    f.sendFull = 1.0;
    VEXO_Test_SetFaults(&f);
    // A full buffer is reported as 0 and not as an error, which is what lets sendPattern retry.
    EXPECT_EQ(VEXO_Session_Write(c, "abc", 3, 0), 0);
    f.sendFull = 0;
    VEXO_Test_SetFaults(&f);
    EXPECT_EQ(VEXO_Session_Write(c, "abc", 3, 0), 3);
}

TEST_F(SessionTest, DuplicationAndReorderingFaults) {
    Sink sink;
    gSink = &sink;
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000020", &c, &d));
    static std::atomic<int> total{0};
    static std::atomic<int> outOfOrder{0};
    static std::atomic<long> last{-1};
    total = outOfOrder = 0;
    last = -1;
    VEXO_Session_Set_Channel_RcvCb(
        d, 1,
        [](int, unsigned char ch, char *buf, int size, int st) {
            if (st)
                return;
            const long i = vxtest::checkPacket(buf, size, ch);
            ++total;
            // Compared with the packet just before and not with the highest so far. For arrivals
            // 4, 6, 5, 5, 7 only the first 5 counts; a copy that directly follows its original
            // does not.
            if (i < last)
                ++outOfOrder;
            last = i;
        },
        0);
    VexoFaultConfig f{};
    f.seed = 5;
    // Half of the packets are sent twice, and a fifth are held back 15 ms. At one packet per
    // millisecond, about 15 later ones can overtake each of those.
    f.tx.duplicate = 0.5;
    f.tx.reorder = 0.2;
    f.tx.reorderMs = 15;
    VEXO_Test_SetFaults(&f);
    VEXO_Test_ResetCounters();
    char buf[vxtest::kMaxSize];
    for (uint32_t i = 0; i < 400; ++i) {
        // Spaced out, so a held-back packet is overtaken by later ones.
        ASSERT_GT(VEXO_Session_Write(c, buf, vxtest::makePacket(i, 1, buf), 1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Held-back copies come late, the later the more loaded the machine.
    VexoTestCounters k;
    EXPECT_TRUE(waitFor(
        [&] {
            VEXO_Test_GetCounters(&k);
            // Every packet must arrive once, and once more for each copy the sender counted: with
            // 200 duplicated, that makes 600.
            return total.load() >= static_cast<int>(400 + k.txDuplicated);
        },
        10000));
    // The wait ends as soon as the total is high enough, so a surplus delivery needs this time to
    // show up in the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // nothing more comes
    VEXO_Test_GetCounters(&k);
    // About 200 of 400 are expected at a rate of one half, so the bound proves that the fault is
    // at work without depending on the exact draw.
    EXPECT_GT(k.txDuplicated, 100u);
    EXPECT_EQ(total.load(), static_cast<int>(400 + k.txDuplicated));
    EXPECT_GT(outOfOrder.load(), 10);
    gSink = nullptr;
}

TEST_F(SessionTest, DeinitCallsCloseCallbacksWithReason1AndWakesBlockedCalls) {
    static std::atomic<int> reason{0};
    reason = 0;
    int c, d;
    ASSERT_TRUE(open("SESS0000000000000021", &c, &d));
    VEXO_Session_Set_CloseCb(
        c, 0, [](int, unsigned char, int r) { reason = r; }, 0);
    std::atomic<int> acceptResult{1};
    std::thread acceptor([&] {
        int sid;
        // A timeout of -1 waits without end, so only the shutdown can bring this call back.
        acceptResult = VEXO_Accept_ByUID(nullptr, &sid, -1, nullptr);
    });
    // Gives the acceptor time to get inside the call, so that the shutdown meets a call that is
    // really blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(VEXO_DeInitialize(), 0);
    acceptor.join();
    EXPECT_EQ(acceptResult.load(), VEXO_ER_NOT_INITIALIZED);
    EXPECT_EQ(reason.load(), VEXO_CLOSE_REASON_DEINIT);
    EXPECT_EQ(VEXO_Check_Session_Status(c), VEXO_ER_NOT_INITIALIZED);
    // And it comes back.
    EXPECT_EQ(VEXO_Initialize2(0), 0);
    // Starting twice is refused and leaves the running layer in place for TearDown to close.
    EXPECT_EQ(VEXO_Initialize2(0), VEXO_ER_ALREADY_INITIALIZED);
}

TEST_F(SessionTest, WritesRacingDeinitGetOnlyTheDocumentedCodes) {
    // -1 is no valid session, so until the first round stores real ids the writers just get the
    // invalid-id code.
    std::atomic<int> sids[2] = {{-1}, {-1}};
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    // Writes without pause while the main thread opens sessions and shuts the layer down. The
    // stored ids go stale at each shutdown, so errors are expected; only a code outside this list
    // counts as odd.
    auto writer = [&](int which) {
        while (!stop) {
            const int r = VEXO_Session_Write(sids[which], "race", 4, 0);
            if (r != 4 && r != 0 && r != VEXO_ER_NOT_INITIALIZED && r != VEXO_ER_INVALID_SID &&
                r != VEXO_ER_NOT_CONNECTED && r != VEXO_ER_SESSION_CLOSE_BY_REMOTE)
                ++odd;
        }
    };
    std::thread w0(writer, 0), w1(writer, 1);
    for (int round = 0; round < 8; ++round) {
        int c, d;
        // Logs in each round, because the shutdown at the end of the round before also dropped the
        // device.
        ASSERT_TRUE(open("SESS0000000000000024", &c, &d));
        sids[0] = c;
        sids[1] = d;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(VEXO_DeInitialize(), 0);
        ASSERT_EQ(VEXO_Initialize2(0), 0);
    }
    // The writers loop until this is set, so it has to come before the joins.
    stop = true;
    w0.join();
    w1.join();
    EXPECT_EQ(odd.load(), 0);
}

TEST_F(SessionTest, LanSearchFindsLoggedInDevicesOnLoopback) {
    VEXO_DeInitialize();
    // A port of our own, so parallel tests do not answer each other: one
    // free right now (a port derived from the process id may be in use).
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in sa{};
    // The port is left at 0, so bind lets the system pick a free one, and getsockname then reads
    // back which it was.
    sa.sin_family = AF_INET;
    socklen_t saLen = sizeof sa;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &saLen), 0);
    // Closed before the library starts, so that the port is free for it to bind.
    close(probe);
    const unsigned short lanPort = ntohs(sa.sin_port);
    VEXO_Test_SetLanPort(lanPort);
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    ASSERT_EQ(VEXO_Device_Login("LANA0000000000000001", nullptr, nullptr), 0);
    ASSERT_EQ(VEXO_Device_Login("LANB0000000000000002", nullptr, nullptr), 0);
    int c, d;
    // Logged in above already, hence false. The session is opened to learn the device's port,
    // which the search results are compared with.
    ASSERT_TRUE(open("LANA0000000000000001", &c, &d, false));
    st_VexoSessInfo info;
    ASSERT_EQ(VEXO_Session_Check(c, &info), 0);

    st_VexoLanSearchInfo2 found[100];
    memset(found, 0, sizeof found);
    const int n = VEXO_Lan_Search2(found, 100, static_cast<int>(limitMs(600)));
    ASSERT_EQ(n, 2);
    std::set<std::string> uids;
    for (int i = 0; i < n; ++i) {
        // Reads the record by byte offset, as a caller would: the UID at 0, the address as text at
        // 21 and the port at 38.
        const unsigned char *rec = reinterpret_cast<const unsigned char *>(&found[i]);
        uids.insert(reinterpret_cast<const char *>(rec));
        // The address the answer came from: loopback, or this host's own
        // address when the broadcast went out on an interface.
        in_addr ip{};
        EXPECT_EQ(inet_pton(AF_INET, reinterpret_cast<const char *>(rec + 21), &ip), 1);
        // Low byte first, whatever the host's byte order: bytes 0x34 and 0x12 give 0x1234, or
        // 4660.
        const unsigned port = rec[38] | (rec[39] << 8);
        // Both devices are expected to answer with the same port, as they share one session layer.
        EXPECT_EQ(port, info.RemotePort); // the device's session port
    }
    EXPECT_EQ(uids, (std::set<std::string>{"LANA0000000000000001", "LANB0000000000000002"}));
    // Two devices would answer, but the result is held to the size of the array.
    EXPECT_EQ(VEXO_Lan_Search2(found, 1, static_cast<int>(limitMs(300))), 1);
    EXPECT_EQ(VEXO_Lan_Search2(nullptr, 100, 300), VEXO_ER_INVALID_ARG);
    // TearDown does not reset the LAN port, so it is done here.
    VEXO_Test_SetLanPort(32108);
}

// A stop ends a running search within 100 ms; a search started after the
// stop runs its full time. The probe goes to the target setting only.
TEST(LanSearchStop, EndsARunningSearchSoon) {
    // A free port of our own: devices of other tests on this host answer on
    // the default one.
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    socklen_t saLen = sizeof sa;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &saLen), 0);
    close(probe);
    VEXO_Test_SetLanPort(ntohs(sa.sin_port));
    VEXO_Test_SetLanTarget("127.0.0.1");
    st_VexoLanSearchInfo2 found[4];
    std::atomic<bool> searching{false};
    std::atomic<long long> tookMs{-1};
    // The search blocks, so it runs on its own thread and the stop comes from this one. It uses no
    // fixture and starts no session layer here; no device answers, and 0 results are expected.
    std::thread searcher([&] {
        searching = true;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(VEXO_Lan_Search2(found, 4, 5000), 0);
        tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - t0)
                     .count();
    });
    // The flag rises just before the search starts, and the 150 ms that follow let it get going. A
    // stop that came too early would not count for it.
    while (!searching)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Taken before the stop, so the measured time covers both the stop call and the end of the
    // search.
    const auto stopAt = std::chrono::steady_clock::now();
    VEXO_Lan_Search_Stop();
    searcher.join();
    const long long afterStop = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - stopAt)
                                    .count();
    EXPECT_LT(afterStop, limitMs(100));
    // Far below the 5000 ms asked for, so the search was cut short and did not run out by itself.
    EXPECT_LT(tookMs.load(), 1000);
    const auto t1 = std::chrono::steady_clock::now();
    // Unlike a connect's stop, which stays with its session id, a search's stop must not be kept
    // for the next search.
    EXPECT_EQ(VEXO_Lan_Search2(found, 4, 200), 0);
    // Allows 5 ms less than the 200 asked for, to leave room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(195));
    VEXO_Test_SetLanTarget(nullptr);
    VEXO_Test_SetLanPort(32108);
}

} // namespace

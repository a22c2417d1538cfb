// A receive canal's login without blocking, on the session fake with the
// clock driven by the test: one login packet per round trip until the
// deadline, then the time-out reported once and nothing more written.
#include "morvik_fixture.h"
#include "test_limits.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace morvik::test;

namespace {

std::mutex g_mtx;
std::vector<std::pair<int, int>> g_statuses;

void onStatus(int code, int value, int, uint8_t, void *, void *) {
    std::lock_guard<std::mutex> g(g_mtx);
    g_statuses.emplace_back(code, value);
}

std::vector<int> g_errors;

void onError(int, int code, uint8_t, void *, void *) {
    std::lock_guard<std::mutex> g(g_mtx);
    g_errors.push_back(code);
}

std::vector<int> errors() {
    std::lock_guard<std::mutex> g(g_mtx);
    return g_errors;
}

std::vector<std::pair<int, int>> statuses() {
    std::lock_guard<std::mutex> g(g_mtx);
    return g_statuses;
}

// Stops the channel of the canal that reports status 3, when asked to.
std::atomic<bool> g_stopOnLogin{false};

void onStatusStopping(int code, int value, int canal, uint8_t ch, void *info, void *user) {
    onStatus(code, value, canal, ch, info, user);
    if (code == 3 && g_stopOnLogin)
        avClientStop(canal);
}

} // namespace

class MorvikCanalLogin : public MorvikTest {
protected:
    // A receive canal whose login the raw server answers at once; -1 when
    // the canal or its status does not come.
    int answeredCanal() {
        g_statuses.clear();
        useManualClock();
        answerLogin = true;
        rawServer();
        net.startDelivery();
        const int canal = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, 1, onStatus, nullptr,
                                                          nullptr, nullptr, nullptr);
        return canal >= 0 && pollUntil([] { return !statuses().empty(); }) ? canal : -1;
    }
};

TEST_F(MorvikCanalLogin, OnePacketPerRoundTripThenTheTimeOutOnce) {
    g_statuses.clear();
    useManualClock();
    answerLogin = false;
    rawServer();
    const int canal = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, 1, onStatus, nullptr,
                                                      nullptr, nullptr, nullptr);
    ASSERT_GE(canal, 0);
    ASSERT_TRUE(pollUntil([this] { return logins.load() == 1; }));
    // The round trip of the session (100 ms) paces the writes, not the passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(logins.load(), 1);
    for (int k = 1; k <= 10; ++k) {
        clock.advance(100);
        ASSERT_TRUE(pollUntil([this, k] { return logins.load() == 1 + k; })) << k;
    }
    EXPECT_TRUE(statuses().empty()); // at the deadline, not past it
    clock.advance(1);
    ASSERT_TRUE(pollUntil([] { return !statuses().empty(); }));
    for (int k = 0; k < 5; ++k) {
        clock.advance(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(logins.load(), 11);
    EXPECT_EQ(statuses(), (std::vector<std::pair<int, int>>{{-2, AV_ER_TIMEOUT}}));
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
}

TEST_F(MorvikCanalLogin, TheAnswerEndsTheWrites) {
    const int canal = answeredCanal();
    ASSERT_GE(canal, 0);
    EXPECT_EQ(statuses(), (std::vector<std::pair<int, int>>{{3, 0x77}}));
    for (int k = 0; k < 5; ++k) {
        clock.advance(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(logins.load(), 1);
    EXPECT_EQ(statuses().size(), 1u);
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
}

TEST_F(MorvikCanalLogin, OnceLoggedInAPassWithNothingReadyLeavesTheSessionLockAlone) {
    // Sixteen idle canals' threads and the network thread would contend on it.
    const int canal = answeredCanal();
    ASSERT_GE(canal, 0);
    // Every pass asks the session's status first: four more asks are three
    // whole passes.
    const int checks = net.statusChecks();
    const int locks = net.lockCount();
    ASSERT_TRUE(pollUntil([&] { return net.statusChecks() >= checks + 4; }));
    EXPECT_EQ(net.lockCount(), locks);
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
}

TEST_F(MorvikCanalLogin, AClientExitEndsThePendingLoginAndIsReportedOnce) {
    g_statuses.clear();
    g_errors.clear();
    useManualClock();
    answerLogin = false;
    rawServer();
    const int canal = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, 10, onStatus, onError,
                                                      nullptr, nullptr, nullptr);
    ASSERT_GE(canal, 0);
    ASSERT_TRUE(pollUntil([this] { return logins.load() == 1; }));
    MORVIK2_ClientExit(kClientSid, 0);
    ASSERT_TRUE(pollUntil([] { return !errors().empty(); }));
    for (int k = 0; k < 5; ++k) {
        clock.advance(200);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(errors(), (std::vector<int>{AV_ER_CLIENT_EXIT}));
    EXPECT_EQ(logins.load(), 1);
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
}

TEST_F(MorvikCanalLogin, WaitsOfManyDaysNeverRunOutEarly) {
    useManualClock();
    rawServer();
    net.startDelivery();
    auto packets = [this] {
        std::lock_guard<std::mutex> g(rawMtx);
        return received.size();
    };
    // One pass has run once a packet follows each step of the clock.
    auto stepAndPass = [&](uint32_t ms) {
        const std::size_t before = packets();
        clock.advance(ms);
        return pollUntil([&] { return packets() > before; });
    };
    // Waits beyond 2^31 ms, or whose milliseconds pass 2^32: a deadline
    // computed in 32 bits lies in the past, or ran out within a second.
    for (uint32_t sec : {3000000u, 4294968u}) {
        SCOPED_TRACE(sec);
        g_statuses.clear();
        answerLogin = false;
        const int canal = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, sec, onStatus, nullptr,
                                                          nullptr, nullptr, nullptr);
        ASSERT_GE(canal, 0);
        for (int k = 0; k < 5; ++k)
            ASSERT_TRUE(stepAndPass(1000)) << k;
        EXPECT_TRUE(statuses().empty());
        // Logged in, the clean of the server's buffer has as long.
        answerLogin = true;
        ASSERT_TRUE(stepAndPass(1000));
        ASSERT_TRUE(pollUntil([] { return !statuses().empty(); }));
        g_statuses.clear();
        ASSERT_EQ(MORVIK2_ClientCleanVideoBuf(canal, sec, 1), 0);
        for (int k = 0; k < 5; ++k)
            ASSERT_TRUE(stepAndPass(1000)) << k;
        EXPECT_TRUE(statuses().empty());
        EXPECT_TRUE(morvik::recordAt(canal)->cleanRunning.load());
        EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
    }
}

TEST_F(MorvikCanalLogin, AChannelStopEndsTheCanalsThreadAndTheRecordServesAgain) {
    rawServer();
    net.startDelivery();
    for (bool fromInside : {false, true}) {
        SCOPED_TRACE(fromInside ? "from its login callback" : "from another thread");
        g_statuses.clear();
        g_stopOnLogin = fromInside;
        const int canal = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, 5, onStatusStopping,
                                                          nullptr, nullptr, nullptr, nullptr);
        ASSERT_GE(canal, 0);
        ASSERT_TRUE(pollUntil([] { return !statuses().empty(); }));
        if (!fromInside)
            avClientStop(canal);
        // The thread ends and the channel is gone, so a new canal may take
        // the record and its thread.
        morvik::Record &r = *morvik::recordAt(canal);
        ASSERT_TRUE(pollUntil([&r] { return r.m2c.run.load() == morvik::kRecvEnded && !r.inUse; }));
        g_stopOnLogin = false;
        g_statuses.clear();
        const int again = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, 5, onStatus, nullptr,
                                                          nullptr, nullptr, nullptr);
        ASSERT_EQ(again, canal);
        ASSERT_TRUE(pollUntil([] { return !statuses().empty(); }));
        EXPECT_EQ(statuses(), (std::vector<std::pair<int, int>>{{3, 0x77}}));
        EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(again), 0);
    }
}

namespace {

// A status report that checks another thread can take the session lock
// meanwhile (the report could wait for one that needs it).
std::atomic<bool> g_lockFreeInReport{false};

void onStatusTakingTheLock(int code, int value, int canal, uint8_t ch, void *info, void *user) {
    static std::atomic<bool> taken;
    taken = false;
    std::thread([] {
        morvik::SessionLock lock(*morvik::sessionApi());
        taken = true;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!taken && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_lockFreeInReport = taken.load();
    onStatus(code, value, canal, ch, info, user);
}

} // namespace

TEST_F(MorvikCanalLogin, AClientCleanThatTimesOutIsReportedWithNoLockHeld) {
    useManualClock();
    rawServer();
    net.startDelivery();
    // The receive canal's clean, and a first-generation channel's clean
    // task, each never acknowledged.
    for (bool canalClean : {true, false}) {
        SCOPED_TRACE(canalClean ? "receive canal" : "clean task");
        g_statuses.clear();
        g_lockFreeInReport = false;
        int canal;
        if (canalClean) {
            canal = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, 5, onStatus, nullptr, nullptr,
                                                    nullptr, nullptr);
            ASSERT_GE(canal, 0);
            ASSERT_TRUE(pollUntil([] { return !statuses().empty(); })); // logged in
            g_statuses.clear();
            ASSERT_EQ(MORVIK2_RegClientStatusCB(canal, onStatusTakingTheLock), 0);
            ASSERT_EQ(MORVIK2_ClientCleanVideoBuf(canal, 1, 1), 0);
        } else {
            canal = avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 0, nullptr);
            ASSERT_GE(canal, 0);
            ASSERT_EQ(MORVIK2_RegClientStatusCB(canal, onStatusTakingTheLock), 0);
            ASSERT_EQ(avClientCleanVideoBuf_NB(canal), 0);
        }
        clock.advance(canalClean ? 1001 : 60001);
        ASSERT_TRUE(pollUntil([] { return !statuses().empty(); }));
        EXPECT_EQ(statuses(), (std::vector<std::pair<int, int>>{{-3, AV_ER_TIMEOUT}}));
        EXPECT_TRUE(g_lockFreeInReport.load());
        if (canalClean)
            EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
        else
            avClientStop(canal);
    }
}

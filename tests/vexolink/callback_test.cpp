// Callbacks under the process-wide lock: writes from inside them, other
// threads holding the lock, and removal.
#include "relay_suite.h"
#include "session_pair.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class CallbackTest : public vexolink::test::RelaySuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startSessionLayer());
        const vexolink::test::SessionPair p = vexolink::test::openSessionPair(uid_);
        ASSERT_EQ(p.login, 0);
        ASSERT_EQ(p.connect, p.client);
        client_ = p.client;
        device_ = p.device;
        ASSERT_GE(device_, 0);
    }
    void TearDown() override { VEXO_DeInitialize(); }

    const char *uid_ = "CALLBACK000000000001";
    int client_ = -1;
    int device_ = -1;
};

std::atomic<int> gRounds{0};
constexpr int kRounds = 3000;

// Each side answers every packet from inside its receive callback.
void pingPong(int sid, unsigned char channel, char *buf, int size, int status) {
    if (status)
        return;
    if (++gRounds < kRounds)
        VEXO_Session_Write(sid, buf, size, channel);
}

TEST_F(CallbackTest, WritesFromInsideReceiveCallbacksDoNotDeadlock) {
    gRounds = 0;
    VEXO_Session_Set_Channel_RcvCb(client_, 0, pingPong, 0);
    VEXO_Session_Set_Channel_RcvCb(device_, 0, pingPong, 0);
    // Meanwhile another thread keeps taking the lock and writing under it,
    // as the AV layer's readers do: thousands of times a second, but not in
    // a tight loop. Unpaced, its datagrams (16,000 a second under TSan) filled
    // the receiving socket, so balls were lost with them, and the lock, taken
    // again at once after every yield, kept the network thread off it.
    std::atomic<bool> stop{false};
    std::thread locker([&] {
        while (!stop) {
            VEXO_Session_Lock();
            VEXO_Session_Write(client_, "side", 4, 1);
            VEXO_Session_Lock(); // re-entrant
            VEXO_Session_Set_Channel_RcvCb(client_, 1, nullptr, 0);
            VEXO_Session_unLock();
            VEXO_Session_unLock();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Several balls in play, so a lost one does not end the game.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(VEXO_Session_Write(client_, "ball", 4, 0), 4);
    // The rounds every second, to tell a game that stopped (every ball lost)
    // from one that went on slowly (callbacks held off the lock).
    std::string progress;
    const auto until = Clock::now() + std::chrono::seconds(20);
    for (auto next = Clock::now(); gRounds < kRounds && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Clock::now() >= next) {
            progress += std::to_string(gRounds.load()) + " ";
            next += std::chrono::seconds(1);
        }
    }
    stop = true;
    locker.join();
    VexoTestCounters c{};
    VEXO_Test_GetCounters(&c);
    EXPECT_GE(gRounds.load(), kRounds)
        << "rounds each second: " << progress << "; packets written " << c.txPackets
        << ", received " << c.rxPackets << ", refused by the socket " << c.unsentInBatches
        << ", send queue full " << c.sendFull;
}

std::atomic<bool> gRemoved{false};
std::atomic<int> gCalls{0};
std::atomic<int> gAfterRemoval{0};

void counting(int, unsigned char, char *, int, int status) {
    if (status)
        return;
    if (gRemoved)
        ++gAfterRemoval;
    ++gCalls;
    std::this_thread::sleep_for(std::chrono::microseconds(200)); // widen the window
    if (gRemoved) // still running when the removal had returned
        ++gAfterRemoval;
}

TEST_F(CallbackTest, ARemovedCallbackNeverRunsAgain) {
    gRemoved = false;
    gCalls = 0;
    gAfterRemoval = 0;
    VEXO_Session_Set_Channel_RcvCb(device_, 2, counting, 0);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            VEXO_Session_Write(client_, "tick", 4, 2);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    while (gCalls < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(device_, 2, nullptr, 0), 0);
    gRemoved = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    sender.join();
    EXPECT_EQ(gAfterRemoval.load(), 0);
}

std::atomic<int> gSelfCalls{0};

void removesItself(int sid, unsigned char channel, char *, int, int status) {
    if (status)
        return;
    ++gSelfCalls;
    VEXO_Session_Set_Channel_RcvCb(sid, channel, nullptr, 0);
}

TEST_F(CallbackTest, ACallbackMayRemoveItself) {
    gSelfCalls = 0;
    VEXO_Session_Set_Channel_RcvCb(device_, 4, removesItself, 0);
    for (int i = 0; i < 50; ++i)
        VEXO_Session_Write(client_, "x", 1, 4);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (gSelfCalls == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the rest arrive unseen
    EXPECT_EQ(gSelfCalls.load(), 1);
}

std::atomic<int> gClosedInside{0};

void closesItsSession(int sid, unsigned char, char *, int, int status) {
    if (status)
        return;
    gClosedInside = VEXO_Session_Close(sid) == 0 ? 1 : -1;
}

TEST_F(CallbackTest, ACallbackMayCloseItsSession) {
    gClosedInside = 0;
    VEXO_Session_Set_Channel_RcvCb(device_, 0, closesItsSession, 0);
    VEXO_Session_Write(client_, "bye", 3, 0);
    // The client may hear of the close before the close call inside the
    // callback has returned: wait for both.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while ((VEXO_Check_Session_Status(client_) == 0 || gClosedInside == 0) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(gClosedInside.load(), 1);
    EXPECT_EQ(VEXO_Check_Session_Status(client_), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_EQ(VEXO_Check_Session_Status(device_), VEXO_ER_INVALID_SID);
}

} // namespace

namespace {

std::atomic<int> gFirstClosed{0};
std::atomic<int> gSecondClosed{0};

// As the AV layer does: the first close callback of a session tears down
// every channel of it, the other channels' close callbacks included.
void closesAllChannels(int sid, unsigned char, int) {
    ++gFirstClosed;
    VEXO_Session_Set_CloseCb(sid, 9, nullptr, 0);
}

void removedByTheFirst(int, unsigned char, int) {
    ++gSecondClosed;
}

TEST_F(CallbackTest, ACloseCallbackRemovedByAnotherDoesNotRun) {
    gFirstClosed = 0;
    gSecondClosed = 0;
    ASSERT_EQ(VEXO_Session_Set_CloseCb(client_, 8, closesAllChannels, 0), 0);
    ASSERT_EQ(VEXO_Session_Set_CloseCb(client_, 9, removedByTheFirst, 0), 0);
    ASSERT_EQ(VEXO_Session_Close(client_), 0);
    EXPECT_EQ(gFirstClosed.load(), 1);
    EXPECT_EQ(gSecondClosed.load(), 0);
}

std::atomic<bool> gInSlowCallback{false};
std::atomic<bool> gDeinitReturned{false};
std::atomic<int> gCallsAfterDeinit{0};

void slowReceiver(int, unsigned char, char *, int, int status) {
    if (status)
        return;
    if (gDeinitReturned)
        ++gCallsAfterDeinit;
    gInSlowCallback = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    gInSlowCallback = false;
}

TEST_F(CallbackTest, DeinitWaitsForARunningCallbackAndNoneRunsAfterIt) {
    gInSlowCallback = false;
    gDeinitReturned = false;
    gCallsAfterDeinit = 0;
    VEXO_Session_Set_Channel_RcvCb(device_, 0, slowReceiver, 0);
    for (int i = 0; i < 20; ++i)
        VEXO_Session_Write(client_, "slow", 4, 0);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!gInSlowCallback && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gInSlowCallback.load());
    ASSERT_EQ(VEXO_DeInitialize(), 0);
    EXPECT_FALSE(gInSlowCallback.load()); // it finished before de-init went on
    gDeinitReturned = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(gCallsAfterDeinit.load(), 0);
}

} // namespace

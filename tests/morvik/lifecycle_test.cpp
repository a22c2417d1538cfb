// Set-up, the checks every call makes, session close under a channel and
// de-initialisation while calls are pending.
#include "morvik_fixture.h"
#include "test_limits.h"

#include <chrono>
#include <future>
#include <thread>

using namespace morvik;
using namespace morvik::test;
using Ms = std::chrono::milliseconds;

// Drives a table of four channels through set-up, refusal of bad indexes, session close and
// de-initialisation, checking that blocked calls end with an error and that records are given
// back. A session close only marks a record; it stays taken until its owner calls avClientStop,
// which makes it free again. Tests of blocked calls log in on hand-driven time, then let
// pendingCalls switch to real time and start a send and a receive on threads of their own. The
// last test mixes calls, arriving packets and de-initialisation without looking at the results.
class MorvikLifecycle : public MorvikTest {
protected:
    int channels() const override { return 4; }
    // A send that is never acknowledged and a receive that gets nothing, both
    // pending in real time.
    std::pair<std::future<int>, std::future<int>> pendingCalls(int idx) {
        ackControl = false;
        setClock(nullptr);
        net.startDelivery();
        // Acknowledgements are off and real time is running before either call starts, so neither
        // can finish by itself: the send gets no answer, and the receive has 60 seconds, far
        // longer than the tests wait.
        auto send =
            std::async(std::launch::async, [idx] { return avSendIOCtrl(idx, 0x100, "x", 1); });
        auto recv = std::async(std::launch::async, [idx] {
            uint32_t t;
            char b[4];
            return avRecvIOCtrl(idx, &t, b, 4, 60000);
        });
        // Futures from std::async block in their destructor until the call returns, so a test that
        // takes these must make both calls end before it leaves.
        return {std::move(send), std::move(recv)};
    }
};

TEST_F(MorvikLifecycle, InitialiseAndDeinitialise) {
    EXPECT_EQ(avInitialize(64), 4); // already initialised: the current count
    EXPECT_EQ(avDeInitialize(), 0);
    EXPECT_EQ(avDeInitialize(), AV_ER_NOT_INITIALIZED);
    EXPECT_EQ(avSendIOCtrl(0, 0x100, nullptr, 0), AV_ER_NOT_INITIALIZED);
    // Even with null pointers the answer is "not initialised", so that check comes before the
    // arguments are looked at.
    EXPECT_EQ(avRecvIOCtrl(0, nullptr, nullptr, 0, 0), AV_ER_NOT_INITIALIZED);
    EXPECT_EQ(avSendIOCtrlExit(0), AV_ER_NOT_INITIALIZED);
    EXPECT_EQ(avClientStart2(kClientSid, "a", "b", 1, nullptr, 0, nullptr), AV_ER_NOT_INITIALIZED);
    EXPECT_EQ(avServStart(kServerSid, "a", "b", 1, 0, 0), AV_ER_NOT_INITIALIZED);
    // These two return nothing; the point is that they come back without touching a table that no
    // longer exists.
    avClientStop(0);
    avClientExit(kClientSid, 0);
    // A count below 1 is raised to 1, for 0 as well as for the negative value below.
    EXPECT_EQ(avInitialize(0), 1);
    EXPECT_EQ(avDeInitialize(), 0);
    EXPECT_EQ(avInitialize(-5), 1);
    EXPECT_EQ(avGetMorvikVer(), 0x03010523u);
}

TEST_F(MorvikLifecycle, IndexOutsideTheTableIsRefused) {
    // With four channels the valid indexes are 0 to 3, so 4 is the first one past the end.
    for (int idx : {-1, 4, 1000}) {
        SCOPED_TRACE(idx);
        uint32_t t;
        char b[4];
        EXPECT_EQ(avSendIOCtrl(idx, 0x100, "x", 1), AV_ER_INVALID_ARG);
        EXPECT_EQ(avRecvIOCtrl(idx, &t, b, 4, 0), AV_ER_INVALID_ARG);
        EXPECT_EQ(avSendIOCtrlExit(idx), AV_ER_INVALID_ARG);
        avClientStop(idx);
        avServStop(idx);
    }
    // A free record is refused too.
    EXPECT_EQ(avSendIOCtrl(0, 0x100, "x", 1), AV_ER_INVALID_ARG);
}

TEST_F(MorvikLifecycle, SessionCloseKeepsTheRecordUntilItsOwnerStops) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    int errCode = 0;
    // The callback is a lambda without captures, so it reaches the local errCode through a static
    // pointer, which has to be set anew on each run.
    static int *s_err;
    s_err = &errCode;
    recordAt(idx)->canal.errorCb = [](int, int code, uint8_t, void *, void *) { *s_err = code; };
    // The error callback runs inside this call, which is why its code can be checked on the very
    // next line.
    net.close(kClientSid, kCloseReasonClosed);
    EXPECT_EQ(errCode, AV_ER_VEXO_SESSION_CLOSED);
    uint32_t t;
    char b[4];
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, 4, 0), AV_ER_VEXO_SESSION_CLOSED);
    EXPECT_EQ(avSendIOCtrl(idx, 0x100, "x", 1), AV_ER_VEXO_SESSION_CLOSED);
    EXPECT_FALSE(net.hasRecvCb(kClientSid, 0));
    // Not handed out again while closed, even on a new session of the same id.
    net.setStatus(kClientSid, 0);
    int other = avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 0, nullptr);
    ASSERT_GE(other, 0);
    // The old record still counts as in use, so the new login must get another one. Reusing it
    // would let the first owner's later stop close the second owner's channel.
    EXPECT_NE(other, idx);
    avClientStop(idx);
    EXPECT_FALSE(recordAt(idx)->inUse.load());
    // Freeing also resets the close mark; left in place, it would make the record's next owner see
    // a closed session.
    EXPECT_EQ(recordAt(idx)->closeStatus.load(), kOpen);
}

TEST_F(MorvikLifecycle, ManyClosesDoNotUseUpTheTable) {
    useManualClock();
    rawServer();
    // Forty rounds on four records: if a close and stop kept a record, rounds 0 to 3 would use up
    // the table and round 4 would fail to log in. Even rounds close for de-initialisation and odd
    // ones for a plain close, each with its own error code.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        net.setStatus(kClientSid, 0);
        int idx = avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 0, nullptr);
        ASSERT_GE(idx, 0);
        net.close(kClientSid, round % 2 ? kCloseReasonClosed : kCloseReasonDeinit);
        EXPECT_EQ(avSendIOCtrl(idx, 0x100, "x", 1),
                  round % 2 ? AV_ER_VEXO_SESSION_CLOSED : AV_ER_VEXO_DEINITIALIZED);
        avClientStop(idx);
    }
}

TEST_F(MorvikLifecycle, CloseWakesPendingCallsWithAnError) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    // The login has already written packets, so the count is taken before the calls start and a
    // change from it shows that the send's message went out.
    const std::size_t before = net.written(kClientSid).size();
    auto [send, recv] = pendingCalls(idx);
    // The send is pending once its message went out.
    const auto deadline = std::chrono::steady_clock::now() + Ms(10000);
    while (net.written(kClientSid).size() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    net.close(kClientSid, kCloseReasonClosed);
    // A call may meet the closed session before its close callback marks
    // the record: either error, never a false success.
    auto closedError = [](int code) {
        return code == AV_ER_VEXO_SESSION_CLOSED || code == AV_ER_INVALID_SID;
    };
    ASSERT_EQ(send.wait_for(Ms(10000)), std::future_status::ready);
    const int sent = send.get();
    EXPECT_TRUE(closedError(sent)) << sent;
    ASSERT_EQ(recv.wait_for(Ms(10000)), std::future_status::ready);
    const int received = recv.get();
    EXPECT_TRUE(closedError(received)) << received;
    avClientStop(idx);
}

TEST_F(MorvikLifecycle, CloseDuringLoginEndsIt) {
    useManualClock();
    rawServer();
    answerLogin = false;
    // Closing after the second login message puts the failure in the middle of the retries, not
    // before the first attempt.
    onSleep = [this] {
        if (logins == 2)
            net.close(kClientSid, kCloseReasonClosed);
    };
    // The close callback is registered only after a login, so the session's
    // own failure ends this one.
    EXPECT_EQ(avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 0, nullptr), AV_ER_INVALID_SID);
    // A failed login must give its record back, as the caller receives no index to stop.
    for (int i = 0; i < lib().count; ++i)
        EXPECT_FALSE(recordAt(i)->inUse.load());
}

TEST_F(MorvikLifecycle, DeinitialiseEndsPendingCalls) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    auto [send, recv] = pendingCalls(idx);
    // Nobody logs in on the server's session, so this start is a third blocked call, one that
    // waits without an established channel.
    auto srv = std::async(std::launch::async,
                          [] { return avServStart(kServerSid, "admin", "pw", 0, 0, 3); });
    // Time for all three calls to reach their waits, so that de-initialisation has to wake them
    // and not merely turn them away at entry.
    std::this_thread::sleep_for(Ms(80));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(avDeInitialize(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(limitMs(500)));
    EXPECT_EQ(send.get(), AV_ER_NOT_INITIALIZED);
    EXPECT_EQ(recv.get(), AV_ER_NOT_INITIALIZED);
    EXPECT_EQ(srv.get(), AV_ER_NOT_INITIALIZED);
    // The receive callback is gone too, so a packet that arrives later cannot reach released
    // records.
    EXPECT_FALSE(net.hasRecvCb(kClientSid, 0));
}

// Calls racing a de-initialisation and packets arriving meanwhile: run under
// the thread sanitizer, it must show no race and no use after free.
TEST_F(MorvikLifecycle, CallsRacingDeinitialise) {
    for (int round = 0; round < 5; ++round) {
        int idx = loginClient();
        ASSERT_GE(idx, 0);
        setClock(nullptr);
        net.startDelivery();
        std::atomic<bool> stop{false};
        std::vector<std::thread> ts;
        // Results are ignored on purpose: a call may succeed, fail or find the library gone,
        // depending on where the de-initialisation falls.
        ts.emplace_back([&] {
            while (!stop)
                avSendIOCtrl(idx, 0x100, "x", 1);
        });
        ts.emplace_back([&] {
            uint32_t t;
            char b[8];
            while (!stop)
                avRecvIOCtrl(idx, &t, b, sizeof b, 40);
        });
        ts.emplace_back([&] {
            uint32_t seq = 100;
            while (!stop) {
                net.inject(kClientSid, 0, ioctrl(seq++, 0x1000, "p"));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::this_thread::sleep_for(Ms(50));
        EXPECT_EQ(avDeInitialize(), 0);
        // Set only after de-initialisation has returned, so the loops run before, during and after
        // it.
        stop = true;
        for (auto &t : ts)
            t.join();
        // Delivery stops before the library is set up again, so this round's packets do not run
        // into the next round's login.
        net.stopDelivery();
        net.drop();
        ASSERT_EQ(avInitialize(channels()), channels());
    }
}

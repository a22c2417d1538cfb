// The client's clean that does not wait: its task re-sends the kept inner
// message once per round trip until acknowledged, and gives up at the
// deadline, on the injected clock against a raw server.
#include "morvik_fixture.h"

#include "clean_task.h"

#include <chrono>
#include <thread>

using namespace morvik;
using namespace morvik::test;

namespace {

std::atomic<int> g_timeouts{0};
std::atomic<int> g_lastValue{0};

void onStatus(int code, int value, int, uint8_t, void *, void *) {
    if (code == -3) {
        g_lastValue = value;
        ++g_timeouts;
    }
}

} // namespace

class MorvikClean : public MorvikTest {
protected:
    void SetUp() override {
        MorvikTest::SetUp();
        g_timeouts = 0;
        idx = loginClient();
        ASSERT_GE(idx, 0);
        recordAt(idx)->canal.statusCb = onStatus;
        logStart = readFile(testLogPath()).size();
    }
    // What this case has logged (the file is the process's).
    std::string logged() const { return readFile(testLogPath()).substr(logStart); }
    // Inner messages the raw server has seen.
    std::vector<Bytes> inner() {
        std::lock_guard<std::mutex> g(rawMtx);
        std::vector<Bytes> out;
        for (const Bytes &b : received)
            if (b[0] == wire::kTypeCtrl && b[1] == wire::kOpIoCtrlInner)
                out.push_back(b);
        return out;
    }
    // Polls a predicate in real time: the task runs on its own thread.
    static bool eventually(const std::function<bool()> &done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    int idx = -1;
    std::size_t logStart = 0;
};

TEST_F(MorvikClean, ResentOncePerRoundTripUntilAcknowledged) {
    ASSERT_EQ(avClientCleanVideoBuf_NB(idx), 0);
    ASSERT_GE(inner().size(), 1u); // the task may have re-sent already
    EXPECT_EQ(avClientCleanVideoBuf_NB(idx), AV_ER_CLEANBUF_BUSY);
    EXPECT_EQ(avClientCleanVideoBuf(idx), AV_ER_CLEANBUF_BUSY);
    // The first pass writes at once (no re-send yet), the next only after a
    // round trip of 100 ms.
    ASSERT_TRUE(eventually([&] { return inner().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(inner().size(), 2u);
    clock.advance(101);
    ASSERT_TRUE(eventually([&] { return inner().size() == 3; }));

    const Bytes last = inner().back();
    net.deliverNow(kClientSid, 0, wire::encodeAckEcho(last.data(), wire::kOpIoCtrlInnerAck));
    ASSERT_TRUE(eventually([&] { return !recordAt(idx)->cleanRunning.load(); }));
    EXPECT_NE(logged().find("avClientCleanVideoBuf_Task [" + std::to_string(idx) +
                            "] avClientCheckResetBuffer Clean Remote Buffer OK"),
              std::string::npos);
    EXPECT_EQ(g_timeouts.load(), 0);
    // The kept message went with the clean; the next clean starts afresh.
    {
        SessionLock lock(net);
        EXPECT_TRUE(recordAt(idx)->clean.pendingInner.empty());
    }
    EXPECT_EQ(avClientCleanVideoBuf_NB(idx), 0);
}

TEST_F(MorvikClean, DeadlineReportsStatusMinus3OnceAndEndsTheClean) {
    ASSERT_EQ(avClientCleanVideoBuf_NB(idx), 0);
    clock.advance(kCleanDeadlineMs - 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_timeouts.load(), 0);
    EXPECT_TRUE(recordAt(idx)->cleanRunning.load());
    clock.advance(20);
    ASSERT_TRUE(eventually([] { return g_timeouts.load() > 0; }));
    EXPECT_EQ(g_lastValue.load(), AV_ER_TIMEOUT);
    ASSERT_TRUE(eventually([&] { return !recordAt(idx)->cleanRunning.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a few more passes
    EXPECT_EQ(g_timeouts.load(), 1);
    EXPECT_EQ(logged().find("Clean Remote Buffer OK"), std::string::npos);
    EXPECT_EQ(avClientCleanVideoBuf_NB(idx), 0);
}

TEST_F(MorvikClean, FailedSessionIsLoggedOnceAndNeverCountsAsSuccess) {
    ASSERT_EQ(avClientCleanVideoBuf_NB(idx), 0);
    net.setStatus(kClientSid, kSessClosedByRemote);
    const std::string line =
        "avClientCleanVideoBuf_Task [" + std::to_string(idx) + "] SID[1] m_bExit[0] error[-20015]";
    ASSERT_TRUE(eventually([&] { return logged().find(line) != std::string::npos; }));
    const std::size_t sent = inner().size();
    clock.advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a few more passes
    const std::string log = logged();
    EXPECT_EQ(log.find(line), log.rfind(line));
    EXPECT_EQ(log.find("Clean Remote Buffer OK"), std::string::npos);
    EXPECT_EQ(inner().size(), sent); // nothing re-sent on a failed session
}

TEST_F(MorvikClean, StopEndsTheTask) {
    ASSERT_EQ(avClientCleanVideoBuf_NB(idx), 0);
    ASSERT_TRUE(recordAt(idx)->cleanTask.joinable());
    avClientStop(idx);
    EXPECT_FALSE(recordAt(idx)->cleanTask.joinable());
    EXPECT_EQ(avClientCleanVideoBuf_NB(idx), AV_ER_INVALID_ARG);
}

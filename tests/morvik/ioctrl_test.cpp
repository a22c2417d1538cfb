// Control messages: reliable delivery both ways, limits, the busy and exit
// rules, inner types, and the receive queue.
#include "morvik_fixture.h"
#include "test_limits.h"

#include <chrono>
#include <future>
#include <thread>

using namespace morvik;
using namespace morvik::test;
using Ms = std::chrono::milliseconds;

namespace {

// Checks how control messages cross a fake session: a send blocks until an acknowledgement, an
// exit request or a session failure ends it, and arriving messages are queued in sequence for
// avRecvIOCtrl. Most tests log one channel in with loginClient, facing a raw peer on hand-driven
// time; onSleep lets a test act in the middle of a blocking call, and ackControl decides whether
// that peer acknowledges. Tests with several threads move to real time first. Two replacement
// clocks record the library's waits or hold a packet handler at a chosen moment.
std::vector<wire::Packet> acksIn(const std::vector<Written> &ws, std::vector<Bytes> &keep) {
    std::vector<wire::Packet> out;
    keep.clear();
    // All datagrams are copied before the first is decoded, because a decoded packet points into
    // its bytes. The returned packets stay valid only while keep is left alone; the next call with
    // the same keep clears it.
    for (const Written &w : ws)
        keep.push_back(w.bytes);
    for (const Bytes &b : keep) {
        wire::Packet p;
        if (wire::decodePacket(b.data(), b.size(), &p) == wire::Check::Ok &&
            p.head.opCode == wire::kOpIoCtrlUserAck)
            out.push_back(p);
    }
    return out;
}

} // namespace

class MorvikIoCtrl : public MorvikTest {
protected:
    // Both roles of the library over the fake, in real time.
    void connectPair(int &client, int &server) {
        net.setMode(kClientSid, kModeLan);
        net.setMode(kServerSid, kModeLan);
        net.startDelivery();
        // The server start blocks until a login arrives, so it runs on its own thread while the
        // client logs in on this one. Its result is collected only after the client call has
        // returned.
        auto srv = std::async(std::launch::async,
                              [] { return avServStart(kServerSid, "admin", "pw", 10, 7, 0); });
        client = avClientStart2(kClientSid, "admin", "pw", 10, nullptr, 0, nullptr);
        server = srv.get();
        ASSERT_GE(client, 0);
        ASSERT_GE(server, 0);
    }
    // After a manual-clock login, continue in real time with delivery.
    void realTime() {
        setClock(nullptr);
        net.startDelivery();
    }
};

TEST_F(MorvikIoCtrl, ThousandMessagesEachWayUnderLossAndDuplication) {
    int client = -1, server = -1;
    connectPair(client, server);
    // The faults begin after both logins, so the handshake is spared. A lost acknowledgement makes
    // a sender repeat a message that the receiver already has, which puts the duplicate check to
    // work along with the re-sending.
    FakeSession::Faults f;
    f.loss = 0.10;
    f.duplicate = 0.05;
    f.seed = 7;
    net.setFaults(f);
    constexpr int kCount = 1000;
    auto sender = [](int idx, uint32_t type) {
        for (int i = 0; i < kCount; ++i) {
            // The data is the message's own number in decimal, "0" to "999", so the receiver
            // detects a gap, a repeat or a swap by comparing it with the number it expects next.
            std::string d = std::to_string(i);
            int rc = avSendIOCtrl(idx, type, d.data(), static_cast<uint32_t>(d.size()));
            if (rc != 0)
                return rc;
        }
        return 0;
    };
    auto receiver = [](int idx, uint32_t type) {
        int next = 0;
        while (next < kCount) {
            char buf[64];
            uint32_t t = 0;
            int n = avRecvIOCtrl(idx, &t, buf, sizeof buf, 5000);
            if (n < 0)
                return n;
            if (t != type || std::string(buf, static_cast<std::size_t>(n)) != std::to_string(next))
                return -1; // out of order, repeated or foreign
            ++next;
        }
        return 0;
    };
    // Both channels send and receive at once. The types differ by direction, so a message handed
    // back to its own sender would fail the type check in receiver.
    auto s1 = std::async(std::launch::async, sender, client, 0x1001u);
    auto s2 = std::async(std::launch::async, sender, server, 0x2002u);
    auto r1 = std::async(std::launch::async, receiver, server, 0x1001u);
    auto r2 = std::async(std::launch::async, receiver, client, 0x2002u);
    EXPECT_EQ(s1.get(), 0);
    EXPECT_EQ(s2.get(), 0);
    EXPECT_EQ(r1.get(), 0);
    EXPECT_EQ(r2.get(), 0);
    // Nothing more is waiting: every message came exactly once.
    uint32_t t;
    char b[8];
    EXPECT_EQ(avRecvIOCtrl(server, &t, b, sizeof b, 0), AV_ER_DATA_NOREADY);
    EXPECT_EQ(avRecvIOCtrl(client, &t, b, sizeof b, 0), AV_ER_DATA_NOREADY);
}

TEST_F(MorvikIoCtrl, DataSizeLimit) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    const std::string max(1020, 'm');
    EXPECT_EQ(avSendIOCtrl(idx, 0x300, max.data(), 1020), 0);
    const std::size_t before = net.written(kClientSid).size();
    const std::string over(1021, 'o');
    EXPECT_EQ(avSendIOCtrl(idx, 0x300, over.data(), 1021), AV_ER_EXCEED_MAX_SIZE);
    // Added to the 4-byte ioType in 32 bits, 0xFFFFFFFF would wrap to 3 and look small. The size
    // itself is therefore what must be checked, and before the null pointer is taken to mean "no
    // data".
    EXPECT_EQ(avSendIOCtrl(idx, 0x300, nullptr, 0xFFFFFFFFu), AV_ER_EXCEED_MAX_SIZE);
    EXPECT_EQ(net.written(kClientSid).size(), before);
    // No data: the ioType alone.
    EXPECT_EQ(avSendIOCtrl(idx, 0x301, nullptr, 16), 0);
    // The null pointer makes the stated size of 16 count as 0: 24 bytes of header and 4 of ioType
    // give 28, where 16 bytes of data would have given 44.
    EXPECT_EQ(net.written(kClientSid).back().bytes.size(), 28u);
}

TEST_F(MorvikIoCtrl, ConcurrentSendersAndExit) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    ackControl = false;
    realTime();
    auto first = std::async(std::launch::async, [idx] { return avSendIOCtrl(idx, 0x400, "a", 1); });
    // The first send must own the channel before the second is tried, or the second could take it
    // and the first would be the one told it is busy. The pause after the loop gives the first
    // time to settle into its wait.
    while (!recordAt(idx)->busy.load())
        std::this_thread::sleep_for(Ms(1));
    std::this_thread::sleep_for(Ms(30));
    EXPECT_EQ(avSendIOCtrl(idx, 0x401, "b", 1), AV_ER_SENDIOCTRL_BUSY);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(avSendIOCtrlExit(idx), 0);
    EXPECT_EQ(first.get(), AV_ER_SENDIOCTRL_EXIT);
    // Woken at once, not left to its wait for an acknowledgement.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(limitMs(200)));
    // A new send may start, and succeeds once acknowledged.
    ackControl = true;
    EXPECT_EQ(avSendIOCtrl(idx, 0x402, "c", 1), 0);
}

TEST_F(MorvikIoCtrl, StaleExitDoesNotAbortTheNextSend) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    // With nothing pending the request still returns 0, but it must leave no mark behind: the send
    // that follows would otherwise end with AV_ER_SENDIOCTRL_EXIT.
    EXPECT_EQ(avSendIOCtrlExit(idx), 0);
    EXPECT_EQ(avSendIOCtrl(idx, 0x500, "x", 1), 0);
    // The count is one past the last valid index, the smallest index that is too large.
    EXPECT_EQ(avSendIOCtrlExit(lib().count), AV_ER_INVALID_ARG);
}

TEST_F(MorvikIoCtrl, ResendIntervalAdaptsToTheRoundTrip) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    Record &r = *recordAt(idx);
    EXPECT_EQ(r.ioctrlInterval.load(), 50u); // half the P2P estimate
    // The raw server's answer is delivered during the first 20 ms sleep.
    EXPECT_EQ(avSendIOCtrl(idx, 0x600, "x", 1), 0);
    // The answer came after 20 ms, so the interval drops from 50 to 20 and the unanswered send
    // below repeats at that pace.
    EXPECT_EQ(r.ioctrlInterval.load(), 20u);
    ackControl = false;
    std::size_t sends = 0;
    // This runs inside the send's own sleep, the one place where a single-threaded test can ask
    // for the exit. The counter counts sleeps, not writes.
    onSleep = [&] {
        if (++sends == 6)
            avSendIOCtrlExit(idx);
    };
    const std::size_t before = net.written(kClientSid).size();
    EXPECT_EQ(avSendIOCtrl(idx, 0x601, "y", 1), AV_ER_SENDIOCTRL_EXIT);
    // An interval of 20 ms: written at 0, 20, ... 120 ms; the exit asked for
    // during the sixth sleep is seen right after the seventh write.
    EXPECT_EQ(net.written(kClientSid).size() - before, 7u);
}

TEST_F(MorvikIoCtrl, InnerTypesAreConsumedAndAcknowledged) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    // The library keeps this type to itself: it acknowledges the message, so the peer stops
    // re-sending, but does not queue it for the user.
    net.deliverNow(kClientSid, 0, ioctrl(1, 0x00FF, std::string(2, '\0')));
    std::vector<Bytes> keep;
    auto acks = acksIn(net.written(kClientSid), keep);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].head.frmNo, 1u);
    uint32_t t;
    char b[8];
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), AV_ER_DATA_NOREADY);
    // The sequence still advanced: the next user message is taken.
    net.deliverNow(kClientSid, 0, ioctrl(2, 0x1234, "hi"));
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), 2);
    EXPECT_EQ(t, 0x1234u);
}

TEST_F(MorvikIoCtrl, RepeatsAreAcknowledgedButQueuedOnce) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    net.deliverNow(kClientSid, 0, ioctrl(1, 0x1000, "one"));
    net.deliverNow(kClientSid, 0, ioctrl(1, 0x1000, "one"));
    net.deliverNow(kClientSid, 0, ioctrl(2, 0x1000, "two"));
    net.deliverNow(kClientSid, 0, ioctrl(1, 0x1000, "one"));
    std::vector<Bytes> keep;
    // Deliveries 1, 1, 2, 1 give four acknowledgements but two queued messages. Repeats need an
    // answer too, since the earlier acknowledgement may have been lost and the sender would go on
    // re-sending.
    EXPECT_EQ(acksIn(net.written(kClientSid), keep).size(), 4u);
    char b[8];
    uint32_t t;
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), 3);
    EXPECT_EQ(std::string(b, 3), "one");
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), 3);
    EXPECT_EQ(std::string(b, 3), "two");
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), AV_ER_DATA_NOREADY);
}

TEST_F(MorvikIoCtrl, SmallBufferDiscardsTheMessage) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    net.deliverNow(kClientSid, 0, ioctrl(1, 0x1000, std::string(20, 'z')));
    net.deliverNow(kClientSid, 0, ioctrl(2, 0x1001, "next"));
    char b[10];
    uint32_t t = 0;
    // The 20 bytes do not fit into 10, and the message is dropped rather than kept for a larger
    // buffer, so the next call already returns the second message.
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), AV_ER_BUFPARA_MAXSIZE_INSUFF);
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), 4);
    EXPECT_EQ(t, 0x1001u);
    // ioType alone, without a buffer.
    net.deliverNow(kClientSid, 0, ioctrl(3, 0x1002, "abc"));
    // Without a buffer the result is 0, not the 3 bytes that were sent; the size of 10 is ignored
    // and the type is still reported. The type pointer, in contrast, is required.
    EXPECT_EQ(avRecvIOCtrl(idx, &t, nullptr, 10, 0), 0);
    EXPECT_EQ(t, 0x1002u);
    EXPECT_EQ(avRecvIOCtrl(idx, nullptr, nullptr, 10, 0), AV_ER_INVALID_ARG);
}

TEST_F(MorvikIoCtrl, ReceiveTimeoutCountsItsSleeps) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    uint32_t t;
    char b[8];
    const uint32_t t0 = clock.nowMs();
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 1000), AV_ER_TIMEOUT);
    // The time-out is spent in steps of 40 ms with one step beyond it: 1000 / 40 = 25, plus one,
    // gives 26 steps or 1040 ms.
    EXPECT_EQ(msSince(clock.nowMs(), t0), 26u * 40);
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), AV_ER_DATA_NOREADY);
    // A time-out of 0 looks at the queue once without sleeping, so the clock has not moved since
    // the previous check.
    EXPECT_EQ(msSince(clock.nowMs(), t0), 26u * 40);
}

// Hand-driven time that records each wait of the library.
class WaitRecordingClock final : public Clock {
public:
    uint32_t nowMs() override { return now.load(); }
    void sleepMs(uint32_t ms) override { now.fetch_add(ms); }
    // Nothing really blocks here. The hook plays the part of whatever happens during the wait,
    // then the condition is tested once: if it holds, the wait ended early and no time passes; if
    // not, the full time is added.
    void waitFor(Waiter &, uint32_t ms, const std::function<bool()> &done) override {
        waits.push_back(ms);
        if (onWait)
            onWait();
        if (!done())
            now.fetch_add(ms);
    }
    std::atomic<uint32_t> now{1000};
    std::vector<uint32_t> waits;
    std::function<void()> onWait;
};

TEST_F(MorvikIoCtrl, ReceiveWaitsOnceForItsWholeTimeOutUnlessWoken) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    WaitRecordingClock rec;
    setClock(&rec);
    uint32_t t;
    char b[8];
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 1000), AV_ER_TIMEOUT);
    // One wait for the whole 26 x 40 = 1040 ms, not 26 short ones. The clock starts at 1000 and so
    // ends at 2040.
    EXPECT_EQ(rec.waits, std::vector<uint32_t>{1040});
    EXPECT_EQ(rec.now.load(), 2040u);
    // A message that arrives during the wait ends it.
    rec.waits.clear();
    rec.onWait = [&] { net.deliverNow(kClientSid, 0, ioctrl(1, 0x555, "hi")); };
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 1000), 2);
    EXPECT_EQ(t, 0x555u);
    EXPECT_EQ(rec.waits, std::vector<uint32_t>{1040});
    // So does a session failure, with its code.
    rec.waits.clear();
    // The failure is noted on the record directly, without a packet, so it is this call itself
    // that has to end the wait.
    rec.onWait = [&] { noteSessionFailure(*recordAt(idx), kSessRemoteTimeout); };
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 1000), AV_ER_REMOTE_TIMEOUT_DISCONNECT);
    EXPECT_EQ(rec.waits, std::vector<uint32_t>{1040});
    // The library was given a pointer to rec, so it is set back to real time before rec goes out
    // of scope.
    setClock(nullptr);
}

TEST_F(MorvikIoCtrl, FullQueueLeavesTheMessageUnacknowledged) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    lib().clientBufLimit = 10;
    net.deliverNow(kClientSid, 0, ioctrl(1, 0x1000, std::string(8, 'a')));
    // Refused although 8 + 1 = 9 bytes of data would stay under 10, so the limit counts more than
    // the data. A refused message must not advance the sequence either, or its re-send would be
    // dropped as a repeat.
    net.deliverNow(kClientSid, 0, ioctrl(2, 0x1000, "b"));
    std::vector<Bytes> keep;
    EXPECT_EQ(acksIn(net.written(kClientSid), keep).size(), 1u);
    char buf[16];
    uint32_t t;
    EXPECT_EQ(avRecvIOCtrl(idx, &t, buf, sizeof buf, 0), 8);
    // The sender tries again and now it is taken.
    net.deliverNow(kClientSid, 0, ioctrl(2, 0x1000, "b"));
    EXPECT_EQ(avRecvIOCtrl(idx, &t, buf, sizeof buf, 0), 1);
    lib().clientBufLimit = kDefaultClientBufLimit;
}

TEST_F(MorvikIoCtrl, SessionFailureEndsAPendingSendAndSticks) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    ackControl = false;
    // The session fails during the send's first sleep, while it waits for an acknowledgement that
    // will not come.
    onSleep = [this] { net.setStatus(kClientSid, kSessRemoteTimeout); };
    EXPECT_EQ(avSendIOCtrl(idx, 0x700, "x", 1), AV_ER_REMOTE_TIMEOUT_DISCONNECT);
    // The record remembers the failure: a new send gets the same code, and so does a receive that
    // does not wait at all.
    EXPECT_EQ(avSendIOCtrl(idx, 0x700, "x", 1), AV_ER_REMOTE_TIMEOUT_DISCONNECT);
    uint32_t t;
    char b[4];
    EXPECT_EQ(avRecvIOCtrl(idx, &t, b, sizeof b, 0), AV_ER_REMOTE_TIMEOUT_DISCONNECT);
}

namespace {

// Real time, with a hook that runs once at the first clock reading made by
// one chosen thread, to hold a packet handler at that point.
class HookClock final : public Clock {
public:
    uint32_t nowMs() override {
        // The thread is compared first, so readings by other threads neither run the hook nor
        // disarm it. The exchange clears the flag before the hook starts, which limits it to one
        // run.
        if (std::this_thread::get_id() == thread && armed.exchange(false))
            hook();
        return static_cast<uint32_t>(
            std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(Ms(ms)); }
    std::thread::id thread;
    std::atomic<bool> armed{false};
    std::function<void()> hook;
};

} // namespace

// A second acknowledgement of message 1 (answering a resend) is handled while
// the send of message 2 starts: it must not complete message 2, which the
// peer never saw acknowledged, or message 2 is lost without an error.
TEST_F(MorvikIoCtrl, LateAcknowledgementDoesNotCompleteTheNextSend) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    ASSERT_EQ(avSendIOCtrl(idx, 0x700, "a", 1), 0);
    auto sentWithSeq = [this](uint32_t seq) {
        // The peer's list may grow on another thread while it is searched. The match is returned
        // as a copy, so it can be used after the lock is released.
        std::lock_guard<std::mutex> g(rawMtx);
        for (const Bytes &b : received) {
            wire::Packet p;
            if (wire::decodePacket(b.data(), b.size(), &p) == wire::Check::Ok &&
                p.head.opCode == wire::kOpIoCtrlUser && p.head.frmNo == seq)
                return b;
        }
        return Bytes{};
    };
    const Bytes first = sentWithSeq(1);
    ASSERT_FALSE(first.empty());
    // From here on message 2 gets no answer, so if its send returns success, only the late
    // acknowledgement of message 1 can have caused it.
    ackControl = false;

    HookClock hc;
    setClock(&hc);
    std::future<int> second;
    // The handler of the late acknowledgement stands still here until message 2 has reached the
    // peer, so it resumes with a different message pending than when it began. The 2-second limit
    // keeps a failing send from hanging the test.
    hc.hook = [&] {
        second = std::async(std::launch::async, [idx] { return avSendIOCtrl(idx, 0x701, "b", 1); });
        const auto until = std::chrono::steady_clock::now() + Ms(2000);
        while (sentWithSeq(2).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(Ms(1));
    };
    // The acknowledgement is handled on this thread, so this is the one to hold. Thread and hook
    // are set before the flag that arms them.
    hc.thread = std::this_thread::get_id();
    hc.armed = true;
    net.deliverNow(kClientSid, 0, wire::encodeAckEcho(first.data(), wire::kOpIoCtrlUserAck));
    // A valid future proves that the hook ran, that is, that the handler read the clock; otherwise
    // the overlap was not produced and the checks below would mean nothing.
    ASSERT_TRUE(second.valid());
    ASSERT_FALSE(sentWithSeq(2).empty());
    // Nobody acknowledges message 2: its send is still pending.
    EXPECT_EQ(second.wait_for(Ms(100)), std::future_status::timeout);
    EXPECT_EQ(avSendIOCtrlExit(idx), 0);
    EXPECT_EQ(second.get(), AV_ER_SENDIOCTRL_EXIT);
}

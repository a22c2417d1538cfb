// The one network thread: callbacks run on it under the process-wide lock,
// right after each batch it reads; what they write leaves in one sendmmsg.
#include "core.h"
#include "relay_fixture.h"
#include "test_limits.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs both ends of a session in one process, through a relay, and checks what the library's
// network thread does with them. A test registers a callback on one end, writes from its own
// thread, and polls with waitFor until the callback's records are complete or time runs out. The
// callbacks are plain functions, so they report through namespace globals, which a test sets
// before the traffic that uses them. Counters from the library tell how the datagrams were grouped
// into batches.
template <typename F> bool waitFor(F done, long long timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string threadName() {
    // Zero-filled, so a failed lookup reads as an empty name. Linux thread names take at most 16
    // bytes with the terminator.
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

VexoTestCounters counters() {
    VexoTestCounters c{};
    VEXO_Test_GetCounters(&c);
    return c;
}

class NetworkThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay_.ok());
        ASSERT_EQ(VEXO_Initialize2(0), 0);
        ASSERT_EQ(VEXO_Device_Login(uid_, nullptr, nullptr), 0);
        ASSERT_TRUE(open(&client_, &device_));
    }
    void TearDown() override { VEXO_DeInitialize(); }

    // Accepting blocks until a client comes, so it runs on a helper thread while this thread
    // connects. True needs both ends: the connect must return the very id it was given, and the
    // acceptor must have stored an id over the initial -1.
    bool open(int *client, int *device) {
        int dsid = -1;
        std::thread acceptor([&] { VEXO_Accept_ByUID(uid_, &dsid, 5000, nullptr); });
        *client = VEXO_Get_SessionID();
        const int r = VEXO_Connect_ByUID_Parallel(uid_, *client);
        // The helper writes dsid by reference, so it must have ended before dsid is read or goes
        // out of scope.
        acceptor.join();
        *device = dsid;
        return r == *client && dsid >= 0;
    }

    // Writes n packets "<tag><index>" on channel from sid while this thread
    // holds the process-wide lock, so they wait in the socket and are read
    // together once it is let go.
    static void writeHeld(int sid, unsigned char channel, int n) {
        VEXO_Session_Lock();
        for (int i = 0; i < n; ++i) {
            const std::string text = "p" + std::to_string(i);
            // The result is not looked at: a packet that never got out shows up as the caller's
            // wait timing out.
            VEXO_Session_Write(sid, text.data(), static_cast<int>(text.size()), channel);
        }
        VEXO_Session_unLock();
    }

    // A member, so it is built before SetUp and destroyed after TearDown: the relay outlives the
    // library's shutdown.
    vexolink::test::RelayFixture relay_;
    const char *uid_ = "NETTHREAD00000000001";
    int client_ = -1;
    int device_ = -1;
};

// ---- Where callbacks run --------------------------------------------------

struct Seen {
    // Guards all the fields below, which the network thread and the helper thread write while the
    // test thread polls them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::thread::id> ids;
    std::vector<std::string> names;
    std::vector<int> statuses;
    bool inCallback = false;
    bool lockTaken = false;        // by the other thread
    bool takenWhileInside = false; // the other thread got the lock while a callback ran
};
// recordingCallback uses this without a null check, so it must be set before the callback is
// registered.
Seen *gSeen = nullptr;

void recordingCallback(int, unsigned char, char *, int, int status) {
    std::unique_lock<std::mutex> lock(gSeen->m);
    gSeen->ids.push_back(std::this_thread::get_id());
    gSeen->names.push_back(threadName());
    gSeen->statuses.push_back(status);
    if (gSeen->ids.size() != 1)
        return;
    // The first call: another thread tries the lock meanwhile.
    gSeen->inCallback = true;
    gSeen->cv.notify_all();
    // The wait lets go of m but not of the process-wide lock. If that lock is held as it should
    // be, the other thread stays blocked, the 200 ms run out and inCallback is false by the time
    // it gets in. If it is not held, the other thread gets in at once and sees inCallback still
    // true.
    gSeen->cv.wait_for(lock, std::chrono::milliseconds(200), [] { return gSeen->lockTaken; });
    gSeen->inCallback = false;
}

TEST_F(NetworkThreadTest, CallbacksRunOnTheNetworkThreadUnderTheLock) {
    Seen seen;
    gSeen = &seen;
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(device_, 0, recordingCallback, 0), 0);
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(client_, 1, recordingCallback, 0), 0);
    std::thread other([&] {
        {
            std::unique_lock<std::mutex> lock(seen.m);
            // Trying the lock before a callback is inside would prove nothing, so this thread
            // waits for the first one. The scope then releases m: blocking on the process-wide
            // lock with m held would deadlock with the callback, which needs m to leave its wait.
            seen.cv.wait(lock, [&] { return seen.inCallback; });
        }
        VEXO_Session_Lock();
        {
            std::lock_guard<std::mutex> lock(seen.m);
            seen.lockTaken = true;
            seen.takenWhileInside = seen.inCallback;
            seen.cv.notify_all();
        }
        VEXO_Session_unLock();
    });
    ASSERT_EQ(VEXO_Session_Write(client_, "to device", 9, 0), 9);
    ASSERT_EQ(VEXO_Session_Write(device_, "to client", 9, 1), 9);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(seen.m);
            return seen.ids.size() >= 2 && seen.lockTaken;
        },
        limitMs(5000)));
    other.join();
    EXPECT_FALSE(seen.takenWhileInside);

    // A session failure is told on the same thread too.
    ASSERT_EQ(VEXO_Session_Close(client_), 0);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(seen.m);
            // Two calls came from the data; the third is the device end hearing of the close.
            return seen.ids.size() >= 3;
        },
        limitMs(5000)));
    std::lock_guard<std::mutex> lock(seen.m);
    EXPECT_EQ(seen.statuses.back(), VEXO_ER_SESSION_CLOSE_BY_REMOTE);
    for (size_t i = 0; i < seen.ids.size(); ++i) {
        EXPECT_EQ(seen.ids[i], seen.ids[0]);
        EXPECT_EQ(seen.names[i], "vexo-net");
    }
    EXPECT_NE(seen.ids[0], std::this_thread::get_id());
    gSeen = nullptr;
}

// ---- What callbacks write ---------------------------------------------------

std::atomic<int> gAnswered{0};
std::atomic<int> gReplies{0};

// Answers go out on channel 4, where the client only counts, so they set off no further answers.
// Two per packet turn ten packets into twenty datagrams.
void answersTwice(int sid, unsigned char, char *buf, int size, int status) {
    if (status)
        return;
    VEXO_Session_Write(sid, buf, size, 4);
    VEXO_Session_Write(sid, buf, size, 4);
    ++gAnswered;
}

void countsReplies(int, unsigned char, char *, int, int status) {
    if (!status)
        ++gReplies;
}

TEST_F(NetworkThreadTest, WritesOfOneBatchsCallbacksLeaveInOneSendmmsg) {
    gAnswered = 0;
    gReplies = 0;
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(device_, 3, answersTwice, 0), 0);
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(client_, 4, countsReplies, 0), 0);
    // Reset only now, so that traffic from setting up the session is not counted.
    VEXO_Test_ResetCounters();
    // A write from this thread, outside any batch, leaves at once by itself.
    ASSERT_EQ(VEXO_Session_Write(client_, "alone", 5, 9), 5);
    EXPECT_EQ(counters().sentInBatches, 0u);
    // Ten packets read in at most two batches (the network thread may catch
    // the first few before the rest are written): twenty answers.
    writeHeld(client_, 3, 10);
    ASSERT_TRUE(waitFor([] { return gReplies >= 20; }, limitMs(5000)));
    const VexoTestCounters c = counters();
    // Twenty replies need all ten callbacks to have written twice, and each adds to gAnswered on
    // the same thread before any reply is read there.
    EXPECT_EQ(gAnswered.load(), 10);
    // With exactly 20 datagrams the upper limit below is 2 calls; with 21 it is 3.
    EXPECT_GE(c.sentInBatches, 20u);
    EXPECT_GE(c.sendBatches, 1u);
    // A late copy of the connect's hello may still come and be answered in
    // a batch of its own: one more datagram, one more call, each.
    EXPECT_LE(c.sendBatches, 2u + (c.sentInBatches - 20u));
    EXPECT_EQ(c.unsentInBatches, 0u);
}

// ---- Reading ------------------------------------------------------------------

std::mutex gOrderM;
std::vector<int> gOrder;

void recordsOrder(int, unsigned char, char *buf, int size, int status) {
    // A test packet is "p" and at least one digit; anything shorter would leave std::stoi an empty
    // string, on which it throws.
    if (status || size < 2)
        return;
    std::lock_guard<std::mutex> lock(gOrderM);
    // The length is passed because the digits are taken by size, not up to a terminator: "p12" has
    // size 3 and gives 12.
    gOrder.push_back(std::stoi(std::string(buf + 1, static_cast<size_t>(size - 1))));
}

TEST_F(NetworkThreadTest, MoreThanOneReadsWorthIsReadWholeAndInOrder) {
    {
        std::lock_guard<std::mutex> lock(gOrderM);
        gOrder.clear();
    }
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(device_, 5, recordsOrder, 0), 0);
    VEXO_Test_ResetCounters();
    // Three full reads leave 5 packets over, so at least four reads are needed, as checked at the
    // end.
    const int n = vexolink::kRecvVector * 3 + 5;
    writeHeld(client_, 5, n);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(gOrderM);
            return static_cast<int>(gOrder.size()) >= n;
        },
        limitMs(5000)));
    std::lock_guard<std::mutex> lock(gOrderM);
    // The wait stops at n or more; the exact count here also catches a packet delivered twice.
    ASSERT_EQ(static_cast<int>(gOrder.size()), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(gOrder[static_cast<size_t>(i)], i) << "at " << i;
    EXPECT_GE(counters().recvBatches, 4u);
    EXPECT_EQ(counters().rxDropped, 0u);
}

// ---- Closing from inside ------------------------------------------------------

std::atomic<int> gFirstSid{-1};
std::atomic<int> gCallsFirst{0};
std::atomic<int> gCallsSecond{0};
std::atomic<int> gCloseResult{1};

void closesFirstSession(int sid, unsigned char, char *, int, int status) {
    if (status)
        return;
    if (sid == gFirstSid) {
        // Only the first call closes, but later ones are still counted, so a delivery after the
        // close makes the count 2 and fails the test.
        if (++gCallsFirst == 1)
            gCloseResult = VEXO_Session_Close(sid);
    } else {
        ++gCallsSecond;
    }
}

TEST_F(NetworkThreadTest, ClosingASessionInsideACallbackEndsItsDeliveriesNotTheOthers) {
    int client2 = -1, device2 = -1;
    ASSERT_TRUE(open(&client2, &device2));
    gFirstSid = device_;
    gCallsFirst = 0;
    gCallsSecond = 0;
    gCloseResult = 1;
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(device_, 6, closesFirstSession, 0), 0);
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(device2, 6, closesFirstSession, 0), 0);
    // Both sessions' packets interleaved in the same batches.
    VEXO_Session_Lock();
    for (int i = 0; i < 8; ++i) {
        VEXO_Session_Write(client_, "one", 3, 6);
        VEXO_Session_Write(client2, "two", 3, 6);
    }
    VEXO_Session_unLock();
    // The last packet written is a "two", so waiting for all eight gives the earlier "one" packets
    // their chance to be wrongly delivered.
    ASSERT_TRUE(waitFor([] { return gCallsSecond >= 8; }, limitMs(5000)));
    EXPECT_EQ(gCallsFirst.load(), 1);
    EXPECT_EQ(gCloseResult.load(), 0);
    EXPECT_EQ(VEXO_Check_Session_Status(device_), VEXO_ER_INVALID_SID);
    // The close left with the batch: the peer hears of it at once.
    EXPECT_TRUE(waitFor(
        [&] { return VEXO_Check_Session_Status(client_) == VEXO_ER_SESSION_CLOSE_BY_REMOTE; },
        limitMs(2000)));
    EXPECT_EQ(VEXO_Check_Session_Status(client2), 0);
    EXPECT_EQ(VEXO_Check_Session_Status(device2), 0);
}

// ---- Calls that would wait for the network thread -----------------------------

struct WaitingCall {
    const char *name;
    int (*call)(const char *uid);
};

// Made on the network thread, these calls would wait for work that only this same thread can do,
// so each must be refused instead.
const WaitingCall kWaitingCalls[] = {
    {"deinit", [](const char *) { return VEXO_DeInitialize(); }},
    {"connect",
     [](const char *uid) {
         const int sid = VEXO_Get_SessionID();
         const int r = VEXO_Connect_ByUID_Parallel(uid, sid);
         // The id was taken before the connect, so it is closed even after a refusal; r keeps the
         // connect's own result for the caller.
         VEXO_Session_Close(sid);
         return r;
     }},
    {"login", [](const char *uid) { return VEXO_Device_Login(uid, nullptr, nullptr); }},
    {"accept",
     [](const char *) {
         int sid;
         return VEXO_Accept(&sid);
     }},
    {"accept by uid",
     [](const char *uid) {
         int sid;
         // The -1 asks for the waiting form; the same call with 0 is tried separately at the end
         // of the test.
         return VEXO_Accept_ByUID(uid, &sid, -1, nullptr);
     }},
};

std::atomic<const WaitingCall *> gCall{nullptr};
std::atomic<int> gCallResult{1};
// Doubles as the done flag: -1 means pending. It is stored after gCallResult, so a reader that
// sees 0 or more also sees the result.
std::atomic<long long> gCallMs{-1};
const char *gUid = nullptr;

void makesTheCall(int, unsigned char, char *, int, int status) {
    // Taking the pointer out makes each armed call run once; a later packet finds null and
    // returns.
    const WaitingCall *c = gCall.exchange(nullptr);
    if (status || !c)
        return;
    const auto start = Clock::now();
    gCallResult = c->call(gUid);
    gCallMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(NetworkThreadTest, CallsThatWaitForTheNetworkThreadRefuseInsideACallback) {
    gUid = uid_;
    ASSERT_EQ(VEXO_Session_Set_Channel_RcvCb(device_, 7, makesTheCall, 0), 0);
    for (const WaitingCall &c : kWaitingCalls) {
        SCOPED_TRACE(c.name);
        gCallResult = 1;
        gCallMs = -1;
        // Armed after the two results are reset and before the write, since the callback may run
        // as soon as the packet is out.
        gCall = &c;
        ASSERT_EQ(VEXO_Session_Write(client_, "go", 2, 7), 2);
        ASSERT_TRUE(waitFor([] { return gCallMs >= 0; }, limitMs(5000)));
        EXPECT_EQ(gCallResult.load(), VEXO_ER_INVALID_ARG);
        EXPECT_LT(gCallMs.load(), limitMs(500));
    }
    // A look at what is waiting, without a wait, is fine.
    gCallResult = 1;
    gCallMs = -1;
    // Static, because gCall holds its address and the network thread reads it.
    static const WaitingCall look = {"accept, no wait", [](const char *uid) {
                                         int sid;
                                         return VEXO_Accept_ByUID(uid, &sid, 0, nullptr);
                                     }};
    gCall = &look;
    ASSERT_EQ(VEXO_Session_Write(client_, "go", 2, 7), 2);
    ASSERT_TRUE(waitFor([] { return gCallMs >= 0; }, limitMs(5000)));
    // A timeout, not an invalid argument: the call was let through and found no client waiting.
    EXPECT_EQ(gCallResult.load(), VEXO_ER_TIMEOUT);
    // The session lives on.
    EXPECT_EQ(VEXO_Check_Session_Status(client_), 0);
}

} // namespace

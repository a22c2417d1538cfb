// Control messages of a connected camera: the queue, the size limit and the
// listener registry with its dispatch rules.
#include "morvik.h"
#include "online_env.h"
#include "online_helpers.h"
#include "zodevicemanager.h"
#include "zoyelmrules.h"

#include <gtest/gtest.h>

#include <thread>

using namespace online;

namespace {

// In the pairs used here a reply's type is its request's plus one: 0x0330 is answered by 0x0331,
// 0x0680 by 0x0681.
constexpr uint32_t kInfoReq = 0x0330, kInfoResp = 0x0331, kDeviceTypeResp = 0x0681;

// Sees the answer to the device-type request of the connect.
struct DeviceTypeSeen {
    std::atomic<bool> seen{false};
    static void call(void *context, ZoYELMResponse *r) {
        if (uint32_t(r->type()) == kDeviceTypeResp)
            static_cast<DeviceTypeSeen *>(context)->seen = true;
    }
};

class ConnectedCamera : public ::testing::Test {
protected:
    void SetUp() override {
        // The list of violations is shared by the whole process, so reports left by earlier tests
        // are thrown away first.
        takeViolations();
        camera = std::make_unique<TestCamera>(nextUid(), "pw");
        camera->deviceType = 1;
        ASSERT_TRUE(camera->start());
        device = deviceFor(*camera);
        // The mode is set before the answer goes to the listeners: a case's
        // listener added once the mode shows could still get that answer.
        // The removal waits for the dispatch under way.
        DeviceTypeSeen typeSeen;
        // Added before init, so the answer cannot arrive before the listener is there.
        device->addResponseCallback(&typeSeen, DeviceTypeSeen::call);
        ASSERT_EQ(0, device->init());
        const bool answered = TestCamera::waitUntil(
            [&] { return typeSeen.seen.load() && device->mode() == 1; }, 5000);
        // Removed before the assertion, because a failed ASSERT returns from SetUp and would leave
        // the registry pointing at a dead local.
        device->removeResponseCallback(&typeSeen);
        ASSERT_TRUE(answered);
    }
    void TearDown() override {
        device.reset();
        camera.reset();
    }
    // Asks for the device information and waits until n replies were seen.
    bool exchange(const std::atomic<int> &seen, int n) {
        // n is the running total of replies, not the number of new ones: after one exchange the
        // next call asks for 2.
        device->sendIOCtrl(int(kInfoReq));
        return TestCamera::waitUntil([&] { return seen.load() >= n; }, 5000);
    }

    std::unique_ptr<TestCamera> camera;
    std::unique_ptr<ZoYELMDevice> device;
};

struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> lastSize{-1};
    std::atomic<int> lastType{0};
    static void count(void *context, ZoYELMResponse *r) {
        auto *c = static_cast<Counter *>(context);
        c->lastSize = r->size();
        c->lastType = r->type();
        // Raised last, so a test that has seen the count go up also reads the size and type of
        // that reply.
        ++c->calls;
    }
    static void other(void *context, ZoYELMResponse *) {
        // Adding 100 makes a call through the wrong function visible: the count would then be 100
        // or more instead of 1.
        static_cast<Counter *>(context)->calls += 100;
    }
};

// b is registered after a, so once b has been called a has had its turn in the same dispatch, and
// its count can be checked without another wait.
TEST_F(ConnectedCamera, OneEntryPerContextInRegistrationOrder) {
    camera->setReply(kInfoReq, kInfoResp, std::vector<uint8_t>(48, 1));
    Counter a, b;
    device->addResponseCallback(&a, Counter::count);
    device->addResponseCallback(&a, Counter::other); // ignored: the first stays
    device->addResponseCallback(&b, Counter::count);
    device->removeResponseCallback(&camera); // never registered: nothing changes
    ASSERT_TRUE(exchange(b.calls, 1));
    EXPECT_EQ(1, a.calls.load());
    EXPECT_EQ(48, a.lastSize.load());
    EXPECT_EQ(int(kInfoResp), a.lastType.load());
    device->removeResponseCallback(&a);
    ASSERT_TRUE(exchange(b.calls, 2));
    EXPECT_EQ(1, a.calls.load());
}

TEST_F(ConnectedCamera, EmptyReplyIsDelivered) {
    camera->setReply(kInfoReq, kInfoResp, {});
    Counter c;
    device->addResponseCallback(&c, Counter::count);
    ASSERT_TRUE(exchange(c.calls, 1));
    // lastSize starts at -1, so 0 can come only from a reply that was delivered.
    EXPECT_EQ(0, c.lastSize.load());
    device->removeResponseCallback(&c);
}

// The mode needs a reply of 4 bytes. With 3 bytes the camera's new type 7 is ignored and the mode
// stays at the 1 from the connect; with 4 bytes it becomes 7.
TEST_F(ConnectedCamera, ShortDeviceTypeReplyLeavesModeAndReachesListeners) {
    camera->deviceType = 7;
    camera->deviceTypeSize = 3;
    Counter c;
    device->addResponseCallback(&c, Counter::count);
    device->sendIOCtrl(0x0680);
    ASSERT_TRUE(TestCamera::waitUntil([&] { return c.calls.load() >= 1; }, 5000));
    EXPECT_EQ(3, c.lastSize.load());
    // The mode is handled before the listeners are called, so after the listener's call it can be
    // read without polling.
    EXPECT_EQ(1, device->mode());
    camera->deviceTypeSize = 4;
    device->sendIOCtrl(0x0680);
    ASSERT_TRUE(TestCamera::waitUntil([&] { return device->mode() == 7; }, 5000));
    device->removeResponseCallback(&c);
}

struct SlowListener {
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    std::atomic<long long> endedAt{0};
    // The sleep holds the dispatch open so that a removal can fall into it. The count and the end
    // time are written after it, so a removal that returned early would find the count still 0.
    static void call(void *context, ZoYELMResponse *) {
        auto *s = static_cast<SlowListener *>(context);
        s->inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++s->calls;
        s->endedAt = Clock::now().time_since_epoch().count();
    }
};

TEST_F(ConnectedCamera, RemovalWaitsForADispatchAndNoCallFollows) {
    camera->setReply(kInfoReq, kInfoResp, {1, 2, 3});
    SlowListener slow;
    Counter after;
    device->addResponseCallback(&slow, SlowListener::call);
    device->addResponseCallback(&after, Counter::count);
    device->sendIOCtrl(int(kInfoReq));
    ASSERT_TRUE(TestCamera::waitUntil([&] { return slow.inside.load(); }, 5000));
    device->removeResponseCallback(&slow);
    const long long removedAt = Clock::now().time_since_epoch().count();
    EXPECT_EQ(1, slow.calls.load());
    EXPECT_GE(removedAt, slow.endedAt.load());
    // The listener after had its first call from the first request. Waiting for its second proves
    // that one more complete dispatch went by without calling the removed listener.
    ASSERT_TRUE(exchange(after.calls, 2));
    EXPECT_EQ(1, slow.calls.load());
    device->removeResponseCallback(&after);
}

TEST_F(ConnectedCamera, OversizedRequestIsRefusedAndTheCameraStays) {
    // These are the two sides of the limit: 1020 bytes of data are sent, 1021 are refused before
    // they enter the queue.
    const std::vector<char> big(1021, 'x'), limit(1020, 'y');
    device->sendIOCtrl(0x0350, big.data(), int(big.size()));
    EXPECT_EQ(0, device->queuedRequests());
    device->sendIOCtrl(0x0351, limit.data(), int(limit.size()));
    ASSERT_TRUE(TestCamera::waitUntil(
        [&] {
            for (const Received &r : camera->received())
                if (r.type == 0x0351)
                    return r.size == 1020;
            return false;
        },
        5000));
    EXPECT_TRUE(device->isOnline());
    // The smaller request was queued later and has arrived, so a larger one that had slipped
    // through would normally be in the list by now.
    for (const Received &r : camera->received())
        EXPECT_NE(0x0350u, r.type);
}

// A request queued before the first connect is kept, but one queued after a session has ended is
// not carried into the next session.
TEST_F(ConnectedCamera, RequestsQueuedAfterTheLoopsEndedAreDroppedByTheReconnect) {
    camera->drop();
    ASSERT_TRUE(TestCamera::waitUntil([&] { return !device->isOnline(); }, 5000));
    device->sendIOCtrl(0x0352);
    EXPECT_EQ(0, device->checkInit());
    ASSERT_TRUE(
        TestCamera::waitUntil([&] { return typesOfSession(*camera, 2).size() == 1; }, 5000));
    // The device-type request alone satisfies the wait above, so the pause gives a wrongly kept
    // 0x0352 time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(std::vector<uint32_t>{0x0680}, typesOfSession(*camera, 2));
}

// Listener rules: each broken rule is reported and does not hang the camera.
struct RuleBreaker {
    ZoYELMDevice *device = nullptr;
    int what = 0;
    std::atomic<bool> done{false};
    static void call(void *context, ZoYELMResponse *) {
        auto *r = static_cast<RuleBreaker *>(context);
        // Each breaker acts once, however many replies follow.
        if (r->done)
            return;
        switch (r->what) {
        case 0:
            // The second array element serves as a new context; r itself is registered already and
            // would be ignored as a duplicate.
            r->device->addResponseCallback(r + 1, call);
            break;
        case 1:
            r->device->removeResponseCallback(r);
            break;
        case 2:
            // Called from the dispatching thread, this would have to wait for the very thread it
            // runs on.
            r->device->uninit();
            break;
        case 3: {
            // Reported before the lock is taken; the manager is idle.
            ZoDeviceManager manager;
            manager.lockDevices();
            manager.unlockDevices();
            break;
        }
        }
        // Set after the forbidden call has returned, so a call that hangs shows as a timeout in
        // the test.
        r->done = true;
    }
};

class ListenerRules : public ConnectedCamera, public ::testing::WithParamInterface<int> {};

TEST_P(ListenerRules, BrokenRuleIsReported) {
    camera->setReply(kInfoReq, kInfoResp, {});
    RuleBreaker breaker[2];
    breaker[0].device = device.get();
    breaker[0].what = GetParam();
    device->addResponseCallback(&breaker[0], RuleBreaker::call);
    device->sendIOCtrl(int(kInfoReq));
    ASSERT_TRUE(TestCamera::waitUntil([&] { return breaker[0].done.load(); }, 5000));
    // SetUp emptied the list, so what is found here was reported since this case's connect began.
    const auto v = takeViolations();
    EXPECT_FALSE(v.empty());
    EXPECT_TRUE(device->isOnline());
    device->removeResponseCallback(&breaker[0]);
}

std::string ruleName(const ::testing::TestParamInfo<int> &info) {
    static const char *const names[] = {"AddsListener", "RemovesListener", "JoinsItsOwnThread",
                                        "TakesDeviceList"};
    // The order must match the case numbers in RuleBreaker::call, since the parameter is used
    // directly as the index.
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Rules, ListenerRules, ::testing::Values(0, 1, 2, 3), ruleName);

TEST(CameraRules, CancelNeverWaits) {
    takeViolations();
    TestCamera camera(nextUid(), "pw");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    ASSERT_EQ(0, device->init());
    const auto t0 = Clock::now();
    // Fifty calls within 100 ms leave about 2 ms for each, too little for waiting on a loop's
    // round, and repeated cancels must not count as a broken rule.
    for (int i = 0; i < 50; ++i)
        device->cancelInit();
    EXPECT_LT(msSince(t0), limitMs(100));
    EXPECT_TRUE(takeViolations().empty());
}

} // namespace

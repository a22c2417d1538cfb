// The device manager's connect thread against cameras on loopback: the first
// pass, the stop in each phase, reconnecting a dropped camera, and clearing.
#include "online_env.h"
#include "online_helpers.h"
#include "zodevicemanager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

using namespace online;

namespace {

class ManagerTest : public ::testing::Test {
protected:
    // The manager lets go of its devices while their cameras still exist; the other order would
    // take the cameras away from under live connections.
    void TearDown() override {
        manager.release();
        cameras.clear();
    }
    // The settings are made before start, so the first session already meets them. The password
    // follows the type: type 1 gives "pw1". The device is handed over as a raw pointer by
    // release(), so the fixture no longer owns it. EXPECT is used because gtest's ASSERT macros
    // need a function returning void.
    TestCamera &addCamera(uint32_t type = 0, bool accept = true, bool answerLogin = true) {
        cameras.push_back(std::make_unique<TestCamera>(nextUid(), "pw" + std::to_string(type)));
        TestCamera &c = *cameras.back();
        c.deviceType = type;
        c.acceptSessions = accept;
        c.answerLogin = answerLogin;
        EXPECT_TRUE(c.start());
        EXPECT_TRUE(manager.addDevice(deviceFor(c).release()));
        return c;
    }
    // The cast holds because addCamera adds nothing but ZoYELMDevice objects. Tests pair device(i)
    // with cameras[i] by the order of adding.
    ZoYELMDevice *device(size_t i) {
        return static_cast<ZoYELMDevice *>(manager.devices()[int(i)]);
    }
    // Also true for an empty list, so it says something only after cameras were added.
    bool allOnline() {
        for (int i = 0; i < manager.devices().size(); ++i)
            if (!manager.devices()[i]->isOnline())
                return false;
        return true;
    }

    ZoDeviceManager manager;
    std::vector<std::unique_ptr<TestCamera>> cameras;
};

// The types alternate, so cameras with even numbers report mode 0 and those with odd numbers mode
// 1. This shows that each answer reaches its own device when sixteen connects overlap.
TEST_F(ManagerTest, SixteenCamerasConnectInTheFirstPassAndClearQuickly) {
    for (int i = 0; i < 16; ++i)
        addCamera(uint32_t(i % 2));
    const auto started = Clock::now();
    ASSERT_EQ(0, manager.startInitThread());
    // Sixteen logins well before the pass's 6-second pause ends.
    ASSERT_TRUE(TestCamera::waitUntil([&] { return allOnline(); }, 5500));
    std::printf("figure: 16 cameras online after %lld ms\n", msSince(started));
    for (size_t i = 0; i < cameras.size(); ++i) {
        ASSERT_TRUE(TestCamera::waitUntil([&] { return device(i)->mode() == int(i % 2); }, 3000))
            << i;
        // A single session means the camera was connected at the first try, without a repeated
        // attempt hidden behind the online state.
        EXPECT_EQ(1, cameras[i]->sessionsAccepted()) << i;
        const auto types = typesOfSession(*cameras[i], 1);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(0x0680u, types.front()) << i;
    }
    manager.stopInitThread();
    // A stop leaves connected cameras alone.
    EXPECT_TRUE(allOnline());
    const auto t0 = Clock::now();
    manager.clearDevices();
    std::printf("figure: clearing 16 connected cameras took %lld ms\n", msSince(t0));
    EXPECT_LT(msSince(t0), limitMs(3000));
    EXPECT_TRUE(manager.devices().isEmpty());
    // Clearing must end the sessions towards the cameras too, not just empty the list, so each
    // camera has to see its client close.
    for (auto &c : cameras)
        EXPECT_TRUE(TestCamera::waitUntil([&] { return c->sessionsClosedByClient() == 1; }, 3000))
            << c->uid();
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one from ManagerTest and make the fixture ambiguous.
class ManagerStop : public ManagerTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(ManagerStop, ReturnsWithin300msWhileAConnectStalls) {
    const StallCase &c = GetParam();
    TestCamera &camera = addCamera(0, c.accept, c.answerLogin);
    ASSERT_EQ(0, manager.startInitThread());
    if (c.accept) {
        ASSERT_TRUE(TestCamera::waitUntil([&] { return camera.sessionsAccepted() == 1; }, 5000));
    }
    // For UidConnect this pause is the sole means of reaching the stall; for AvLogin it follows
    // the accepted session and lets the login begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = Clock::now();
    manager.stopInitThread();
    std::printf("figure: stop during %s took %lld ms\n", c.name, msSince(t0));
    EXPECT_LT(msSince(t0), limitMs(300));
    // Checked without polling: when stopInitThread returns, the thread has ended and the device
    // already reads as disconnected.
    EXPECT_FALSE(manager.isInitThreadRunning());
    EXPECT_FALSE(device(0)->isConnected());
    EXPECT_EQ(-1, device(0)->sid());
}

INSTANTIATE_TEST_SUITE_P(Phases, ManagerStop,
                         ::testing::Values(StallCase{"UidConnect", false, true},
                                           StallCase{"AvLogin", true, false}),
                         stallName);

// The connect stalls between its last abort check and the AV login until the
// stop's abort has been made: that abort comes before the login takes its
// exit mark, so the login alone would not see it.
std::atomic<bool> inLoginWindow{false};

// Runs on the connecting thread and holds it there. It first announces itself through the flag,
// then waits until the abort is visible on the device, then a little longer before it lets the
// login start.
void holdBeforeLogin(ZoYELMDevice *device) {
    inLoginWindow = true;
    TestCamera::waitUntil([&] { return device->isConnectAborted(); }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(ManagerTest, StopJustBeforeTheLoginStillEndsIt) {
    // The camera accepts the session but leaves the login unanswered, so a lost abort would show
    // as a stop that exceeds its limit.
    addCamera(0, true, false);
    // The flag outlives a single test run, so a repeated run would otherwise find it set and stop
    // too early.
    inLoginWindow = false;
    ZoYELMDevice::setBeforeLoginHook(holdBeforeLogin);
    ASSERT_EQ(0, manager.startInitThread());
    ASSERT_TRUE(TestCamera::waitUntil([&] { return inLoginWindow.load(); }, 5000));
    const auto t0 = Clock::now();
    manager.stopInitThread();
    // The hook is shared by all devices. Left in place, it would hold up later connects for as
    // long as 5 seconds each.
    ZoYELMDevice::setBeforeLoginHook(nullptr);
    EXPECT_LT(msSince(t0), limitMs(300));
    EXPECT_FALSE(device(0)->isConnected());
}

TEST_F(ManagerTest, StopRightAfterStartAndWithoutThread) {
    addCamera();
    manager.stopInitThread(); // no thread: only logs
    // The pauses are 0, 3, 6, 9 and 12 ms, so the stops meet the new thread at different points of
    // its start. Each round also shows that a stop leaves the manager ready for another start.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, manager.startInitThread());
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
        const auto t0 = Clock::now();
        manager.stopInitThread();
        EXPECT_LT(msSince(t0), limitMs(300)) << i;
    }
}

// The device list is empty here, so the refusal depends on the running thread alone. The second
// thread is left to TearDown.
TEST_F(ManagerTest, StartRefusesWhileAThreadRuns) {
    ASSERT_EQ(0, manager.startInitThread());
    EXPECT_EQ(-1, manager.startInitThread());
    manager.stopInitThread();
    EXPECT_EQ(0, manager.startInitThread());
}

TEST_F(ManagerTest, DroppedCameraIsReconnectedByTheNextPass) {
    TestCamera &camera = addCamera(1);
    ASSERT_EQ(0, manager.startInitThread());
    ASSERT_TRUE(TestCamera::waitUntil([&] { return device(0)->isOnline(); }, 5000));
    camera.drop();
    // Both loops end: the receive loop within its round.
    ASSERT_TRUE(TestCamera::waitUntil([&] { return !device(0)->isOnline(); }, 2500));
    // The next pass comes after the 6-second pause.
    ASSERT_TRUE(TestCamera::waitUntil([&] { return camera.sessionsAccepted() == 2; }, 8000));
    // The camera counts a session before its login is done, so being online is awaited separately.
    ASSERT_TRUE(TestCamera::waitUntil([&] { return device(0)->isOnline(); }, 3000));
    ASSERT_TRUE(TestCamera::waitUntil([&] { return !typesOfSession(camera, 2).empty(); }, 3000));
    // The device type is asked for again in every new session, ahead of other requests.
    EXPECT_EQ(0x0680u, typesOfSession(camera, 2).front());
}

// The connect thread is never started, so the camera is found without a connection from the
// manager. Results are matched by UID, which keeps further answers from disturbing the test, and
// the caller has to delete them.
TEST_F(ManagerTest, LanSearchFindsLoggedInCameras) {
    TestCamera &camera = addCamera();
    QVector<ZoDevice *> found;
    ASSERT_EQ(0, manager.searchLan(found, 1500));
    bool seen = false;
    for (ZoDevice *d : found) {
        auto *y = static_cast<ZoYELMDevice *>(d);
        if (y->uid() == QString::fromStdString(camera.uid())) {
            seen = true;
            EXPECT_FALSE(y->ip().isEmpty());
            EXPECT_GT(y->port(), 0);
            EXPECT_TRUE(y->name().isEmpty());
        }
    }
    qDeleteAll(found);
    EXPECT_TRUE(seen);
}

} // namespace

namespace {

// Search answers are read within their fields, even when a field has no
// terminator.
TEST(LanRecord, FieldsAreReadWithinTheirBounds) {
    // Filling the record with 'A' leaves no terminator anywhere, so a read that ran past its field
    // would return extra letters. The UID takes bytes 0 to 20, the address bytes 21 to 37 and the
    // port bytes 38 and 39.
    unsigned char record[174];
    std::memset(record, 'A', sizeof record);
    std::memcpy(record + 21, "192.168.100.200.9", 17); // fills the field, no terminator
    // The port is stored low byte first: 0x34 and then 0x12 read as 0x1234.
    record[38] = 0x34;
    record[39] = 0x12;
    std::unique_ptr<ZoDevice> d(ZoDeviceManager::deviceFromLanRecord(record));
    ASSERT_TRUE(d);
    auto *camera = static_cast<ZoYELMDevice *>(d.get());
    EXPECT_EQ(QString(21, QLatin1Char('A')), camera->uid());
    EXPECT_EQ(QStringLiteral("192.168.100.200.9"), camera->ip());
    EXPECT_EQ(0x1234, camera->port());
    // One character that does not belong in a UID is enough to have the whole record refused.
    record[3] = '/';
    EXPECT_EQ(nullptr, ZoDeviceManager::deviceFromLanRecord(record));
    record[0] = 0;
    EXPECT_EQ(nullptr, ZoDeviceManager::deviceFromLanRecord(record)); // empty UID
}

} // namespace

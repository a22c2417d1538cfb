// A camera's connection: results of each failure, the cancel paths in every
// phase, the disconnect with a send waiting for its acknowledgement.
#include "morvik.h"
#include "online_env.h"
#include "online_helpers.h"
#include "tolvane.h"
#include "vexolink.h"
#include "zoyelmdevicethread.h"

#include <gtest/gtest.h>

#include <thread>

using namespace online;

namespace {

constexpr int kConnectMs = 10000;

// The request is queued before init, yet the expected order is 0x0680 and then 0x0330: the connect
// puts its own device-type request ahead of whatever is already waiting. The flags, sid and
// channel are checked after init and again after uninit, so both ends of a session's life are
// pinned.
TEST(CameraConnect, ConnectsAndAsksForTheDeviceTypeFirst) {
    TestCamera camera(nextUid(), "pw1234");
    camera.deviceType = 1;
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    // Queued while the camera was away: goes out after the device-type request.
    device->sendIOCtrl(0x0330);
    ConnectLog log;
    device->setConnectCallback(&log, ConnectLog::callback);
    ASSERT_EQ(0, device->init());
    EXPECT_TRUE(device->isConnected());
    EXPECT_TRUE(device->isOnline());
    EXPECT_GE(device->sid(), 0);
    EXPECT_EQ(0, device->channel());
    // One callback with 0 is expected: a second report, or some state in between, would make the
    // logged vector longer and fail the comparison.
    EXPECT_EQ(std::vector<int>{0}, log.get());
    ASSERT_TRUE(TestCamera::waitUntil([&] { return device->mode() == 1; }, kConnectMs));
    // Waiting for two entries keeps the order check from running on a half-received list. With >=
    // a surplus request shows up as a difference in the comparison, not as a timeout.
    ASSERT_TRUE(
        TestCamera::waitUntil([&] { return typesOfSession(camera, 1).size() >= 2; }, kConnectMs));
    EXPECT_EQ((std::vector<uint32_t>{0x0680, 0x0330}), typesOfSession(camera, 1));
    // Connected with both loops running: nothing to do.
    EXPECT_EQ(-1, device->checkInit());
    // Still one session, so the checkInit that returned -1 opened nothing.
    EXPECT_EQ(1, camera.sessionsAccepted());
    device->uninit();
    EXPECT_FALSE(device->isOnline());
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(-1, device->sid());
    EXPECT_TRUE(TestCamera::waitUntil([&] { return camera.sessionsClosedByClient() == 1; }, 3000));
}

struct FailCase {
    const char *name;
    bool knownUid;
    bool wrongPassword;
    int callback;
};

// gtest finds this by argument-dependent lookup. Without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const FailCase &c, std::ostream *out) {
    *out << c.name;
}

class CameraConnectFails : public ::testing::TestWithParam<FailCase> {};

// init returns -1 in both cases, so the callback value is what tells a caller the cause: -2 for
// the refused password, -1 for the UID that could not be reached.
TEST_P(CameraConnectFails, ReturnsMinusOneAndClosesWhatItOpened) {
    const FailCase &c = GetParam();
    TestCamera camera(nextUid(), "right");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    // nextUid counts up on each call, so this UID differs from the one the camera was started
    // with.
    if (!c.knownUid)
        device->setUid(QString::fromStdString(nextUid()));
    if (c.wrongPassword)
        device->setPassword(QStringLiteral("wrong"));
    ConnectLog log;
    device->setConnectCallback(&log, ConnectLog::callback);
    EXPECT_EQ(-1, device->init());
    EXPECT_EQ(std::vector<int>{c.callback}, log.get());
    EXPECT_EQ(-1, device->sid());
    EXPECT_FALSE(device->isConnected());
    EXPECT_FALSE(device->isOnline());
    // With the wrong password the camera has accepted a session before it refuses the login, so
    // there is one to close, and avIndex keeps the login's error code. With the unknown UID no
    // session came about, and waiting for its close would time out.
    if (c.wrongPassword) {
        EXPECT_EQ(AV_ER_WRONG_ACCPWD, device->avIndex());
        EXPECT_TRUE(
            TestCamera::waitUntil([&] { return camera.sessionsClosedByClient() == 1; }, 3000));
    }
}

// gtest appends these names to the test name, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CameraConnectFails,
                         ::testing::Values(FailCase{"WrongPassword", true, true, -2},
                                           FailCase{"UnknownUid", false, false, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// A cancel is never lost, whichever phase it meets.
class CameraCancel : public ::testing::TestWithParam<StallCase> {};

// init blocks in the stall, so it runs on a thread of its own and the cancel comes from the test's
// thread. The time taken covers the cancel and the return of init. result needs no atomic, because
// it is read after the join.
TEST_P(CameraCancel, EndsTheConnectAtOnce) {
    const StallCase &c = GetParam();
    auto cameraPtr = stallingCamera(c);
    TestCamera &camera = *cameraPtr;
    auto device = deviceFor(camera);
    int result = 0;
    std::thread connect([&] { result = device->init(); });
    // Let the attempt reach its stall.
    if (!c.accept) {
        // A camera that accepts no session gives no event to poll for, so a fixed pause has to do.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    } else {
        ASSERT_TRUE(TestCamera::waitUntil([&] { return camera.sessionsAccepted() == 1; }, 5000));
        // The session counts as accepted before the login is under way; the pause lets the attempt
        // move on into the unanswered login.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto t0 = Clock::now();
    device->cancelInit();
    connect.join();
    EXPECT_LT(msSince(t0), limitMs(300));
    EXPECT_EQ(-1, result);
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(-1, device->sid());
}

// The two flags are accept and answerLogin. {false, true} stalls before there is a session, {true,
// false} gets its session and then stalls in the login.
INSTANTIATE_TEST_SUITE_P(Phases, CameraCancel,
                         ::testing::Values(StallCase{"UidConnect", false, true},
                                           StallCase{"AvLogin", true, false}),
                         stallName);

// A suite of its own lets the Answering case run here without running in CameraCancel too, where
// init would succeed and the expected -1 would fail.
class CameraEarlyAbort : public CameraCancel {};

// An abort made while no attempt is running is remembered, and the next init consumes it: that
// init returns -1, the one after it runs normally.
TEST_P(CameraEarlyAbort, AbortBeforeTheAttemptEndsItBeforeItStarts) {
    const StallCase &c = GetParam();
    auto cameraPtr = stallingCamera(c);
    TestCamera &camera = *cameraPtr;
    auto device = deviceFor(camera);
    device->abortConnect();
    const auto t0 = Clock::now();
    EXPECT_EQ(-1, device->init());
    EXPECT_LT(msSince(t0), limitMs(300));
    // Where the camera does accept sessions, the zero shows that init gave up before it reached
    // the camera, rather than being cut short later.
    EXPECT_EQ(0, camera.sessionsAccepted());
    // The abort was used up: the next attempt runs (and stalls or connects).
    if (c.accept && c.answerLogin) {
        // Tried with the answering camera alone, since a stalling one would block this second
        // init.
        EXPECT_EQ(0, device->init());
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, CameraEarlyAbort,
                         ::testing::Values(StallCase{"UidConnect", false, true},
                                           StallCase{"AvLogin", true, false},
                                           StallCase{"Answering", true, true}),
                         stallName);

// The abort is already set when the login gets its answer, so init ends up with a working login
// and must still return -1 and close the session. The hook forces this overlap instead of leaving
// it to timing.
TEST(CameraConnect, AbortDuringAnAnsweredLoginClosesTheNewSession) {
    TestCamera camera(nextUid(), "pw");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    std::thread aborter;
    camera.setLoginHook([&] {
        // From another thread, as a stop comes; the login is answered meanwhile.
        aborter = std::thread([&] { device->abortConnect(); });
        // Not for the whole abort: it waits for the lock this thread holds.
        TestCamera::waitUntil([&] { return device->isConnectAborted(); }, 5000);
    });
    EXPECT_EQ(-1, device->init());
    // The thread is started inside the hook, during init, so it can be joined only once init has
    // returned.
    aborter.join();
    EXPECT_FALSE(device->isConnected());
    EXPECT_FALSE(device->isOnline());
    EXPECT_TRUE(TestCamera::waitUntil([&] { return camera.sessionsClosedByClient() == 1; }, 3000));
    // The hook refers to locals of this test that are destroyed before the camera, so it is taken
    // out while they still exist.
    camera.setLoginHook(nullptr);
}

TEST(CameraConnect, AbortLeavesAConnectedCameraAlone) {
    TestCamera camera(nextUid(), "pw");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    ASSERT_EQ(0, device->init());
    device->abortConnect();
    // Gives a wrongly started disconnect time to show before the state and the session counts are
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(device->isOnline());
    EXPECT_EQ(-1, device->checkInit());
    EXPECT_EQ(1, camera.sessionsAccepted());
    EXPECT_EQ(0, camera.sessionsClosedByClient());
}

// A connected camera that has stopped acknowledging, with a request whose
// send waits for its acknowledgement.
class SendAwaitingAck : public ::testing::Test {
protected:
    // The one request awaited here is the connect's own device-type request. It must have arrived
    // before acknowledging is switched off, so that 0x0330 is the request left waiting. The last
    // pause lets the queued request be sent and enter its wait.
    void SetUp() override {
        ASSERT_TRUE(camera.start());
        device = deviceFor(camera);
        ASSERT_EQ(0, device->init());
        ASSERT_TRUE(
            TestCamera::waitUntil([&] { return camera.received().size() == 1; }, kConnectMs));
        camera.acknowledge = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        device->sendIOCtrl(0x0330);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(device->isOnline());
    }

    // Declared before device, so the device is destroyed first, while its camera still exists.
    TestCamera camera{nextUid(), "pw"};
    std::unique_ptr<ZoYELMDevice> device;
};

TEST_F(SendAwaitingAck, CancelEndsTheLoopsAndTheNextPassReconnects) {
    device->cancelInit();
    EXPECT_FALSE(device->isOnline());
    const auto t0 = Clock::now();
    camera.acknowledge = true;
    // 0 means that a new connect was made, where -1 would mean there was nothing to do. The second
    // accepted session confirms it.
    EXPECT_EQ(0, device->checkInit());
    EXPECT_LT(msSince(t0), limitMs(3000));
    EXPECT_EQ(2, camera.sessionsAccepted());
}

// acknowledge stays false to the end, so the camera never releases the waiting send; uninit itself
// has to cut it short.
TEST_F(SendAwaitingAck, DisconnectDoesNotWaitForTheAcknowledgement) {
    const auto t0 = Clock::now();
    device->uninit();
    // The receive loop's round (1 s) bounds it.
    EXPECT_LT(msSince(t0), limitMs(2000));
    EXPECT_FALSE(device->isConnected());
}

// Two promises of the guard are tested: one held when uninit starts keeps the session open until
// it is released, and one made after closing has begun converts to false. The steps depend on
// their order: reader inside, closer started, late user refused, reader released.
TEST(CameraConnect, ChannelUsersHoldOffTheDisconnect) {
    TestCamera camera(nextUid(), "pw");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    ASSERT_EQ(0, device->init());
    std::atomic<bool> inside{false}, leave{false};
    std::atomic<long long> leftAt{0};
    std::thread reader([&] {
        ZoYELMChannelUse use(device.get());
        ASSERT_TRUE(bool(use));
        EXPECT_GE(use.avIndex(), 0);
        inside = true;
        while (!leave)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        leftAt = Clock::now().time_since_epoch().count();
    });
    ASSERT_TRUE(TestCamera::waitUntil([&] { return inside.load(); }, 2000));
    std::thread closer([&] { device->uninit(); });
    // Closing: no new user gets in, and avIndex already reads -1.
    ASSERT_TRUE(TestCamera::waitUntil([&] { return device->avIndex() == -1; }, 3000));
    // Gives uninit the chance to go too far and close the session under the reader, which the
    // session count below would reveal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        ZoYELMChannelUse late(device.get());
        EXPECT_FALSE(bool(late));
    }
    EXPECT_EQ(0, camera.sessionsClosedByClient()); // the session waits for the reader
    leave = true;
    reader.join();
    closer.join();
    EXPECT_TRUE(TestCamera::waitUntil([&] { return camera.sessionsClosedByClient() == 1; }, 3000));
    EXPECT_GT(leftAt.load(), 0);
}

// A reader holding the guard inside a login on another channel of the
// session, which the camera never answers (the playback channel's login
// waits for hours): the disconnect ends that login instead of waiting it out.
TEST(CameraConnect, DisconnectEndsALoginPendingUnderTheGuard) {
    TestCamera camera(nextUid(), "pw");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    ASSERT_EQ(0, device->init());
    // Kept now because sid() reads -1 once the device is closed, and the fallback below needs the
    // number.
    const int sid = device->sid();
    constexpr uint8_t kOtherChannel = 3;
    std::atomic<bool> inside{false};
    std::atomic<int> login{1};
    std::thread reader([&] {
        ZoYELMChannelUse use(device.get());
        ASSERT_TRUE(bool(use));
        inside = true;
        uint32_t service = 0;
        int resend = 0;
        login = avClientStart2(use.sid(), "admin", "pw", 20000, &service, kOtherChannel, &resend);
    });
    ASSERT_TRUE(TestCamera::waitUntil([&] { return inside.load(); }, 2000));
    // inside is set just before the login call, so the pause lets that call get into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::atomic<bool> closed{false};
    const auto t0 = Clock::now();
    std::thread closer([&] {
        device->uninit();
        closed = true;
    });
    // The receive loop's round (1 s) comes first.
    const bool inTime = TestCamera::waitUntil([&] { return closed.load(); }, limitMs(2000));
    EXPECT_TRUE(inTime) << "waited " << msSince(t0) << " ms";
    // Without this the pending login would go on holding the guard, and both joins would wait for
    // it instead of letting the failure be reported.
    if (!inTime)
        avClientExit(sid, kOtherChannel); // let the test end
    closer.join();
    reader.join();
    // The code shows how the login ended: by an exit on its channel, not by an answer or a
    // timeout.
    EXPECT_EQ(AV_ER_CLIENT_EXIT, login.load());
    EXPECT_FALSE(device->isConnected());
}

TEST(CameraDeviceCode, DecodesUidAndPassword) {
    const std::string uid = nextUid();
    char code[32] = {};
    ASSERT_EQ(0, Tolvane_MakeDeviceCode(uid.c_str(), "4321", code, sizeof code));
    ZoYELMDevice withPin{QString::fromLatin1(code)};
    EXPECT_EQ(QString::fromStdString(uid), withPin.uid());
    EXPECT_EQ(QStringLiteral("4321"), withPin.password());
    // Without a PIN the constructor derives a password from the code, here checked by its length
    // of 8.
    ASSERT_EQ(0, Tolvane_MakeDeviceCode(uid.c_str(), nullptr, code, sizeof code));
    ZoYELMDevice derived{QString::fromLatin1(code)};
    EXPECT_EQ(QString::fromStdString(uid), derived.uid());
    EXPECT_EQ(8, derived.password().size());
    std::string bad = code;
    // Choosing between two letters guarantees a change; always writing 'A' would leave a code that
    // already has 'A' there valid.
    bad[20] = bad[20] == 'A' ? 'B' : 'A'; // wrong check character
    ZoYELMDevice refused{QString::fromStdString(bad)};
    EXPECT_TRUE(refused.uid().isEmpty());
    EXPECT_TRUE(refused.password().isEmpty());
}

// A copy takes over the UID but no session. Its destruction at the end of the inner block must not
// close the session of the original, which the checks after the pause confirm.
TEST(CameraCopy, StartsWithoutTheOriginalsSession) {
    TestCamera camera(nextUid(), "pw");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    ASSERT_EQ(0, device->init());
    {
        ZoYELMDevice copy(*device);
        EXPECT_EQ(device->uid(), copy.uid());
        EXPECT_EQ(-1, copy.sid());
        EXPECT_EQ(-1, copy.avIndex());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(device->isOnline());
    EXPECT_EQ(0, camera.sessionsClosedByClient());
}

} // namespace

namespace {

TEST(CameraInitThread, ConnectsInTheBackgroundAndItsStopDisconnects) {
    TestCamera camera(nextUid(), "pw");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    // Holds a raw pointer to the device, so it is declared after it and destroyed before it.
    ZoYELMDeviceInitThread thread(device.get());
    thread.start();
    ASSERT_TRUE(TestCamera::waitUntil([&] { return device->isOnline(); }, 5000));
    const auto t0 = Clock::now();
    // stop has to come before join, and it also undoes the finished connect: the device is
    // disconnected afterwards although the test never calls uninit.
    thread.stop();
    thread.join();
    EXPECT_LT(msSince(t0), limitMs(2000));
    EXPECT_FALSE(device->isConnected());
    EXPECT_TRUE(TestCamera::waitUntil([&] { return camera.sessionsClosedByClient() == 1; }, 3000));
}

} // namespace

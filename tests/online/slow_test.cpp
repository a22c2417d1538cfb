// Long cases: the keep-alive rhythm and the 20-second watchdog.
#include "online_env.h"
#include "online_helpers.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <thread>

using namespace online;

namespace {

TEST(CameraSlow, KeepAliveAfter3000EmptyPollsWhateverWasSent) {
    TestCamera camera(nextUid(), "pw");
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    ASSERT_EQ(0, device->init());
    // The arrival time of this first message is the zero point for the measurement; it is the
    // camera's own time stamp, not the moment the wait noticed it.
    ASSERT_TRUE(TestCamera::waitUntil([&] { return camera.received().size() == 1; }, 5000));
    const Clock::time_point start = camera.received().front().at;
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // Sent about 10 s in: a count begun again here would need another 30 s and end at about 40 s,
    // not 30 s.
    device->sendIOCtrl(0x0330); // does not restart the count
    ASSERT_TRUE(TestCamera::waitUntil(
        [&] {
            for (const Received &r : camera.received())
                if (r.type == 0x0803)
                    return true;
            return false;
        },
        40000));
    // Times the first keep-alive and leaves the loop; later ones would be further from the start.
    for (const Received &r : camera.received()) {
        if (r.type != 0x0803)
            continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.at - start).count();
        // 3000 polls of 10 ms, plus what each poll costs (more on a loaded machine).
        EXPECT_GE(ms, 29900);
        EXPECT_LE(ms, 40000);
        break;
    }
}

TEST(CameraSlow, CameraThatNeverAnswersFailsAtTheWatchdog) {
    // Raised well above 20 s so that the watchdog, not the connect timeout, ends the attempt. The
    // setting outlives this test, so the last line puts 8000 back.
    VEXO_Test_SetConnectTimeout(40000);
    TestCamera camera(nextUid(), "pw");
    camera.acceptSessions = false;
    ASSERT_TRUE(camera.start());
    auto device = deviceFor(camera);
    ConnectLog log;
    device->setConnectCallback(&log, ConnectLog::callback);
    const auto t0 = Clock::now();
    EXPECT_EQ(-1, device->init());
    const long long ms = msSince(t0);
    EXPECT_GE(ms, 19500);
    EXPECT_LE(ms, 20500);
    // The failure is reported exactly once.
    EXPECT_EQ(std::vector<int>{-1}, log.get());
    EXPECT_EQ(-1, device->sid());
    VEXO_Test_SetConnectTimeout(8000);
}

} // namespace

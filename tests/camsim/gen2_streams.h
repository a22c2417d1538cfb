#pragma once
// Cameras on the second-generation server, one a congestion mode, side by
// side at a seeded loss, each watched by a second-generation viewer: every
// frame whole and in order, the statuses of both ends in order.

#include "gen2_camera.h"
#include "relay_fixture.h"
#include "test_limits.h"
#include "vexolink.h"

#include <memory>
#include <thread>

namespace gen2test {

inline void streamEveryMode(const std::vector<int> &modes, int seconds, double loss) {
    vexolink::test::RelayFixture relay;
    ASSERT_TRUE(relay.ok());
    const std::vector<Gen2Viewer::Frame> frames = cameraFrames();
    ASSERT_FALSE(frames.empty());
    const std::vector<std::string> env = {"VEXOLINK_FAULT_TX_LOSS=" + std::to_string(loss),
                                          "VEXOLINK_FAULT_RX_LOSS=" + std::to_string(loss),
                                          "VEXOLINK_FAULT_SEED=18"};
    std::vector<std::unique_ptr<Gen2Camera>> cams;
    std::vector<std::thread> starts;
    std::vector<int> started(modes.size(), 0);
    for (size_t i = 0; i < modes.size(); ++i)
        cams.push_back(std::make_unique<Gen2Camera>());
    for (size_t i = 0; i < modes.size(); ++i)
        starts.emplace_back(
            [&, i] { started[i] = cams[i]->start(static_cast<int>(i) + 1, modes[i], {}, env); });
    for (auto &t : starts)
        t.join();
    for (size_t i = 0; i < modes.size(); ++i)
        ASSERT_TRUE(started[i]) << "camera of mode " << modes[i];

    ASSERT_EQ(VEXO_Initialize2(0), 0);
    ASSERT_GE(avInitialize(16), 0);
    std::vector<std::unique_ptr<Gen2Viewer>> viewers;
    for (size_t i = 0; i < modes.size(); ++i) {
        viewers.push_back(std::make_unique<Gen2Viewer>(frames));
        ASSERT_EQ(viewers[i]->connect(cams[i]->uid, cams[i]->password), 0);
    }
    for (size_t i = 0; i < modes.size(); ++i) {
        ASSERT_TRUE(viewers[i]->waitLoggedIn(int(limitMs(20000)))) << "mode " << modes[i];
        ASSERT_EQ(viewers[i]->startStreams(), 0);
    }
    const long want = seconds * 25L;
    for (size_t i = 0; i < modes.size(); ++i) {
        Gen2Viewer &v = *viewers[i];
        SCOPED_TRACE("mode " + std::to_string(modes[i]));
        EXPECT_TRUE(v.waitFrames(want, int(limitMs(seconds * 1000LL + 20000))))
            << v.frames() << " frames";
        EXPECT_TRUE(v.waitAudio(1, int(limitMs(5000))));
        if (loss > 0) { // the loss was made up for by resending
            EXPECT_GT(v.clientRingSum(24), 0);
        }
        const std::vector<std::string> problems = v.problems();
        EXPECT_TRUE(problems.empty()) << problems.front();
        const std::vector<int> st = v.statuses();
        ASSERT_FALSE(st.empty());
        EXPECT_TRUE(st[0] == 0 || st[0] == 1) << st[0];
        EXPECT_TRUE(inOrder(st, {2, 3}));
        EXPECT_EQ(std::count_if(st.begin(), st.end(), [](int s) { return s < 0; }), 0);
    }
    for (size_t i = 0; i < modes.size(); ++i) {
        SCOPED_TRACE("mode " + std::to_string(modes[i]));
        // While the viewers watch, every frame and sound is taken by the
        // server, and none waits so long in its prebuffers that it is dropped.
        const std::vector<std::string> failed = cams[i]->events("m2-send-failed");
        EXPECT_TRUE(failed.empty()) << failed.front();
        long long agedVideo = -1, agedAudio = -1;
        EXPECT_TRUE(cams[i]->agedFrames(&agedVideo, &agedAudio));
        EXPECT_EQ(agedVideo, 0);
        EXPECT_EQ(agedAudio, 0);
    }
    for (auto &v : viewers)
        v->close();
    for (size_t i = 0; i < modes.size(); ++i) {
        SCOPED_TRACE("mode " + std::to_string(modes[i]));
        EXPECT_TRUE(inOrder(cams[i]->serverStatuses(), {0, 1, 2, 4}));
    }
    viewers.clear();
    avDeInitialize();
    VEXO_DeInitialize();
}

} // namespace gen2test

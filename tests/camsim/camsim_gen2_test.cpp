// The simulated camera on the second-generation server, watched by
// second-generation viewers through the relay.
#include "gen2_streams.h"

using namespace gen2test;

TEST(CamsimGen2, EveryModeDeliversEveryFrameAtLoss) {
    streamEveryMode({0, 1, 2, 4}, 4, 0.05);
}

TEST(CamsimGen2, MetaModeRefusesFramesAndSendsMetaData) {
    vexolink::test::RelayFixture relay;
    ASSERT_TRUE(relay.ok());
    Gen2Camera cam;
    ASSERT_TRUE(cam.start(1, 3));
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    ASSERT_GE(avInitialize(4), 0);
    {
        Gen2Viewer v;
        ASSERT_EQ(v.connect(cam.uid, cam.password), 0);
        ASSERT_TRUE(v.waitLoggedIn(int(limitMs(20000))));
        ASSERT_EQ(v.startStreams(true), 0);
        EXPECT_TRUE(v.waitFrames(10, int(limitMs(10000)))) << v.frames();
        EXPECT_TRUE(v.problems().empty()) << v.problems().front();
        v.close();
    }
    const std::vector<std::string> refused = cam.events("m2-frame-refused");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(Gen2Camera::field(refused[0], "result"), AV_ER_NOT_SUPPORTED);
    avDeInitialize();
    VEXO_DeInitialize();
}

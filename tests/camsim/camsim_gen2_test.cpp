// The simulated camera on the second-generation server, watched by
// second-generation viewers through the relay.
#include "gen2_streams.h"

#include <fstream>
#include <sstream>

using namespace gen2test;

namespace {

// How often text occurs in a file.
size_t occurrences(const std::string &path, const std::string &text) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
        ++n;
    return n;
}

} // namespace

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

// Time sync keeps the camera's audio and video in step by their stamps; when
// the camera's clock jumps 30 s ahead, so do the stamps, the viewer gives up
// syncing and hands out what comes without waiting.
TEST(CamsimGen2, TimeSyncKeepsStepUntilTheCamerasClockJumpsThenGivesUp) {
    vexolink::test::RelayFixture relay;
    ASSERT_TRUE(relay.ok());
    Gen2Camera cam;
    ASSERT_TRUE(cam.start(1, 0));
    char dir[] = "/tmp/camsim-sync-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string log = std::string(dir) + "/morvik.log";
    AV_Set_Log_Path(log.c_str(), 0);
    const std::string giveUp = "Give up doing time sync";
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    ASSERT_GE(avInitialize(4), 0);
    Gen2Viewer v;
    ASSERT_EQ(v.connect(cam.uid, cam.password), 0);
    ASSERT_TRUE(v.waitLoggedIn(int(limitMs(20000))));
    ASSERT_EQ(MORVIK2_ClientSetAVTimeSync(v.canal(), 1), 0);
    ASSERT_EQ(v.startStreams(), 0);
    ASSERT_TRUE(v.waitFrames(50, int(limitMs(15000)))) << v.frames();
    ASSERT_TRUE(v.waitAudio(50, int(limitMs(5000)))) << v.audioFrames();

    // In step: neither is more than 30 ms ahead of the other, give or take
    // the other's frame spacing (40 ms for both).
    const std::vector<Gen2Viewer::Handed> inStep = v.handed();
    uint32_t last[2] = {0, 0};
    bool seen[2] = {false, false};
    for (const Gen2Viewer::Handed &h : inStep) {
        if (seen[!h.video]) {
            EXPECT_LE(static_cast<int32_t>(h.stamp - last[!h.video]), 30 + 40)
                << (h.video ? "video " : "audio ") << h.stamp;
        }
        last[h.video] = h.stamp;
        seen[h.video] = true;
    }
    ASSERT_TRUE(seen[0] && seen[1]);
    EXPECT_EQ(occurrences(log, giveUp), 0u);

    ASSERT_TRUE(cam.child.write("fault all ts-jump on\n"));
    ASSERT_EQ(cam.child.waitLine("ok", 5000), "ok");
    ASSERT_TRUE(v.waitFor(int(limitMs(10000)), [&] { return occurrences(log, giveUp) > 0; }));
    // Still delivering, now as the frames come.
    const long frames = v.frames(), audio = v.audioFrames();
    EXPECT_TRUE(v.waitFrames(frames + 25, int(limitMs(10000)))) << v.frames() - frames;
    EXPECT_TRUE(v.waitAudio(audio + 25, int(limitMs(10000)))) << v.audioFrames() - audio;
    EXPECT_EQ(occurrences(log, giveUp), 1u);
    // Both streams' stamps jumped with the camera's clock.
    const uint32_t before = std::max(last[0], last[1]);
    bool jumped[2] = {false, false};
    for (const Gen2Viewer::Handed &h : v.handed())
        jumped[h.video] = jumped[h.video] || static_cast<int32_t>(h.stamp - before) > 29000;
    EXPECT_TRUE(jumped[1]) << "video";
    EXPECT_TRUE(jumped[0]) << "audio";
    const std::vector<std::string> problems = v.problems();
    EXPECT_TRUE(problems.empty()) << problems.front();

    v.close();
    avDeInitialize();
    VEXO_DeInitialize();
    AV_Set_Log_Path("log_morvik.txt", 0);
    std::remove(log.c_str());
    rmdir(dir);
}

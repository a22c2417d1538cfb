// The second-generation server against first-generation viewers over real
// sessions through the relay: statuses, every congestion mode under seeded
// loss, the meta mode, cleans and the stops.
#include "e2e_m2_server.h"

using namespace morvik::test;

TEST_F(M2ServerE2E, StatusesComeInOrderAndTheCanalIsLookedUp) {
    Viewer &v = connect();
    ASSERT_GE(v.canal, 0);
    const std::vector<int> codes = g_reports.codes(v.canal);
    std::vector<int> firsts;
    for (int c : codes)
        if (std::find(firsts.begin(), firsts.end(), c) == firsts.end())
            firsts.push_back(c);
    EXPECT_EQ(firsts, (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(MORVIK2_GetChannelByAVCanal(v.canal), 0);
    EXPECT_GE(MORVIK2_GetSessionIDByAVCanal(v.canal), 0);
}

TEST_F(M2ServerE2E, EveryModeDeliversEveryFrameWholeAndInOrderUnderLoss) {
    const std::vector<int> modes = {
        MORVIK2_CONGESTION_CTRL_AUDIO_FIRST, MORVIK2_CONGESTION_CTRL_VIDEO_FIRST,
        MORVIK2_CONGESTION_CTRL_RESEND_FIRST, MORVIK2_CONGESTION_CTRL_DIRECT};
    for (std::size_t i = 0; i < modes.size(); ++i)
        ASSERT_GE(connect().canal, 0);
    setLoss(0.05, 18);
    expectAllWhole(stream(modes, 3));
    std::lock_guard<std::mutex> g(g_reports.mtx);
    EXPECT_TRUE(g_reports.errors.empty());
}

TEST_F(M2ServerE2E, MetaModeSendsOnlyMetaDataWhichArrivesAsAFrame) {
    Viewer &v = connect();
    ASSERT_EQ(MORVIK2_ServerSetCongestionCtrlMode(v.canal, MORVIK2_CONGESTION_CTRL_META), 0);
    EXPECT_EQ(MORVIK2_SendFrameData(v.canal, 78, 1, "frame", 5), AV_ER_NOT_SUPPORTED);
    const char info[16] = "meta info here";
    ASSERT_EQ(MORVIK2_SendMetaData(v.canal, "meta data", 9, info, 16), 0);
    char buf[1024];
    char got[16] = {};
    int n = AV_ER_DATA_NOREADY;
    ASSERT_TRUE(eventually(
        [&] {
            int actual = 0, expected = 0, infoLen = 0;
            uint32_t index = 0;
            n = avRecvFrameData2(v.client, buf, sizeof buf, &actual, &expected, got, 16, &infoLen,
                                 &index);
            return n != AV_ER_DATA_NOREADY;
        },
        limitMs(5000)));
    ASSERT_EQ(n, 9);
    EXPECT_EQ(std::string(buf, 9), "meta data");
    EXPECT_EQ(std::string(got), "meta info here");
}

TEST_F(M2ServerE2E, ServerCleanIsAcknowledgedAndAStoppedCanalIsGone) {
    Viewer &v = connect();
    ASSERT_EQ(MORVIK2_SendFrameData(v.canal, 78, 1, "frame", 5), 0);
    ASSERT_EQ(MORVIK2_ServerCleanBuf(v.canal, 5), 0);
    EXPECT_TRUE(eventually([&] { return g_reports.has(5, v.canal); }, limitMs(5000)));
    EXPECT_TRUE(g_reports.has(6, v.canal));
    EXPECT_TRUE(g_reports.has(7, v.canal));
    ASSERT_EQ(MORVIK2_SendFrameData(v.canal, 78, 1, "after", 5), 0);

    EXPECT_EQ(MORVIK2_ServerStopCanal(v.canal), 0);
    EXPECT_EQ(MORVIK2_GetChannelByAVCanal(v.canal), -1);
    EXPECT_EQ(MORVIK2_SendFrameData(v.canal, 78, 1, "gone", 4), AV_ER_INVALID_ARG);
}

TEST_F(M2ServerE2E, StartRefusesBadArguments) {
    EXPECT_EQ(MORVIK2_ServerStart("", 0, 0, acceptAll, onServerStatus, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ServerStart("X", 0, 0, nullptr, onServerStatus, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ServerStart("X", 0, 0, acceptAll, nullptr, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ServerInitial(0, 2, 0), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_SetCanalLimit(2, 0), AV_ER_INVALID_ARG);
}

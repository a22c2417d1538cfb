// A minute of streaming at 5% seeded loss from the second-generation server,
// every congestion mode that sends frames on a canal of its own at once.
#include "e2e_m2_server.h"

using namespace morvik::test;

TEST_F(M2ServerE2E, MinuteAtFivePercentLossInEveryMode) {
    const std::vector<int> modes = {
        MORVIK2_CONGESTION_CTRL_AUDIO_FIRST, MORVIK2_CONGESTION_CTRL_VIDEO_FIRST,
        MORVIK2_CONGESTION_CTRL_RESEND_FIRST, MORVIK2_CONGESTION_CTRL_DIRECT};
    for (std::size_t i = 0; i < modes.size(); ++i)
        ASSERT_GE(connect().canal, 0);
    setLoss(0.05, 60);
    expectAllWhole(stream(modes, 60));
}

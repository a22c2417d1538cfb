// The full minute of streaming over real sessions.
#include "e2e_stream.h"

using namespace morvik::test;

TEST_F(MorvikStreamE2E, MinuteAtFivePercentLoss) {
    for (double loss : {0.0, 0.05}) {
        SCOPED_TRACE(loss);
        open(loss, 21);
        StreamResult r = runStream(client_, device_, 60, true);
        EXPECT_EQ(r.whole, r.sent);
        EXPECT_EQ(r.bad, 0);
        EXPECT_EQ(r.gaps, 0);
        EXPECT_EQ(r.audioBad, 0);
        TearDown();
    }
}

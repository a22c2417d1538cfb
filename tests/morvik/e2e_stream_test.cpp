// Short streaming runs over real sessions.
#include "e2e_stream.h"

using namespace morvik::test;

TEST_F(MorvikStreamE2E, ResendDeliversEveryFrame) {
    for (double loss : {0.0, 0.05}) {
        SCOPED_TRACE(loss);
        open(loss, 3);
        StreamResult r = runStream(client_, device_, 4, true);
        EXPECT_EQ(r.whole, r.sent);
        EXPECT_EQ(r.bad, 0);
        EXPECT_EQ(r.gaps, 0);
        // Only a share is demanded, since audio sent before the reader started is not delivered.
        EXPECT_GT(r.audio, r.sent / 2);
        EXPECT_EQ(r.audioBad, 0);
        // Shuts the layers down so that the next open starts anew; the framework calls this again
        // at the end.
        TearDown();
    }
}

TEST_F(MorvikStreamE2E, WithoutResendWholeFramesOrReportedGaps) {
    open(0.05, 4);
    StreamResult r = runStream(client_, device_, 4, false);
    EXPECT_EQ(r.bad, 0);
    EXPECT_GT(r.gaps, 0);
    EXPECT_GT(r.whole, 0);
    EXPECT_LE(r.whole + r.gaps, r.sent + 2);
}

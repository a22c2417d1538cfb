// A minute of streaming in every congestion mode at once, at 5% loss.
#include "gen2_streams.h"

TEST(CamsimGen2Slow, EveryModeDeliversEveryFrameForAMinute) {
    gen2test::streamEveryMode({0, 1, 2, 4}, 60, 0.05);
}

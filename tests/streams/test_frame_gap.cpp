// The gap rule of the live picture and the receive rate.
#include "zoframegap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct GapFrame {
    uint8_t sequence;
    uint8_t flags;
    bool kept;
};

struct GapCase {
    const char *name;
    std::vector<GapFrame> frames;
};

class StreamsFrameGapTable : public ::testing::TestWithParam<GapCase> {};

TEST_P(StreamsFrameGapTable, KeepsAndDropsAsTheRuleSays) {
    ZoFrameGap gap;
    int i = 0;
    for (const GapFrame &f : GetParam().frames) {
        EXPECT_EQ(gap.accept(f.sequence, f.flags), f.kept)
            << "frame " << i << " sequence " << int(f.sequence);
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StreamsFrameGapTable,
    ::testing::Values(
        // Armed at 9: the gap drops 11 and 12 until the key frame 13.
        GapCase{"gap_after_arming",
                {{7, 1, true},
                 {8, 0, true},
                 {9, 0, true},
                 {11, 0, false},
                 {12, 0, false},
                 {13, 1, true},
                 {14, 0, true}}},
        // Not armed yet: both kept.
        GapCase{"gap_before_arming", {{200, 1, true}, {202, 0, true}, {203, 0, true}}},
        // 255 is followed by 0 in order.
        GapCase{"wrap", {{254, 1, true}, {255, 0, true}, {0, 0, true}, {1, 0, true}}},
        // A key frame that shows the gap is kept itself.
        GapCase{"key_frame_closes_gap",
                {{1, 1, true}, {2, 0, true}, {3, 0, true}, {9, 1, true}, {10, 0, true}}},
        // Repeated numbers are a gap too.
        GapCase{"repeat",
                {{1, 1, true}, {2, 0, true}, {3, 0, true}, {3, 0, false}, {4, 0, false}}}),
    [](const ::testing::TestParamInfo<GapCase> &info) { return std::string(info.param.name); });

TEST(StreamsFrameGap, AfterAFlushOnlyAKeyFrameResumes) {
    ZoFrameGap gap;
    EXPECT_TRUE(gap.accept(1, 1));
    gap.waitForKeyFrame();
    // Even in order and before the check armed, P-frames wait.
    EXPECT_FALSE(gap.accept(2, 0));
    EXPECT_FALSE(gap.accept(3, 0));
    EXPECT_TRUE(gap.isDropping());
    EXPECT_TRUE(gap.accept(4, 1));
    EXPECT_FALSE(gap.isDropping());
    EXPECT_TRUE(gap.accept(5, 0));
}

TEST(StreamsReceiveRate, HalfOldHalfWindow) {
    // 2 s with 300000 bytes after 100000: 50000 + 75000.
    EXPECT_EQ(zoNextReceiveRate(100000, 300000, 2000000), 125000);
    EXPECT_EQ(zoNextReceiveRate(0, 1000, 1000000), 500);
    EXPECT_EQ(zoNextReceiveRate(7, 0, 0), 7);
}

} // namespace

// The gap rule of the live picture, the receive rate and the idle pacing of
// the receive loops.
#include "zoframegap.h"
#include "zoframepacer.h"
#include "zoreceiverate.h"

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

// Frames read at 0 ms then at t ms of this process's clock with camera
// times ts0 and ts1; then the wait of an idle poll a ms after the second.
struct PaceCase {
    const char *name;
    uint32_t ts0, ts1;
    bool afterIdle; // the second frame came after an idle poll
    long long atMs;
    int waitMs;
};

class StreamsFramePacer : public ::testing::TestWithParam<PaceCase> {};

TEST_P(StreamsFramePacer, SleepsUntilShortlyBeforeTheNextFrame) {
    const PaceCase &c = GetParam();
    ZoFramePacer pacer(10);
    const long long t0 = 5000000; // any monotonic start
    pacer.onFrame(t0, c.ts0, true);
    pacer.onFrame(t0 + 40000, c.ts1, c.afterIdle);
    EXPECT_EQ(pacer.idleWaitMs(t0 + 40000 + c.atMs * 1000), c.waitMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamsFramePacer,
    ::testing::Values(
        // 25 fps: the first poll just before the next frame, then the
        // short period.
        PaceCase{"steady_rate", 1000, 1040, true, 0, 40 - ZoFramePacer::kEarlyMs},
        PaceCase{"part_waited", 1000, 1040, true, 12, 28 - ZoFramePacer::kEarlyMs},
        PaceCase{"due", 1000, 1040, true, 40 - ZoFramePacer::kEarlyMs, 10},
        PaceCase{"overdue", 1000, 1040, true, 200, 10},
        // A frame behind a backlog: the next may be there already.
        PaceCase{"backlog", 1000, 1040, false, 0, 10},
        // Times that repeat, step back or jump tell no rate.
        PaceCase{"repeat", 1000, 1000, true, 0, 10}, PaceCase{"backwards", 1040, 1000, true, 0, 10},
        PaceCase{"clock_step", 1000, 31000, true, 0, 10},
        PaceCase{"wrap", 0xFFFFFFF0u, 0x18u, true, 0, 40 - ZoFramePacer::kEarlyMs},
        // Fast frames leave no room before the short period.
        PaceCase{"fast_rate", 1000, 1008, true, 0, 10},
        // A camera silent for a while is polled rarely.
        PaceCase{"almost_quiet", 1000, 1040, true, ZoFramePacer::kQuietAfterMs - 1, 10},
        PaceCase{"quiet", 1000, 1040, true, ZoFramePacer::kQuietAfterMs,
                 ZoFramePacer::kQuietPollMs},
        PaceCase{"almost_silent", 1000, 1040, true, ZoFramePacer::kSilentAfterMs - 1,
                 ZoFramePacer::kQuietPollMs},
        PaceCase{"silent", 1000, 1040, true, ZoFramePacer::kSilentAfterMs,
                 ZoFramePacer::kSilentPollMs}),
    [](const ::testing::TestParamInfo<PaceCase> &info) { return std::string(info.param.name); });

TEST(StreamsFramePacerStart, NoFrameYetIsQuietAfterAWhileAndTheFirstFrameEndsIt) {
    ZoFramePacer pacer(10);
    const long long t0 = 7000000;
    EXPECT_FALSE(pacer.quiet(t0 + ZoFramePacer::kQuietAfterMs * 1000LL)); // no clock yet
    EXPECT_EQ(pacer.idleWaitMs(t0), 10);
    EXPECT_EQ(pacer.idleWaitMs(t0 + ZoFramePacer::kQuietAfterMs * 1000LL - 1000), 10);
    EXPECT_FALSE(pacer.quiet(t0 + ZoFramePacer::kQuietAfterMs * 1000LL - 1000));
    const long long quiet = t0 + ZoFramePacer::kQuietAfterMs * 1000LL;
    EXPECT_TRUE(pacer.quiet(quiet));
    EXPECT_EQ(pacer.idleWaitMs(quiet), ZoFramePacer::kQuietPollMs);
    pacer.onFrame(quiet + 5000, 1040, true);
    EXPECT_FALSE(pacer.quiet(quiet + 5000));
    EXPECT_EQ(pacer.idleWaitMs(quiet + 5000), 10);
}

TEST(StreamsFramePacerStart, TheFirstFrameGivesNoRate) {
    ZoFramePacer pacer(10);
    EXPECT_EQ(pacer.idleWaitMs(0), 10);
    pacer.onFrame(1000000, 1040, true);
    EXPECT_EQ(pacer.idleWaitMs(1000000), 10);
}

} // namespace

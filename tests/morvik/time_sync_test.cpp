// Audio and video in step by their stamps, on a clock the table gives, and
// the video buffer's growth up to the frame cap.
#include "m2_client.h"
#include "m2_time_sync.h"

#include <gtest/gtest.h>

using namespace morvik;

namespace {

struct Step {
    uint32_t now;
    bool haveVideo;
    uint32_t video;
    bool haveAudio;
    uint32_t audio;
    TimeSync::Pick want;
};

void run(const std::vector<Step> &steps) {
    TimeSync sync;
    int i = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(i++);
        const TimeSync::Pick p = sync.pick(s.now, s.haveVideo, s.video, s.haveAudio, s.audio);
        EXPECT_EQ(p, s.want);
        if (p == TimeSync::kVideo)
            sync.handed(true, s.video);
        if (p == TimeSync::kAudio)
            sync.handed(false, s.audio);
    }
}

} // namespace

TEST(MorvikTimeSync, TheEarlierStampGoesOutOnceTheClockIsWithin30Ms) {
    // Sync starts at clock 1000 with the stamps at 5000.
    run({
        {1000, false, 0, false, 0, TimeSync::kWait},
        {1000, true, 5000, true, 5000, TimeSync::kVideo},
        {1000, false, 0, true, 5000, TimeSync::kAudio},
        {1000, true, 5040, true, 5031, TimeSync::kWait},  // 31 ms ahead waits
        {1000, true, 5040, true, 5030, TimeSync::kAudio}, // exactly 30 ahead goes
        {1005, true, 5040, true, 5050, TimeSync::kWait},  // video 35 ahead
        {1010, true, 5040, true, 5050, TimeSync::kVideo},
        {1010, false, 0, true, 5050, TimeSync::kWait},
        // A late stream goes out at once, in stamp order.
        {2000, true, 5100, true, 5060, TimeSync::kAudio},
        {2000, true, 5100, false, 0, TimeSync::kVideo},
    });
}

TEST(MorvikTimeSync, AStepOfMoreThanTenSecondsGivesUp) {
    run({
        {0, true, 100, true, 100, TimeSync::kVideo},
        {0, false, 0, true, 100, TimeSync::kAudio},
        {40, true, 10140, true, 140, TimeSync::kAudio},       // 10000 ahead: still in
        {40, true, 10141, true, 140, TimeSync::kGiveUpClock}, // one more gives up
    });
    run({
        {0, true, 50000, false, 0, TimeSync::kVideo},
        {20000, true, 70000, true, 30000, TimeSync::kGiveUpClock}, // audio 40 s behind
    });
    // A stamp that wraps around is only a small step.
    run({
        {0, true, 0xFFFFFFF0u, true, 0xFFFFFFF0u, TimeSync::kVideo},
        {40, true, 24, true, 0xFFFFFFF0u, TimeSync::kAudio},
        {40, true, 24, false, 0, TimeSync::kVideo},
    });
}

TEST(MorvikTimeSync, TheVideoBufferGrowsInStepsUpToTheFrameCap) {
    EXPECT_EQ(grownVideoBuf(128 * 1024), 256u * 1024);
    EXPECT_EQ(grownVideoBuf(256 * 1024), 384u * 1024);
    EXPECT_EQ(grownVideoBuf(kVideoBufCap - 128 * 1024), kVideoBufCap);
    EXPECT_EQ(grownVideoBuf(kVideoBufCap), 0u);
}

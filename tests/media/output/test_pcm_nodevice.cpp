/*
 * Checks that a player without a reachable sound device refuses audio yet lets video run to its
 * end. The first two tests drive ZoPcmPlayer directly, once opening it at start() and once leaving
 * that to the first frame. The others go through the output classes: one feeds a FrameSource with
 * sound and pictures and compares the events gathered by onEvent, the last follows a volume change
 * down to the sink.
 */
#include "mediatestsupport.h"
#include "pcmtestsupport.h"
#include "zopcmplayer.h"
#include "zoplayeroutput.h"
#include "zovideoview.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <vector>

namespace {

// Runs with no sound server reachable (see the test's environment).
TEST(MediaPcmNoDeviceTest, StartFailsAndWritesAreDropped) {
    ZoPcmPlayer player;
    EXPECT_EQ(player.start(), -1);
    EXPECT_TRUE(player.isStopped());
    EXPECT_FALSE(player.isInterrupted());
    const char bytes[8] = {};
    EXPECT_EQ(player.write(bytes, 8), -1);
}

TEST(MediaPcmNoDeviceTest, StartOnFirstSoundFailsAtThatSound) {
    ZoPcmPlayer player;
    player.startOnFirstSound();
    EXPECT_FALSE(player.isStopped());
    AVFrame *f = makeToneFrame(8000, 160, 1000, 0);
    EXPECT_EQ(player.writeFrame(f), -1);
    EXPECT_TRUE(player.isStopped());
    EXPECT_FALSE(player.isOpenPending()); // tried once, not at every frame
    EXPECT_EQ(player.writeFrame(f), -1);
    av_frame_free(&f);
    const char bytes[8] = {};
    EXPECT_EQ(player.write(bytes, 8), -1);
}

// Filled by onEvent and not cleared anywhere, so a second test using it would see the first one's
// codes.
std::vector<int> events;
void onEvent(void *, int code) {
    events.push_back(code);
}

TEST(MediaPcmNoDeviceTest, VideoStillPlays) {
    FrameSource source;
    ZoVideoView view;
    ZoPlayerOutputDefault output;
    output.setDecoder(&source);
    output.setVideoView(&view);
    output.setEventCallback(nullptr, onEvent);
    for (int i = 0; i < 5; ++i) {
        // 160 samples at 8000 Hz last 20 ms, which matches the 0.02 s timestamp step, and starting
        // at i * 160 keeps the tone continuous.
        AVFrame *a = makeToneFrame(8000, 160, 1000, i * 160);
        source.pushAudio(a, i * 0.02);
        av_frame_free(&a);
    }
    for (int i = 0; i < 3; ++i)
        source.pushVideo(1.0 + i * 0.01);
    EXPECT_EQ(output.start(), 0);
    EXPECT_TRUE(waitUntil([&] { return source.queued() == 0 && source.audioQueued() == 0; }));
    // finish() comes only after both queues have drained, so the refused audio must still be
    // consumed.
    source.finish();
    EXPECT_TRUE(waitUntil([&] { return !output.isRunning(); }));
    output.stop();
    EXPECT_EQ(events, (std::vector<int>{0, 3, 3, 1}));
}

TEST(MediaPcmNoDeviceTest, VolumeReachesThePcmPlayer) {
    ZoPlayerOutputDefault output;
    output.setVolume(0.0);
    EXPECT_FLOAT_EQ(output.pcmPlayer()->volume(), 0.0f);
    output.setVolume(0.25);
    EXPECT_FLOAT_EQ(output.pcmPlayer()->volume(), 0.25f);
    ZoPlayerOutput bare; // no sink: audio is refused, volume ignored
    bare.setVolume(0.5);
    AVFrame *f = makeToneFrame(8000, 160, 1000, 0);
    EXPECT_EQ(bare.playAudio(f, 0.0), -1);
    EXPECT_EQ(bare.displayVideo(f, 0.0), -1); // no view either
    av_frame_free(&f);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

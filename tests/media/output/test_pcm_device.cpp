#include "pcmtestsupport.h"
#include "zopcmplayer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The sink's recording, whose recorder must end cleanly.
struct Capture : SinkCapture {
    std::vector<int16_t> finish() {
        std::vector<int16_t> s = SinkCapture::finish();
        if (!problem.empty())
            ADD_FAILURE() << problem;
        return s;
    }
};

void playTone(ZoPcmPlayer &player, double seconds) {
    const int samples = 160;
    for (int i = 0; i < int(seconds * 8000 / samples); ++i) {
        AVFrame *f = makeToneFrame(8000, samples, 1000, int64_t(i) * samples);
        EXPECT_EQ(player.writeFrame(f), 0);
        av_frame_free(&f);
    }
    // The device takes what is buffered, then plays out its own short buffer.
    QElapsedTimer clock;
    clock.start();
    while (player.pending() > 0 && clock.elapsed() < 10000)
        QThread::msleep(10);
    EXPECT_EQ(player.pending(), 0);
    QThread::msleep(200);
}

TEST(MediaPcmDeviceTest, ToneReachesTheSinkAndMuteSilencesIt) {
    for (float volume : {1.0f, 0.5f, 0.0f}) {
        SCOPED_TRACE(volume);
        ZoPcmPlayer player;
        ASSERT_EQ(player.start(), 0);
        EXPECT_FALSE(player.isStopped());
        player.setVolume(volume);
        Capture cap;
        ASSERT_TRUE(cap.started);
        playTone(player, 1.0);
        const std::vector<int16_t> got = cap.finish();
        const double tone = toneLevel(got, 8000, 1000), other = toneLevel(got, 8000, 1700);
        if (volume > 0.0f) {
            ASSERT_GT(got.size(), 1600u);
            EXPECT_GT(tone, 1000.0); // full level: volume is a mute switch only
            EXPECT_GT(tone, 20 * other);
        } else {
            EXPECT_LT(tone, 50.0); // silence, or nothing played at all
        }
        player.stop();
    }
}

TEST(MediaPcmDeviceTest, InterruptEndsABlockedWrite) {
    ZoPcmPlayer player;
    ASSERT_EQ(player.start(), 0);
    const int bytes = player.format().bytesForDuration(5000000);
    std::vector<char> silence(size_t(bytes), 0);
    std::atomic<qint64> returnedAt{-1};
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] {
        player.write(silence.data(), bytes);
        returnedAt = clock.nsecsElapsed();
    });
    QThread::msleep(100);
    EXPECT_EQ(returnedAt.load(), -1); // still waiting for room
    const qint64 interruptedAt = clock.nsecsElapsed();
    player.interrupt();
    writer.join();
    // Woken, not timed out (the writer waits in 100 ms slices); the bound
    // allows for a loaded machine scheduling the writer late.
    EXPECT_LT(returnedAt.load() - interruptedAt, 20000000);
    EXPECT_EQ(player.write(silence.data(), 16), 0); // interrupted: nothing written
    player.stop();
    EXPECT_EQ(player.write(silence.data(), 16), -1);
    EXPECT_EQ(player.start(), 0); // start clears the interruption
    EXPECT_FALSE(player.isInterrupted());
    player.stop();
}

// A player without sound keeps its device paused, so idle players cost
// nothing; sound wakes it, a second of silence pauses it again.
TEST(MediaPcmDeviceTest, DevicePausesWhileSilent) {
    ZoPcmPlayer player;
    ASSERT_EQ(player.start(), 0);
    EXPECT_FALSE(player.isDeviceActive());
    AVFrame *f = makeToneFrame(8000, 800, 1000, 0);
    EXPECT_EQ(player.writeFrame(f), 0);
    av_frame_free(&f);
    EXPECT_TRUE(player.isDeviceActive());
    QElapsedTimer t;
    t.start();
    while (player.isDeviceActive() && t.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_FALSE(player.isDeviceActive());
    EXPECT_GT(t.elapsed(), 500);
    player.stop();
}

TEST(MediaPcmDeviceTest, NegativeSizeIsRejected) {
    ZoPcmPlayer player;
    ASSERT_EQ(player.start(), 0);
    const char bytes[64] = {};
    EXPECT_EQ(player.write(bytes, -64), -1);
    EXPECT_EQ(player.pending(), 0);
    EXPECT_EQ(player.write(bytes, 0), 0);
    player.setVolume(0.0f); // muted: still refused, not handed back
    EXPECT_EQ(player.write(bytes, -64), -1);
    EXPECT_EQ(player.write(bytes, 64), 64);
    player.stop();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    exitAfterSoundTests(RUN_ALL_TESTS());
}

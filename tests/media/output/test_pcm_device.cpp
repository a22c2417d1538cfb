#include "mediatestsupport.h"
#include "pcmtestsupport.h"
#include "zopcmplayer.h"
#include "zoplayeroutput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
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

// Threads of this process with that name (the sound system keeps a thread
// of its own once used, so a plain count would not tell).
int threadsNamed(const char *name) {
    int n = 0;
    const QDir tasks("/proc/self/task");
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++n;
    }
    return n;
}

// A player started on first sound opens no device for muted or interrupted
// sound; the thread that writes the first sound to be heard opens it, and
// stop leaves no thread behind.
TEST(MediaPcmDeviceTest, StartOnFirstSoundOpensForTheFirstSoundHeard) {
    ZoPcmPlayer player;
    player.startOnFirstSound();
    EXPECT_TRUE(player.isOpenPending());
    EXPECT_FALSE(player.isStopped());
    AVFrame *f = makeToneFrame(8000, 160, 1000, 0);
    player.setVolume(0.0f);
    EXPECT_EQ(player.writeFrame(f), 0);
    const char bytes[64] = {};
    EXPECT_EQ(player.write(bytes, 64), 64);
    player.interrupt();
    player.setVolume(1.0f);
    EXPECT_EQ(player.writeFrame(f), 0);
    EXPECT_EQ(player.write(bytes, 64), 0);
    av_frame_free(&f);
    EXPECT_TRUE(player.isOpenPending());
    EXPECT_FALSE(player.format().isValid());
    EXPECT_EQ(threadsNamed("ZoPcmPlayer"), 0);

    player.resumeWrites();
    Capture cap;
    ASSERT_TRUE(cap.started);
    std::thread writer([&] { playTone(player, 1.0); });
    writer.join();
    EXPECT_FALSE(player.isOpenPending());
    EXPECT_TRUE(player.format().isValid());
    EXPECT_EQ(threadsNamed("ZoPcmPlayer"), 1);
    const std::vector<int16_t> got = cap.finish();
    EXPECT_GT(toneLevel(got, 8000, 1000), 1000.0);
    player.stop();
    // Joined; the system may show the ended thread a moment longer.
    EXPECT_TRUE(waitUntil([] { return threadsNamed("ZoPcmPlayer") == 0; }));
}

// The output of the players: muted sound opens nothing; sound turned up
// while playing is opened by the output's audio thread and heard.
TEST(MediaPcmDeviceTest, OutputOpensTheDeviceOnlyOnceSoundIsTurnedUp) {
    FrameSource source;
    ZoPlayerOutputDefault output;
    output.setDecoder(&source);
    output.setVolume(0.0);
    ASSERT_EQ(output.start(), 0);
    ZoPcmPlayer *pcm = output.pcmPlayer();
    int64_t sample = 0;
    auto feed = [&](int frames) {
        for (int i = 0; i < frames; ++i, sample += 160) {
            AVFrame *a = makeToneFrame(8000, 160, 1000, sample);
            source.pushAudio(a, sample / 8000.0);
            av_frame_free(&a);
        }
    };
    feed(25);
    EXPECT_TRUE(waitUntil([&] { return source.audioQueued() == 0; }));
    EXPECT_TRUE(pcm->isOpenPending());
    EXPECT_EQ(threadsNamed("ZoPcmPlayer"), 0);

    Capture cap;
    ASSERT_TRUE(cap.started);
    output.setVolume(1.0);
    feed(50);
    EXPECT_TRUE(waitUntil([&] { return source.audioQueued() == 0 && pcm->pending() == 0; }));
    EXPECT_FALSE(pcm->isOpenPending());
    QThread::msleep(200);
    const std::vector<int16_t> got = cap.finish();
    EXPECT_GT(toneLevel(got, 8000, 1000), 1000.0);
    output.stop();
    EXPECT_FALSE(output.isRunning());
    EXPECT_TRUE(waitUntil([] { return threadsNamed("ZoPcmPlayer") == 0; }));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    exitAfterSoundTests(RUN_ALL_TESTS());
}

/*
 * Plays small fixture files through a real ZoFFPlayer, window and sound server, and judges the
 * result by the events collected in PlayerEvents. Those events come from the player's threads, so
 * tests wait with processUntil, which keeps the GUI loop turning. Sound is checked by recording
 * the null sink and measuring tone strength. One separate test drives ZoFFAudioOutput directly
 * with its sink suspended. The program needs the sound setup of the test environment and ends
 * through exitAfterSoundTests.
 */
#include "mediatestsupport.h"
#include "pcmtestsupport.h"
#include "playertestsupport.h"
#include "zoffaudiooutput.h"
#include "zoffplayer.h"
#include "zovideoview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <thread>

namespace {

QString fixture(const char *name) {
    return QString::fromStdString(fixturePath(name));
}

// Picks the first value of the frame events, which is the picture's time in seconds, in the order
// they were reported.
std::vector<double> shownTimes(PlayerEvents &events) {
    std::vector<double> t;
    for (const PlayerEvent &e : events.all())
        if (e.event == ZoFFPlayer::EventFrame)
            t.push_back(e.a);
    return t;
}

TEST(FFPlayerRulesTest, CacheLimitAndPacing) {
    // The limit is twice the group length, held between 30 and 60: 14 gives 28 and is raised to
    // 30, 20 gives 40, and 45 gives 90 and is cut to 60. A length of 0 gets the minimum.
    struct Gop {
        int gop, limit;
    } gops[] = {{12, 30}, {14, 30}, {15, 30}, {20, 40}, {30, 60}, {45, 60}, {0, 30}};
    for (const Gop &g : gops)
        EXPECT_EQ(ZoFFPlayer::cacheLimitFor(g.gop), g.limit) << g.gop;
    struct Rate {
        int num, den;
        int64_t us;
    } rates[] = {{25, 1, 0}, {0, 0, 0}, {0, 1, 0}, {30000, 1001, 0}};
    // Microseconds per frame, 1000000 * den / num, cut to a whole number: 30000/1001 gives
    // 33366.67 and so 33366. A rate with a zero in it falls back to 33000 instead of dividing by
    // zero.
    const int64_t want[] = {40000, 33000, 33000, 33366};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(ZoFFPlayer::pacingFor(rates[i].num, rates[i].den), want[i]) << i;
}

class FFPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(320, 192);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        player.setCallback(&events, &PlayerEvents::onEvent);
    }
    bool waitEvent(int event, int msec = 8000) {
        return processUntil([&] { return events.count(event) > 0; }, int(limitMs(msec)));
    }
    // Members are destroyed in reverse order, so the player goes first, while the view it draws to
    // and the events its callback writes to still exist.
    PlayerEvents events;
    ZoVideoView view;
    ZoFFPlayer player;
};

TEST_F(FFPlayerTest, PlaysToTheEndPacedByTheFrameRate) {
    player.setVideoView(&view);
    ASSERT_EQ(player.open(fixture("av.mp4")), 0);
    // In whole milliseconds: 25 frames per second gives 1000 / 25 = 40.
    EXPECT_EQ(player.frameInterval(), 40);
    EXPECT_EQ(player.cacheLimit(), 30);
    EXPECT_NEAR(player.duration(), 2.0, 0.05);
    EXPECT_TRUE(player.hasAudioThread());
    ASSERT_TRUE(waitEvent(ZoFFPlayer::EventEnded));
    // The predicate never holds, so this just runs the event loop for 100 ms, long enough for a
    // second end event or a late frame to show up.
    processUntil([] { return false; }, 100);
    EXPECT_EQ(events.count(ZoFFPlayer::EventEnded), 1);
    EXPECT_EQ(events.count(ZoFFPlayer::EventFailed), 0);
    EXPECT_EQ(player.cachedFrames(), 0);
    const std::vector<double> t = shownTimes(events);
    // Two seconds at 25 frames per second make 50 pictures, and picture i must carry the time 0.04
    // * i, so a dropped or repeated one is noticed.
    ASSERT_EQ(t.size(), 50u);
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_NEAR(t[i], 0.04 * double(i), 1e-6);
    EXPECT_EQ(events.all().back().event, ZoFFPlayer::EventEnded);
}

TEST_F(FFPlayerTest, MutedPlayerStartsNoAudioThread) {
    // Set before open, because open is what starts the audio thread.
    player.setMute(true);
    ASSERT_EQ(player.open(fixture("av.mp4")), 0);
    EXPECT_FALSE(player.hasAudioThread());
    ASSERT_TRUE(waitEvent(ZoFFPlayer::EventEnded));
    EXPECT_EQ(shownTimes(events).size(), 50u);
}

// A source that breaks off (the connection reset while the player is still
// reading) is a read error, not the end of the file.
TEST_F(FFPlayerTest, ReadErrorReportsEventTwo) {
    QFile in(fixture("av.mp4"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray all = in.readAll();
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // The port was left at 0, so the system picked a free one at bind; it is read back here for
    // the address below.
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    ASSERT_EQ(listen(server, 1), 0);
    // Serving needs its own thread, because open on this thread already reads from the connection.
    std::thread serve([&] {
        const int c = accept(server, nullptr, nullptr);
        if (c < 0)
            return;
        // Most of the file, then a reset while the player's cache is full
        // and the rest waits unread.
        const int part = all.size() * 7 / 10;
        // A send may take only part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a vanished reader into an error return instead of a signal that ends
        // the process.
        for (int sent = 0; sent < part;) {
            const ssize_t n = send(c, all.constData() + sent, size_t(part - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += int(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Lingering with a time of zero makes close send a reset. A normal close would look like
        // the regular end of the stream and lead to the other event.
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
    });
    player.setMute(true);
    const int r = player.open(QString("tcp://127.0.0.1:%1").arg(ntohs(sa.sin_port)));
    // Joined before the result is asserted, since a failed ASSERT returns at once and destroying a
    // joinable std::thread terminates the program.
    serve.join();
    ::close(server);
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(waitEvent(ZoFFPlayer::EventFailed)) << events.all().back().event;
    EXPECT_EQ(events.count(ZoFFPlayer::EventEnded), 0);
    EXPECT_GT(shownTimes(events).size(), 5u);
}

TEST_F(FFPlayerTest, UnopenableSourceFails) {
    EXPECT_LT(player.open(fixture("missing.mp4")), 0);
    EXPECT_FALSE(player.isDecoding());
    EXPECT_FALSE(player.isPlaying());
    // After a failed open the interval is -1 and the duration 0, so callers can tell that nothing
    // is loaded.
    EXPECT_EQ(player.frameInterval(), -1);
    EXPECT_DOUBLE_EQ(player.duration(), 0.0);
}

TEST_F(FFPlayerTest, OddSizedPicturesPlay) {
    player.setVideoView(&view);
    ASSERT_EQ(player.open(fixture("odd.mp4")), 0);
    ASSERT_TRUE(waitEvent(ZoFFPlayer::EventEnded));
    EXPECT_EQ(shownTimes(events).size(), 25u);
    // The picture is saved only on request and is not compared; the test itself checks the count
    // of 25 frames.
    if (qEnvironmentVariableIsSet("QUORRAL_SHOTS")) {
        QDir().mkpath(qEnvironmentVariable("QUORRAL_SHOTS"));
        view.grabFramebuffer().save(qEnvironmentVariable("QUORRAL_SHOTS") +
                                    "/ffplayer-odd-fixture.png");
    }
}

TEST_F(FFPlayerTest, SeekShowsTheFramesFromTheTarget) {
    player.setMute(true);
    ASSERT_EQ(player.open(fixture("av.mp4")), 0);
    ASSERT_TRUE(processUntil([&] { return shownTimes(events).size() >= 3; }, 3000));
    const size_t before = events.size();
    player.seek(1.0);
    ASSERT_TRUE(waitEvent(ZoFFPlayer::EventEnded));
    const auto all = events.all();
    // After the seek the pictures run from the key frame before 1.0 s.
    double first = -1;
    // Frames from before the seek may still be reported after it, but they lie near the start, so
    // those up to 0.5 s are skipped. The first later one is frame 24, 24 * 0.04 = 0.96.
    for (size_t i = before; i < all.size(); ++i)
        if (all[i].event == ZoFFPlayer::EventFrame && all[i].a > 0.5) {
            first = all[i].a;
            break;
        }
    EXPECT_NEAR(first, 0.96, 1e-6);
}

// While paused (output threads stopped, decoding on) single steps show the
// next and the previous pictures.
TEST_F(FFPlayerTest, StepsForwardAndBackwardWhilePaused) {
    player.setMute(true);
    player.setVideoView(&view);
    ASSERT_EQ(player.open(fixture("av.mp4")), 0);
    // Playing to 0.6 s first leaves earlier pictures to step back to.
    ASSERT_TRUE(processUntil([&] { return player.currentTime() >= 0.6; }, 5000));
    player.stopOutputThreads();
    ASSERT_TRUE(processUntil([&] { return player.cachedFrames() > 0; }, 3000));
    const double at = player.currentTime();
    size_t n = events.size();
    // Expects at least one new event since the last look, moves n forward and returns the newest
    // time, so a step that shows nothing fails.
    auto lastShown = [&] {
        const auto all = events.all();
        EXPECT_GT(all.size(), n);
        n = all.size();
        return all.empty() ? -1.0 : all.back().a;
    };
    player.stepForward();
    EXPECT_NEAR(lastShown(), at + 0.04, 1e-6);
    player.stepForward();
    EXPECT_NEAR(lastShown(), at + 0.08, 1e-6);
    // Backward: the decoder goes back to refill the cache first.
    const double current = at + 0.08;
    std::vector<double> back;
    // A step back may show nothing while the cache refills, so it is tried again after 5 ms, up to
    // 400 times, until three pictures have come.
    for (int i = 0; i < 400 && back.size() < 3; ++i) {
        player.stepBackward();
        const auto all = events.all();
        if (all.size() > n) {
            back.push_back(all.back().a);
            n = all.size();
        } else {
            processUntil([] { return false; }, 5);
        }
    }
    ASSERT_EQ(back.size(), 3u) << player.cachedFrames() << " " << player.currentTime() << " "
                               << player.isDecoding();
    // The first step back shows the current picture again, and only then do the times fall: from
    // 0.60 the forward steps give 0.64 and 0.68, and the backward ones 0.68, 0.64 and 0.60.
    EXPECT_NEAR(back[0], current, 1e-6);
    EXPECT_NEAR(back[1], current - 0.04, 1e-6);
    EXPECT_NEAR(back[2], current - 0.08, 1e-6);
    player.close();
}

// The sound of a file without pictures, paced by the device, reaches the
// sink without breaks and ends with event 1.
TEST_F(FFPlayerTest, AudioOnlyFileIsHeardWholeAndEnds) {
    // Recording begins before open, so the start of the tone is not missed.
    SinkCapture cap;
    ASSERT_TRUE(cap.started);
    ASSERT_EQ(player.open(fixture("tone.m4a")), 0);
    EXPECT_EQ(player.frameInterval(), -1);
    EXPECT_TRUE(player.hasAudioThread());
    ASSERT_TRUE(waitEvent(ZoFFPlayer::EventEnded, 8000));
    // Gives sound still on its way to the sink time to arrive before recording stops.
    processUntil([] { return false; }, 300);
    const std::vector<int16_t> got = cap.finish();
    // The loud part: 1 kHz in every 40 ms window, no gap or break (after the
    // device's first 300 ms, while its stream starts).
    size_t start = 0;
    while (start < got.size() && std::abs(got[start]) < 2000)
        ++start;
    // The windows below reach 10400 samples past the start, 1.3 s at 8 kHz, so a shorter recording
    // is refused first.
    ASSERT_LT(start + 10400, got.size()) << "no tone heard";
    // 320 samples are 40 ms and hold 40 whole cycles of 1000 Hz and 92 of 2300 Hz, so a clean tone
    // adds almost nothing at the second frequency. A break spreads energy there.
    const size_t win = 320;
    int windows = 0, broken = 0;
    // Skips 2400 samples, the first 300 ms, and leaves 24 windows up to the 10400 mark.
    for (size_t i = start + 2400; i + win < start + 10400 && i + win < got.size(); i += win) {
        std::vector<int16_t> w(got.begin() + long(i), got.begin() + long(i + win));
        const double tone = toneLevel(w, 8000, 1000), other = toneLevel(w, 8000, 2300);
        ++windows;
        // Written as a negation, so a level that is not a number also counts as broken.
        const bool bad = !(tone > 1000.0 && tone > 10 * other);
        broken += bad;
        if (bad)
            std::cerr << "weak window at " << (i - start) << ": " << tone << " " << other << "\n";
    }
    EXPECT_GE(windows, 20);
    // Breaks at frame edges would hit nearly every window; a loaded machine
    // may starve the device once or twice.
    EXPECT_LE(broken, 2);
    EXPECT_NEAR(player.currentTime(), 2.0, 0.1);
}

// A device that takes nothing (its sink suspended) makes the write wait,
// not spin, and give up after the stall time.
TEST(FFAudioOutputTest, DeviceThatTakesNothingDoesNotSpin) {
    ZoFFAudioOutput out;
    ASSERT_EQ(out.open(48000, AV_SAMPLE_FMT_S16, 2), 0);
    ASSERT_EQ(QProcess::execute("pactl", {"suspend-sink", "quorral_null", "1"}), 0);
    // One second of silence: 48000 frames of two channels with 2 bytes each.
    std::vector<char> second(48000 * 4, 0);
    timespec c0{}, c1{};
    // Counts only the processor time of this thread, so a sleeping wait costs almost nothing while
    // a busy loop would rise with the wall clock.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    QElapsedTimer wall;
    wall.start();
    int r = 0;
    // The first writes may still fit into buffers, so up to ten seconds are offered until one is
    // refused.
    for (int i = 0; i < 10 && r == 0; ++i)
        r = out.write(second.data(), int(second.size()));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    // The sink is resumed before the checks, so that a failure here does not leave it suspended
    // for others.
    QProcess::execute("pactl", {"suspend-sink", "quorral_null", "0"});
    const double cpu = (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
    EXPECT_EQ(r, -1);
    EXPECT_LT(wall.elapsed(), limitMs(6000));
    EXPECT_LT(cpu, 0.2);
    EXPECT_EQ(out.write(nullptr, -1), -1);
}

} // namespace

int main(int argc, char **argv) {
    // Must exist before the tests run, because the fixture creates a widget.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Does not return, so the destructor of app is not run from here.
    exitAfterSoundTests(RUN_ALL_TESTS());
}

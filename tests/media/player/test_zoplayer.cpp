#include "mediatestsupport.h"
#include "pcmtestsupport.h"
#include "playertestsupport.h"
#include "zobaseplayer.h"
#include "zoplayer.h"
#include "zoplayerinput.h"
#include "zovideoview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace {

class ZoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(320, 192);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        player.setVideoView(&view);
        // Silent: the null sink is for the cases that listen to it.
        player.setVolume(0.0);
        player.setCallback(&events, &PlayerEvents::onEvent);
        player.setInputEventObserver(&events, &PlayerEvents::onInputEvent);
    }
    int play(const char *fixture) {
        return player.play(QString::fromStdString(fixturePath(fixture)));
    }
    PlayerEvents events;
    ZoVideoView view;
    ZoPlayer player;
};

TEST_F(ZoPlayerTest, PlaysWithFirstPictureThenTimeEvents) {
    ASSERT_EQ(play("av.mp4"), 0);
    ASSERT_TRUE(processUntil([&] { return events.count(ZoBasePlayerTimeUpdated) >= 5; },
                             int(limitMs(5000))));
    const auto all = events.all();
    // The input opened first, then the first picture, then the times.
    ASSERT_GE(all.size(), 2u);
    EXPECT_TRUE(all[0].fromInput);
    EXPECT_EQ(all[0].event, ZoBasePlayerInputOpened);
    EXPECT_FALSE(all[1].fromInput);
    EXPECT_EQ(all[1].event, ZoBasePlayerPlayStarted);
    double last = -1;
    for (const PlayerEvent &e : all) {
        if (e.fromInput || e.event != ZoBasePlayerTimeUpdated)
            continue;
        EXPECT_GT(e.a, last);
        EXPECT_NEAR(e.b, 2.0, 0.05);
        last = e.a;
    }
    EXPECT_EQ(events.count(ZoBasePlayerOpenFailed), 0);
    player.stopPlay();
}

TEST_F(ZoPlayerTest, SeekShowsAFrameWithinOneFrameOfTheTarget) {
    ASSERT_EQ(play("av.mp4"), 0);
    ASSERT_TRUE(processUntil([&] { return player.time() >= 0.2; }, int(limitMs(5000))));
    const size_t before = events.size();
    player.seek(1.0);
    double landed = -1;
    ASSERT_TRUE(processUntil(
        [&] {
            const auto all = events.all();
            for (size_t i = before; i < all.size(); ++i)
                if (!all[i].fromInput && all[i].event == ZoBasePlayerTimeUpdated &&
                    all[i].a >= 0.9) {
                    landed = all[i].a;
                    return true;
                }
            return false;
        },
        int(limitMs(5000))));
    EXPECT_NEAR(landed, 1.0, 0.04 + 1e-6);
    player.stopPlay();
}

TEST_F(ZoPlayerTest, UnopenableUrlGivesPlayerEventOne) {
    ASSERT_EQ(play("missing.mp4"), 0);
    ASSERT_TRUE(processUntil([&] { return events.count(ZoBasePlayerOpenFailed) == 1; },
                             int(limitMs(3000))));
    EXPECT_EQ(events.count(ZoBasePlayerPlayStarted), 0);
    player.stopPlay();
    EXPECT_EQ(player.fileInput(), nullptr);
}

TEST_F(ZoPlayerTest, PlaysOnAfterTheEndFromTheStart) {
    ASSERT_EQ(play("av.mp4"), 0);
    ZoPlayerInput *input = player.fileInput();
    ASSERT_NE(input, nullptr);
    // Time events run to the end and start again near zero. The restart
    // flushes the stages, so the last few pictures of a round may not show.
    double most = 0;
    ASSERT_TRUE(processUntil(
        [&] {
            // From the first event on each look: a time near zero counts
            // only after the end was reached.
            most = 0;
            for (const PlayerEvent &e : events.all())
                if (!e.fromInput && e.event == ZoBasePlayerTimeUpdated) {
                    if (most > 1.6 && e.a < 0.2)
                        return true;
                    most = std::max(most, e.a);
                }
            return false;
        },
        int(limitMs(8000))))
        << "most " << most << " events " << events.size();
    // The input went back to the start with its seek event.
    EXPECT_GE(events.count(ZoBasePlayerInputSeekDone, true), 1);
    player.stopPlay();
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    exitAfterSoundTests(RUN_ALL_TESTS());
}

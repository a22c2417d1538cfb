// The SD-card page without a camera: layout, release, full screen. TZ is
// Asia/Shanghai.
#include "fake_device.h"
#include "liveview_test_support.h"
#include "zoapplication.h"
#include "zoloadingview.h"
#include "zopushbutton.h"
#include "zosdcardplaybackview.h"
#include "zotimelineview.h"
#include "zovideotimelineview.h"
#include "zovideoview.h"
#include "zoyelmplayer.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

using namespace liveviewtest;

namespace {

// Gives the page tests a real QMainWindow registered with the application, because the page
// decides about full screen from that window's state and not just from its own flag. The window is
// a fixture member and the pages are locals of the test bodies, so the window outlives them.
class PlaybackViewTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        ASSERT_NE(ZoApplication::instance(), nullptr);
        ZoApplication::instance()->setMainWindow(&window);
    }
    void TearDown() override {
        // The window member is destroyed after TearDown, while the application object lives on for
        // the next test, so the registration has to be withdrawn here first.
        ZoApplication::instance()->setMainWindow(nullptr);
        ProfileTest::TearDown();
    }
    QMainWindow window;
};

TEST_F(PlaybackViewTest, WithoutACameraNothingRunsAndTheLayoutHolds) {
    ZoSDCardPlaybackView page;
    page.resize(800, 600);
    page.show();
    page.setDevice(nullptr);
    EXPECT_EQ(page.device(), nullptr);
    EXPECT_EQ(page.dateTimeTimer(), nullptr);
    EXPECT_EQ(page.player()->input(), nullptr);
    EXPECT_FALSE(page.loadingView()->isLoading());
    EXPECT_EQ(page.minimumSize(), QSize(660, 500));
    EXPECT_EQ(page.focusPolicy(), Qt::StrongFocus);
    // At 800x600 the picture starts below a 64 pixel top bar and ends at 64 + 471 = 535, which
    // leaves 65 pixels for the bottom bar. The button positions below are relative to their bars:
    // the 25 pixel full-screen button sits at y = (65 - 25) / 2 = 20.
    EXPECT_EQ(page.videoView()->geometry(), QRect(0, 64, 800, 471));
    EXPECT_EQ(page.backgroundLabel()->geometry(), QRect(0, 64, 800, 471));
    EXPECT_EQ(page.liveButton()->geometry(), QRect(745, 17, 30, 30));
    EXPECT_EQ(page.timeLineView()->geometry(), QRect(30, 7, 520, 50));
    EXPECT_EQ(page.fullButton()->geometry(), QRect(750, 20, 25, 25));
    EXPECT_EQ(page.captureButton()->geometry(), QRect(665, 22, 25, 25));
    // The top bar follows the name: clock, calendar and state to its right.
    const QRect name = page.nameLabel()->geometry();
    EXPECT_EQ(name.topLeft(), QPoint(5, 20));
    // The width depends on the font and the text, so there is just a lower bound here, and the
    // widgets after it are checked relative to the name.
    EXPECT_GE(name.width(), 20);
    // QRect::right() is left + width - 1, so right() + 11 means a gap of 10 pixels, and the + 5
    // and + 15 below mean 4 and 14.
    EXPECT_EQ(page.clockLabel()->geometry(), QRect(name.right() + 11, 20, 100, 25));
    EXPECT_EQ(page.calendarButton()->x(), page.clockLabel()->geometry().right() + 5);
    EXPECT_EQ(page.stateLabel()->x(), page.calendarButton()->geometry().right() + 15);
    EXPECT_EQ(page.stateLabel()->text(), QString("Playback"));
    // The time line is bounded by an hour from now.
    const int now = int(QDateTime::currentSecsSinceEpoch());
    // The tolerance of 5 seconds covers the time between building the page and reading the clock
    // here.
    EXPECT_NEAR(page.timeLineView()->timeLineView()->maximum(), now + 3600, 5);
    // Previous and next with nothing listed only say so; capture does nothing.
    page.timeLineView()->prevButton()->click();
    page.timeLineView()->nextButton()->click();
    page.captureButton()->click();
    EXPECT_EQ(page.player()->input(), nullptr);
}

TEST_F(PlaybackViewTest, ACameraOfAnotherKindLeavesThePageWithout) {
    FakeDevice other("OTHER0001");
    ZoSDCardPlaybackView page;
    page.resize(800, 600);
    // The device is refused at run time, before its name reaches the label, and the page stays as
    // if it had none.
    page.setDevice(&other);
    EXPECT_EQ(page.device(), nullptr);
    EXPECT_EQ(page.dateTimeTimer(), nullptr);
    EXPECT_TRUE(page.nameLabel()->text().isEmpty());
}

TEST_F(PlaybackViewTest, FullScreenRequestsFollowTheMainWindow) {
    ZoSDCardPlaybackView page;
    page.resize(800, 600);
    page.show();
    QSignalSpy full(&page, &ZoSDCardPlaybackView::requestFullscreen);

    // The click sets the page's flag and emits the request, but the window itself stays normal.
    // That is why the Esc below is ignored although isFullscreen() is already true.
    page.fullButton()->click();
    ASSERT_EQ(full.count(), 1);
    EXPECT_TRUE(full.at(0).at(0).toBool());
    EXPECT_TRUE(page.isFullscreen());
    EXPECT_EQ(page.fullButton()->toolTip(), QString("Exit full screen"));

    // Esc outside full screen does nothing.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&page, &esc);
    EXPECT_EQ(full.count(), 1);

    window.showFullScreen();
    ASSERT_TRUE(window.isFullScreen());
    QApplication::sendEvent(&page, &esc);
    ASSERT_EQ(full.count(), 2);
    EXPECT_FALSE(full.at(1).at(0).toBool());
    EXPECT_FALSE(page.isFullscreen());

    // A double click on the picture toggles like the button.
    click(page.videoView(), QPointF(50, 50));
    click(page.videoView(), QPointF(50, 50));
    ASSERT_EQ(full.count(), 3);
    EXPECT_FALSE(full.at(2).at(0).toBool());
    window.showNormal();
    click(page.videoView(), QPointF(50, 50));
    click(page.videoView(), QPointF(50, 50));
    ASSERT_EQ(full.count(), 4);
    EXPECT_TRUE(full.at(3).at(0).toBool());

    // exitFullscreen and stop only reset the button.
    page.exitFullscreen();
    EXPECT_FALSE(page.isFullscreen());
    EXPECT_EQ(page.fullButton()->toolTip(), QString("Full screen"));
    // No request goes out from exitFullscreen(), so a handler of requestFullscreen can call it
    // without starting a loop.
    EXPECT_EQ(full.count(), 4);
}

TEST_F(PlaybackViewTest, TheLiveButtonStopsAndGoesBack) {
    ZoSDCardPlaybackView page;
    page.resize(800, 600);
    QSignalSpy back(&page, &ZoSDCardPlaybackView::clickBackButton);
    // Sets the full-screen flag first, so that the check at the end shows the live button clearing
    // it.
    page.fullButton()->click();
    page.liveButton()->click();
    EXPECT_EQ(back.count(), 1);
    EXPECT_FALSE(page.isFullscreen());
}

} // namespace

/*
 * Sends made-up mouse events to a GxVideoView and counts the signals it emits, to pin down how a
 * click, a double click and a drag are told apart. Press and release are reported at once, but a
 * click has to wait for the click time to pass, because a second release within it makes a double
 * click. The fixture's spin() keeps the event loop going so that this timer can fire. A last test
 * checks how the picture and the video take turns in the same area.
 */
#include "gxvideoview.h"
#include "zovideoview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

class GxVideoViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(320, 180);
        view.show();
        // The window has to be on screen first, as the tests check visibility and grab its
        // picture.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void send(QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        // Qt names the button that changed apart from the buttons held down, and a move changes
        // none.
        const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, view.mapToGlobal(at.toPoint()), b, held, Qt::NoModifier);
        // sendEvent delivers before it returns, so signals emitted straight from the handler are
        // already counted on the next line.
        QApplication::sendEvent(&view, &e);
    }
    void press(QPointF at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void move(QPointF at) { send(QEvent::MouseMove, at, Qt::LeftButton); }
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::NoButton); }
    // Runs events for msec.
    static void spin(int msec) {
        QElapsedTimer t;
        t.start();
        // Processing events is what lets the view's timer fire; a plain sleep would hold it back.
        while (t.elapsed() < msec)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    GxVideoView view;
    // The spies are declared after the view because they connect to it when they are built.
    QSignalSpy pressed{&view, &GxVideoView::onMousePressed};
    QSignalSpy moved{&view, &GxVideoView::onMouseMoved};
    QSignalSpy released{&view, &GxVideoView::onMouseReleased};
    QSignalSpy clicked{&view, &GxVideoView::onClick};
    QSignalSpy doubled{&view, &GxVideoView::onDoubleClicked};
};

TEST_F(GxVideoViewTest, SingleClickComesAfterTheClickTime) {
    press({10.4, 20.6});
    release({10.4, 20.6});
    QElapsedTimer since;
    since.start();
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);
    // No click yet: a second release could still turn this one into a double click.
    EXPECT_EQ(clicked.count(), 0);
    ASSERT_TRUE(clicked.wait(3000));
    // The clock starts just after the release and Qt's timers may fire slightly early, hence the 5
    // ms of slack.
    EXPECT_GE(since.elapsed(), GxVideoView::kClickMs - 5);
    const QList<QVariant> args = clicked.takeFirst();
    EXPECT_EQ(args.at(0).toInt(), int(Qt::LeftButton));
    // Positions are reported in whole pixels, rounded to the nearest: 10.4 gives 10 and 20.6 gives
    // 21.
    EXPECT_DOUBLE_EQ(args.at(1).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(args.at(2).toDouble(), 21.0);
    EXPECT_EQ(doubled.count(), 0);
    // The timer fired once; a second click works the same way.
    press({5, 5});
    release({5, 5});
    ASSERT_TRUE(clicked.wait(3000));
    // Waits past another click time to catch a timer that repeats. takeFirst() removed the first
    // click, so the count must be 1.
    spin(GxVideoView::kClickMs + 50);
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(GxVideoViewTest, TwoQuickReleasesAreADoubleClick) {
    press({30, 40});
    release({30, 40});
    press({31, 40});
    release({31, 40});
    ASSERT_EQ(doubled.count(), 1);
    // The position is that of the second release, 31, and not of the first at 30.
    EXPECT_DOUBLE_EQ(doubled.at(0).at(1).toDouble(), 31.0);
    EXPECT_EQ(released.count(), 2);
    // The single click begun by the first release must not follow the double click.
    spin(GxVideoView::kClickMs + 100);
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(GxVideoViewTest, MoveBetweenPressAndReleaseGivesNoClick) {
    press({30, 40});
    move({60, 40});
    release({60, 40});
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    // After a move the release is not reported either, so a drag gives a press and its moves but
    // no release.
    EXPECT_EQ(released.count(), 0);
    spin(GxVideoView::kClickMs + 100);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(doubled.count(), 0);
    // A click started before a dragged one is cancelled by it too.
    press({1, 1});
    release({1, 1});
    press({2, 2});
    move({9, 9});
    release({9, 9});
    spin(GxVideoView::kClickMs + 100);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(doubled.count(), 0);
    // The next clean press and release is a click again.
    press({3, 3});
    release({3, 3});
    EXPECT_TRUE(clicked.wait(3000));
}

TEST_F(GxVideoViewTest, PictureAndVideoShareTheWholeWidget) {
    view.resize(400, 240);
    // Lets the resize and the layout that follows it take effect before the sizes are compared.
    spin(20);
    EXPECT_EQ(view.videoView()->geometry(), QRect(0, 0, 400, 240));
    EXPECT_EQ(view.pictureLabel()->geometry(), QRect(0, 0, 400, 240));
    view.showPicture();
    EXPECT_FALSE(view.videoView()->isVisible());
    EXPECT_TRUE(view.pictureLabel()->isVisible());
    const QImage shot = view.grab().toImage();
    // No picture has been set, so the middle of the 400 x 240 area must be plain black.
    EXPECT_EQ(shot.pixelColor(200, 120), QColor(Qt::black));
    // Saves the grabbed picture for viewing by hand when the variable names a folder; the test's
    // result does not depend on it.
    if (qEnvironmentVariableIsSet("QUORRAL_SHOTS")) {
        QDir().mkpath(qEnvironmentVariable("QUORRAL_SHOTS"));
        shot.save(qEnvironmentVariable("QUORRAL_SHOTS") + "/gxvideoview-placeholder.png");
    }
    view.showVideo();
    EXPECT_TRUE(view.videoView()->isVisible());
    EXPECT_FALSE(view.pictureLabel()->isVisible());
}

} // namespace

// The tests need their own main because a QApplication has to exist before the fixture creates its
// first widget.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

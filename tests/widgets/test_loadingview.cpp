// The busy overlay and the small loading dialog.
#include "widgets_test_support.h"
#include "zodialoglook.h"
#include "zoloadingdialog.h"
#include "zoloadingview.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <gtest/gtest.h>

using namespace widgetstest;

namespace {

// Starts, stops and clicks the busy overlay on an owner widget and compares its geometry,
// visibility and movie state with fixed values. The view is built as a child of the owner, and
// start() then gives it a place and runs the movie. stop() takes both back, leaving a hidden view
// of zero size. Tests that depend on visibility wait until the owner is exposed. The last two
// tests stand apart: one checks a small fixed-size dialog playing the same movie, the other loads
// the picture files themselves.
TEST(WidgetsLoadingView, GeometryFollowsTheOwner) {
    struct Case {
        QSize owner;
        QRect rect;
        QRect view, picture, text;
    };
    // A null rect means the owner's whole area. The picture is a centred square with side min(100,
    // width, height), and the text starts 4 pixels below it with 20 pixels free on both sides. For
    // 60 x 200 the side is 60, so the picture's y is (200 - 60) / 2 = 70 and the text's y is 70 +
    // 60 + 4 = 134. At 300 x 80 the text starts at 84, below the view's own bottom edge.
    const std::vector<Case> cases = {
        {{300, 200}, QRect(), {0, 0, 300, 200}, {100, 50, 100, 100}, {20, 154, 260, 20}},
        {{60, 200}, QRect(), {0, 0, 60, 200}, {0, 70, 60, 60}, {20, 134, 20, 20}},
        {{300, 80}, QRect(), {0, 0, 300, 80}, {110, 0, 80, 80}, {20, 84, 260, 20}},
        {{640, 480},
         QRect(270, 190, 100, 100),
         {270, 190, 100, 100},
         {0, 0, 100, 100},
         {20, 104, 60, 20}},
    };
    for (const Case &c : cases) {
        QWidget owner;
        owner.resize(c.owner);
        ZoLoadingView view(&owner);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        view.start(&owner, c.rect);
        EXPECT_TRUE(view.isLoading());
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(view.geometry(), c.view);
        EXPECT_EQ(view.pictureLabel()->geometry(), c.picture) << c.owner.width();
        EXPECT_EQ(view.textLabel()->geometry(), c.text) << c.owner.width();
    }
}

TEST(WidgetsLoadingView, NewAndStoppedViewsAreHiddenAndEmpty) {
    QWidget owner;
    owner.resize(300, 200);
    ZoLoadingView view(&owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.isLoading());
    EXPECT_EQ(view.geometry(), QRect(0, 0, 0, 0));
    // Stopping a view that was never started must change nothing.
    view.stop();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.geometry(), QRect(0, 0, 0, 0));

    view.start(&owner);
    view.stop();
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.isLoading());
    EXPECT_EQ(view.geometry(), QRect(0, 0, 0, 0));
    EXPECT_NE(view.movie()->state(), QMovie::Running);
}

TEST(WidgetsLoadingView, MovieRunsOnlyWhileLoading) {
    QWidget owner;
    owner.resize(300, 200);
    ZoLoadingView view(&owner);
    // The movie is set up and attached to its label on construction, before any start().
    EXPECT_EQ(view.movie()->fileName(), ":/resources/loading.gif");
    EXPECT_EQ(view.pictureLabel()->movie(), view.movie());
    EXPECT_EQ(view.movie()->state(), QMovie::NotRunning);
    // The owner is never shown here, so it is start() itself that runs the movie, not a show
    // event.
    view.start(&owner);
    // The animation itself comes with the program's art.
    if (view.movie()->isValid()) {
        EXPECT_EQ(view.movie()->state(), QMovie::Running);
    }
    // Checked without the isValid() condition: a movie that never ran is also NotRunning.
    view.stop();
    EXPECT_EQ(view.movie()->state(), QMovie::NotRunning);
}

TEST(WidgetsLoadingView, TextLine) {
    QWidget owner;
    ZoLoadingView view(&owner);
    view.setText("Cleaning up...");
    EXPECT_EQ(view.textLabel()->text(), "Cleaning up...");
    EXPECT_EQ(view.textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.textLabel()->styleSheet(), "QLabel{color:#ffffff;}");
    EXPECT_EQ(view.textLabel()->alignment(), Qt::AlignCenter);
    // Alpha 0 lets the owner show through around the picture and the text.
    EXPECT_EQ(view.backgroundColor().alpha(), 0);
}

TEST(WidgetsLoadingView, ClickStopsOnlyWithHideOnClick) {
    QWidget owner;
    owner.resize(300, 200);
    ZoLoadingView view(&owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    view.start(&owner);
    // Both click points lie outside the picture and the text line, so it is the bare overlay that
    // reacts. The first click must leave the view running, or the second would prove nothing.
    click(&view, Qt::LeftButton, QPointF(5, 5));
    EXPECT_TRUE(view.isLoading());
    EXPECT_TRUE(view.isVisible());
    view.setHideOnClick(true);
    click(&view, Qt::LeftButton, QPointF(250, 190));
    EXPECT_FALSE(view.isLoading());
    EXPECT_FALSE(view.isVisible());
}

TEST(WidgetsLoadingDialog, SmallHalfTransparentDialog) {
    ZoLoadingDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(100, 100));
    EXPECT_EQ(dialog.minimumSize(), QSize(100, 100));
    EXPECT_EQ(dialog.maximumSize(), QSize(100, 100));
    // Neither 127/255 = 0.498 nor 128/255 = 0.502 is exactly 0.5, hence the tolerance.
    EXPECT_NEAR(dialog.windowOpacity(), 0.5, 0.01); // stored in 8 bits
    EXPECT_TRUE(dialog.windowFlags() & Qt::CustomizeWindowHint);
    // The type has to be masked out and compared as a whole: Qt::Dialog shares its lowest bit with
    // other window types, so a plain bit test would accept those too.
    EXPECT_EQ(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_EQ(dialog.movie()->fileName(), ":/resources/loading.gif");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.label()->geometry(), QRect(0, 0, 100, 100));
    EXPECT_EQ(dialog.label()->movie(), dialog.movie());
}

TEST(WidgetsArt, EveryPictureTheWidgetsNameResolves) {
    for (const char *path : {ZoDialogLook::closeNormalImage, ZoDialogLook::closeHoverImage,
                             ZoLoadingView::movieFile}) {
        EXPECT_TRUE(QFile::exists(path)) << path;
        // An existing file may still fail to decode, for example when its image format plugin is
        // absent, so loading is checked separately.
        EXPECT_FALSE(QImage(path).isNull()) << path;
    }
    QMovie movie(ZoLoadingView::movieFile);
    EXPECT_TRUE(movie.isValid());
    // A single frame would load well but stand still.
    EXPECT_GT(movie.frameCount(), 1);
}

} // namespace

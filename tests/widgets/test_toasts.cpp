// Toasts over a widget and the modal toast dialog.
#include "widgets_test_support.h"
#include "zodialog.h"
#include "zotoast.h"
#include "zotoastdialog.h"
#include "zotoastview.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace widgetstest;

namespace {

// Shows toasts over a real parent widget and runs the toast dialog, checking place, size, look,
// lifetime and modality. A toast puts a view into the parent, and that view goes when its time is
// up, when another show() replaces it, on hide(), or when the toast or the parent is deleted. The
// tests follow the view with a QPointer, which turns null on destruction. The fixture's parent is
// 400 x 300, and the expected positions are computed from these numbers. The dialog tests schedule
// their input with single-shot timers, because exec() blocks until the dialog ends.
class WidgetsToastTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent.resize(400, 300);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    QWidget parent;
};

TEST_F(WidgetsToastTest, PlacementFollowsTheFlags) {
    struct Case {
        int flags;
        // Expected place with vw x vh the view size.
        std::function<QPoint(int vw, int vh)> place;
    };
    // Without a flag for an axis the view is centred across and 10 above the bottom: a 120 x 30
    // view would stand at (140, 260). When flags compete, left wins over right and top over
    // vertical centre. The raw values 34 and 33 must land like the bottom and top flags.
    const std::vector<Case> cases = {
        {0, [](int vw, int vh) { return QPoint((400 - vw) / 2, 300 - vh - 10); }},
        {34, [](int vw, int vh) { return QPoint((400 - vw) / 2, 300 - vh - 10); }},
        {ZoToast::PositionBottom,
         [](int vw, int vh) { return QPoint((400 - vw) / 2, 300 - vh - 10); }},
        {33, [](int vw, int) { return QPoint((400 - vw) / 2, 10); }},
        {ZoToast::PositionTop, [](int vw, int) { return QPoint((400 - vw) / 2, 10); }},
        {ZoToast::PositionVCenter,
         [](int vw, int vh) { return QPoint((400 - vw) / 2, (300 - vh) / 2); }},
        {ZoToast::PositionLeft, [](int, int vh) { return QPoint(10, 300 - vh - 10); }},
        {ZoToast::PositionRight,
         [](int vw, int vh) { return QPoint(400 - vw - 10, 300 - vh - 10); }},
        {ZoToast::PositionLeft | ZoToast::PositionRight | ZoToast::PositionTop |
             ZoToast::PositionVCenter,
         [](int, int) { return QPoint(10, 10); }},
        {ZoToast::PositionRight | ZoToast::PositionVCenter,
         [](int vw, int vh) { return QPoint(400 - vw - 10, (300 - vh) / 2); }},
    };
    ZoToast toast;
    for (const Case &c : cases) {
        toast.show(&parent, "Camera offline", c.flags, 2000);
        ZoToastView *view = toast.view();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->parentWidget(), &parent);
        EXPECT_TRUE(view->isVisible());
        const QSize label = view->label()->size();
        // Default padding is 10 at the left and right and 5 above and below, so the view is 20
        // wider and 10 higher than its label.
        EXPECT_EQ(view->size(), QSize(label.width() + 20, label.height() + 10));
        EXPECT_EQ(view->label()->pos(), QPoint(10, 5));
        // The label's size depends on the font, so the place can be computed only once the view
        // exists.
        EXPECT_EQ(view->pos(), c.place(view->width(), view->height())) << "flags " << c.flags;
    }
}

TEST_F(WidgetsToastTest, MarginPaddingAndColours) {
    ZoToast toast;
    toast.setMargin(30, 40);
    toast.setPadding(20, 8);
    toast.setBackgroundColor(QColor(1, 2, 3, 200));
    // 0x19 is 25, 0xa4 is 164 and 0xff is 255. The number has no alpha part, and the style sheet
    // below shows that the colour comes out opaque.
    toast.setTextColor(0x19a4ff);
    toast.show(&parent, "Saved", ZoToast::PositionLeft | ZoToast::PositionTop, 2000);
    ZoToastView *view = toast.view();
    ASSERT_NE(view, nullptr);
    // At the top left the margin is the position itself.
    EXPECT_EQ(view->pos(), QPoint(30, 40));
    // Padding counts on both sides: 2 * 20 = 40 and 2 * 8 = 16.
    EXPECT_EQ(view->size(), view->label()->size() + QSize(40, 16));
    EXPECT_EQ(view->label()->pos(), QPoint(20, 8));
    EXPECT_EQ(view->backgroundColor(), QColor(1, 2, 3, 200));
    EXPECT_EQ(view->borderWidth(), 1);
    EXPECT_EQ(view->borderRadius(), 5);
    EXPECT_EQ(view->label()->styleSheet(), "QLabel{color:rgba(25, 164, 255, 255);}");
    EXPECT_EQ(view->label()->font().pixelSize(), 14);
    EXPECT_EQ(view->label()->textFormat(), Qt::PlainText);
}

TEST_F(WidgetsToastTest, DefaultViewIsHalfTransparentBlackWithWhiteText) {
    ZoToast toast;
    toast.show(&parent, "x", 0, 2000);
    EXPECT_EQ(toast.view()->backgroundColor(), QColor(0, 0, 0, 128));
    EXPECT_EQ(toast.view()->label()->styleSheet(), "QLabel{color:rgba(255, 255, 255, 255);}");
}

TEST_F(WidgetsToastTest, TextWiderThanTheParentIsNotClipped) {
    ZoToast toast;
    toast.show(&parent, QString(120, 'W'), 0, 2000);
    ZoToastView *view = toast.view();
    EXPECT_GT(view->width(), 400);
    // The centring formula simply goes negative: a view 1000 wide would start at -300 and stick
    // out equally on both sides. It is neither shrunk nor moved to the parent's edge.
    EXPECT_EQ(view->x(), (400 - view->width()) / 2);
    EXPECT_LT(view->x(), 0);
}

// The times are checked from below: a loaded machine may run the event
// loop late, never early (a coarse timer may fire up to 5% early).
TEST_F(WidgetsToastTest, ViewGoesAfterItsTime) {
    ZoToast toast;
    QElapsedTimer clock;
    // Started before show(), so the measured time can't come out shorter than the timer's own.
    clock.start();
    toast.show(&parent, "Snapshot saved", 0, 150);
    QPointer<ZoToastView> view = toast.view();
    EXPECT_FALSE(view.isNull());
    EXPECT_TRUE(waitFor([&] { return view.isNull(); }, 2000));
    // 5% off 150 is 142.5, so 140 leaves a little room.
    EXPECT_GE(clock.elapsed(), 140);
    EXPECT_EQ(toast.view(), nullptr);
    EXPECT_FALSE(toast.isTimerActive());
}

TEST_F(WidgetsToastTest, SecondShowReplacesTheFirstAndGetsTheFullTime) {
    ZoToast toast;
    toast.show(&parent, "first", 0, 300);
    QPointer<ZoToastView> first = toast.view();
    // Uses up 200 of the first toast's 300 ms. If the second ran on the old timer it would vanish
    // after about 100 ms and fail the check for 280 below.
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    toast.show(&parent, "second", 0, 300);
    QPointer<ZoToastView> second = toast.view();
    // No event loop has run since the second show(), so the old view must have been deleted at
    // once, not with deleteLater().
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(second.isNull());
    // Its own 300 ms, not what was left of the first's.
    EXPECT_TRUE(waitFor([&] { return second.isNull(); }, 2000));
    EXPECT_GE(clock.elapsed(), 280);
}

TEST_F(WidgetsToastTest, HideAndDeletionRemoveTheView) {
    auto *toast = new ZoToast;
    toast->show(&parent, "a", 0, 2000);
    QPointer<ZoToastView> view = toast->view();
    toast->hide();
    EXPECT_TRUE(view.isNull());
    toast->hide(); // nothing on show: harmless

    toast->show(&parent, "b", 0, 2000);
    view = toast->view();
    // The view is a child of the parent widget, which lives on, so the toast has to remove it
    // itself.
    delete toast;
    EXPECT_TRUE(view.isNull());
}

TEST(WidgetsToastParent, ParentDeletedFirstLeavesNothingDangling) {
    ZoToast toast;
    auto *parent = new QWidget;
    parent->resize(200, 100);
    toast.show(parent, "a", 0, 50);
    delete parent;
    EXPECT_EQ(toast.view(), nullptr);
    // Lets the 50 ms pass with the parent gone, so that a timer still pending would fire with no
    // view left to remove.
    QTest::qWait(100);
    toast.hide();
    // Without a parent no view is made at all.
    toast.show(nullptr, "no parent", 0, 50);
    EXPECT_EQ(toast.view(), nullptr);
}

// Names and messages of any script, markup and nothing at all show as they
// are, whole.
TEST_F(WidgetsToastTest, UserTextShowsWholeAndPlain) {
    // Covers other scripts, characters outside the 16-bit range, markup with an entity, a very
    // wide line and a null string.
    const std::vector<QString> texts = {
        QString::fromUtf8("前门摄像头 Front door"),
        QString::fromUtf8("😀🏠 Garage"),
        "<b>Porch</b> &amp; <img src=x>",
        QString(60, 'W'),
        QString(),
    };
    ZoToast toast;
    ZoToastDialog dialog(&parent);
    for (const QString &text : texts) {
        toast.show(&parent, text, 0, 2000);
        dialog.setText(text);
        for (QLabel *label : {toast.view()->label(), dialog.label()}) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << text;
            EXPECT_EQ(label->text(), text);
            // The label must be at least as wide as the text drawn on one line, so nothing is cut
            // off or wrapped. For the null string the advance is 0, which leaves the height check
            // below as the one that matters.
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(text)) << text;
            EXPECT_GT(label->height(), 0) << text;
        }
        // The dialog is reused and never shown, so setText() itself must refit it, shrinking again
        // after the wide line.
        EXPECT_EQ(dialog.size(), dialog.label()->size() + QSize(20, 10)) << text;
    }
}

TEST(WidgetsToastDialog, LookAndSize) {
    QWidget window;
    window.setGeometry(100, 100, 800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ZoToastDialog dialog(&window);
    // Although it has a parent, the dialog is a window of its own, so its position is in screen
    // coordinates.
    EXPECT_TRUE(dialog.isWindow());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.styleSheet(),
              "QDialog{background-color:white; border: 1px solid #CCCCCC;border-radius:5px;}");
    EXPECT_EQ(dialog.label()->styleSheet(), "QLabel{color:rgba(25, 164, 255, 255);}");
    EXPECT_EQ(dialog.label()->font().pixelSize(), 17);
    EXPECT_EQ(dialog.label()->alignment(), Qt::AlignCenter);
    dialog.setPadding(50, 8);
    dialog.setText("Device code error, please bind the device on mobile phone first");
    const QSize label = dialog.label()->size();
    EXPECT_EQ(dialog.size(), QSize(label.width() + 100, label.height() + 16));
    // Called after setText(), because centring depends on the final size.
    dialog.centerInParent();
    // Half of what the window has left over in each direction, then turned into screen coordinates
    // to match pos().
    const QPoint offset((800 - dialog.width()) / 2, (600 - dialog.height()) / 2);
    EXPECT_EQ(dialog.pos(), window.mapToGlobal(offset));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.label()->pos(), QPoint(50, 8));
}

// The main window shows it while it must not take clicks.
TEST(WidgetsToastDialog, BlocksClicksToItsWindow) {
    ButtonWindow w;
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    ZoToastDialog dialog(&w.window);
    dialog.setText("Device code error");
    dialog.centerInParent();
    // If the dialog covered the button, the click could miss it for that reason alone and the test
    // would prove nothing about modality.
    ASSERT_FALSE(dialog.geometry().contains(w.buttonOnScreen()));
    bool shown = false;
    // exec() below runs the event loop that fires this at 50 ms, well inside the 400 ms the dialog
    // stays up.
    QTimer::singleShot(50, &dialog, [&] {
        shown = dialog.isVisible();
        w.clickButton();
    });
    EXPECT_EQ(dialog.exec(400), QDialog::Accepted);
    // Confirms that the blocked click really came while the dialog was on screen.
    EXPECT_TRUE(shown);
    EXPECT_EQ(w.clicks, 0);
    // Afterwards the window takes clicks again.
    w.clickButton();
    EXPECT_EQ(w.clicks, 1);
}

TEST(WidgetsToastDialog, EndsAfterItsTimeOrOnAClick) {
    ZoToastDialog dialog;
    dialog.setText("Device code error");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(dialog.exec(300), QDialog::Accepted);
    // 5% off 300 ms is 285, so 280 allows for an early coarse timer.
    EXPECT_GE(clock.elapsed(), 280);
    EXPECT_LT(clock.elapsed(), 2000);

    QTimer::singleShot(50, &dialog, [&] {
        press(&dialog, Qt::LeftButton, QPoint(5, 5));
        release(&dialog, Qt::LeftButton, QPoint(5, 5));
    });
    clock.restart();
    EXPECT_EQ(dialog.exec(3000), QDialog::Accepted);
    // Accepted is returned both for a click and for the end of the time, so the clock has to show
    // that the click ended this run: about 50 ms against 3000.
    EXPECT_LT(clock.elapsed(), 1500);

    // The early end leaves no timer to close a later run.
    QTimer::singleShot(50, &dialog, [&] { release(&dialog, Qt::RightButton, QPoint(5, 5)); });
    // A release of the right button without a press also ends the dialog.
    EXPECT_EQ(dialog.exec(3000), QDialog::Accepted);
}

} // namespace

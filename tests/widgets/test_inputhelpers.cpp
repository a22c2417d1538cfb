// Click recogniser, clickable label, title bar, image button and the
// placeholder filter.
#include "qlineeditfilter.h"
#include "widgets_test_support.h"
#include "zoclicker.h"
#include "zoclicklabel.h"
#include "zopushbutton.h"
#include "zotitleview.h"

#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace widgetstest;

namespace {

// Counts the releases that reach the widget itself.
class Target : public QWidget {
public:
    // Releases swallowed by the clicker's event filter never arrive here, so this tells filtered
    // releases from passed ones.
    int releases = 0;

protected:
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
};

// One mouse event to send. waitAfter is in milliseconds and runs the event loop, so a pending
// click can fire during it; 0 sends the next step at once.
struct Step {
    QEvent::Type type;
    Qt::MouseButton button;
    QPointF pos;
    int waitAfter = 0;
};

// The expected result of one step sequence. rights holds the reported positions in order, while
// clicks and doubles are totals taken once the click delay has run out.
struct ClickerCase {
    const char *name;
    std::vector<Step> steps;
    int clicks, doubles;
    std::vector<QPoint> rights;
    int releasesReachingWidget;
};

TEST(WidgetsClickerEvents, RecognisesClicksDoubleClicksAndRightClicks) {
    const auto P = QEvent::MouseButtonPress;
    const auto R = QEvent::MouseButtonRelease;
    const auto L = Qt::LeftButton;
    // The pause after the first release decides the outcome: 50 ms joins two clicks into one
    // double click, 300 ms lets the first expire so both count. A release outside drops the click
    // still pending from before and is passed on to the widget. The right click reports where the
    // button was released, without fractions: (10.7, 20.2) gives (10, 20). On a 100x60 widget
    // (100, 60) still counts as inside, but y = 61 does not.
    const std::vector<ClickerCase> cases = {
        {"single left", {{P, L, {10, 10}}, {R, L, {10, 10}}}, 1, 0, {}, 0},
        {"double left",
         {{P, L, {10, 10}}, {R, L, {10, 10}, 50}, {P, L, {10, 10}}, {R, L, {11, 9}}},
         0,
         1,
         {},
         0},
        {"two slow clicks",
         {{P, L, {10, 10}}, {R, L, {10, 10}, 300}, {P, L, {10, 10}}, {R, L, {10, 10}}},
         2,
         0,
         {},
         0},
        {"right click",
         {{P, Qt::RightButton, {3, 4}}, {R, Qt::RightButton, {10.7, 20.2}}},
         0,
         0,
         {QPoint(10, 20)},
         0},
        {"release outside cancels",
         {{P, L, {10, 10}}, {R, L, {10, 10}, 50}, {P, L, {10, 10}}, {R, L, {-3, 10}}},
         0,
         0,
         {},
         1},
        {"release below the widget", {{P, L, {10, 10}}, {R, L, {10, 61}}}, 0, 0, {}, 1},
        {"edge pixel line is inside", {{P, L, {10, 10}}, {R, L, {100, 60}}}, 1, 0, {}, 0},
        {"release before any press", {{R, L, {10, 10}}}, 0, 0, {}, 1},
        {"middle button is swallowed",
         {{P, Qt::MiddleButton, {10, 10}}, {R, Qt::MiddleButton, {10, 10}}},
         0,
         0,
         {},
         0},
    };
    for (const ClickerCase &c : cases) {
        // Each case gets a new widget and clicker, so no pending click or counter carries over
        // from the case before.
        Target widget;
        widget.resize(100, 60);
        ZoClicker clicker;
        clicker.setWidget(&widget);
        QSignalSpy clicks(&clicker, &ZoClicker::click);
        QSignalSpy doubles(&clicker, &ZoClicker::doubleClick);
        QSignalSpy rights(&clicker, &ZoClicker::rightClick);
        for (const Step &s : c.steps) {
            sendMouse(&widget, s.type, s.button, s.pos);
            if (s.waitAfter)
                QTest::qWait(s.waitAfter);
        }
        // Rights come at once; nothing else before the delay.
        EXPECT_EQ(rights.size(), int(c.rights.size())) << c.name;
        // The loop is bounded by both sizes, because a missing signal has only been reported above
        // and must not lead to an index past the end.
        for (size_t i = 0; i < c.rights.size() && i < size_t(rights.size()); ++i)
            EXPECT_EQ(QPoint(rights[i][0].toInt(), rights[i][1].toInt()), c.rights[i]) << c.name;
        // A single click is held back until no second one can follow. Counting before this wait
        // would read 0 clicks for "single left".
        QTest::qWait(ZoClicker::clickDelay + 100);
        EXPECT_EQ(clicks.size(), c.clicks) << c.name;
        EXPECT_EQ(doubles.size(), c.doubles) << c.name;
        EXPECT_EQ(widget.releases, c.releasesReachingWidget) << c.name;
    }
}

TEST(WidgetsClickerEvents, SingleClickComesTwoHundredMillisecondsAfterTheRelease) {
    QWidget widget;
    widget.resize(100, 60);
    ZoClicker clicker;
    clicker.setWidget(&widget);
    QSignalSpy clicks(&clicker, &ZoClicker::click);
    // The clock starts before the click is sent, so the measured time can only be longer than the
    // time since the release and the lower bound holds.
    QElapsedTimer clock;
    clock.start();
    click(&widget, Qt::LeftButton, QPointF(5, 5));
    // wait() reports only a signal that comes after it is called, so a click emitted directly from
    // the release would time out here.
    ASSERT_TRUE(clicks.wait(1000));
    // A coarse Qt timer may fire up to 5% early.
    EXPECT_GE(clock.elapsed(), ZoClicker::clickDelay * 95 / 100 - 1);
}

// A tile may close (and delete its clicker) from inside a click handler.
TEST(WidgetsClickerWidget, HandlerMayDeleteTheClicker) {
    // releases is the number of clicks sent: two in quick succession make the double click, one is
    // enough for the others.
    struct Case {
        const char *name;
        Qt::MouseButton button;
        int releases;
    };
    const std::vector<Case> cases = {
        {"click", Qt::LeftButton, 1},
        {"double click", Qt::LeftButton, 2},
        {"right click", Qt::RightButton, 1},
    };
    for (const Case &c : cases) {
        QWidget widget;
        widget.resize(100, 60);
        // The QPointer turns null when the handler deletes the clicker, which both proves the
        // deletion and makes a second delete through it harmless.
        QPointer<ZoClicker> clicker = new ZoClicker;
        clicker->setWidget(&widget);
        int handled = 0;
        // This deletes the sender while its signal is still being emitted, so the clicker must not
        // touch its own members after any of its three emits.
        auto gone = [&] {
            ++handled;
            delete clicker.data();
        };
        // All three signals share one handler, so a count of exactly 1 also shows that no second
        // kind of signal follows the first.
        QObject::connect(clicker.data(), &ZoClicker::click, gone);
        QObject::connect(clicker.data(), &ZoClicker::doubleClick, gone);
        QObject::connect(clicker.data(), &ZoClicker::rightClick, gone);
        for (int i = 0; i < c.releases; ++i)
            click(&widget, c.button, QPointF(5, 5));
        EXPECT_TRUE(waitFor([&] { return handled > 0; }, 1000)) << c.name;
        EXPECT_TRUE(clicker.isNull()) << c.name;
        // The widget goes on without its filter.
        click(&widget, c.button, QPointF(5, 5));
        QTest::qWait(ZoClicker::clickDelay + 50);
        // The extra click and the wait past the delay would raise the count if a filter or timer
        // had survived the clicker.
        EXPECT_EQ(handled, 1) << c.name;
    }
}

TEST(WidgetsClickerWidget, SwitchingAndClearingTheWidget) {
    QWidget first, second;
    first.resize(50, 50);
    second.resize(50, 50);
    ZoClicker clicker;
    QSignalSpy rights(&clicker, &ZoClicker::rightClick);
    // With no widget set there is no geometry, so every point is outside.
    EXPECT_FALSE(clicker._inGeometry(1, 1));
    clicker.setWidget(&first);
    clicker.setWidget(&second);
    // Right clicks are used throughout because they are reported at once and need no waiting. This
    // one must go unnoticed: setting the second widget has to take the filter off the first.
    click(&first, Qt::RightButton, QPointF(5, 5));
    EXPECT_EQ(rights.size(), 0);
    click(&second, Qt::RightButton, QPointF(5, 5));
    EXPECT_EQ(rights.size(), 1);
    clicker.clearWidget();
    EXPECT_EQ(clicker.widget(), nullptr);
    click(&second, Qt::RightButton, QPointF(5, 5));
    EXPECT_EQ(rights.size(), 1);

    // The widget may be deleted by its owner while it is still set. The clicker must then report
    // null, and (0, 0), which lies inside any real widget, must count as outside.
    auto *gone = new QWidget;
    clicker.setWidget(gone);
    delete gone;
    EXPECT_EQ(clicker.widget(), nullptr);
    EXPECT_FALSE(clicker._inGeometry(0, 0));
}

// Unlike the clicker, the label looks at neither the button nor the position and does not wait:
// the right click and the release at x = 500 on an 80 pixel wide label count too, and all three
// are there at once.
TEST(WidgetsClickLabel, EveryReleaseIsAClick) {
    ZoClickLabel label;
    label.resize(80, 20);
    QSignalSpy clicks(&label, &ZoClickLabel::click);
    click(&label, Qt::LeftButton, QPointF(5, 5));
    click(&label, Qt::RightButton, QPointF(5, 5));
    press(&label, Qt::LeftButton, QPointF(5, 5));
    release(&label, Qt::LeftButton, QPointF(500, 5));
    ASSERT_EQ(clicks.size(), 3);
    for (const QList<QVariant> &args : clicks)
        EXPECT_FALSE(args[0].toBool());
}

TEST(WidgetsTitleView, LeftDragMovesTheWindow) {
    QWidget window;
    window.setGeometry(100, 100, 600, 400);
    ZoTitleView title(&window);
    title.setGeometry(0, 0, 600, 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy releases(&title, &ZoTitleView::mouseRelease);
    // The position is read only after the window is exposed, since showing it may let the window
    // system place it elsewhere.
    const QPoint start = window.pos();

    press(&title, Qt::LeftButton, QPointF(20, 20));
    sendMouse(&title, QEvent::MouseMove, Qt::NoButton, QPointF(50, 40), Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
    // Positions are global: the moved window does not fool the next step.
    sendMouse(&title, QEvent::MouseMove, Qt::NoButton, QPointF(30, 20), Qt::LeftButton);
    // The window has already moved by (30, 20), so local (30, 20) is now start + (60, 40) on the
    // screen. The last step was at start + (50, 40), so this one adds (10, 0). Working with local
    // positions would move the window backwards.
    EXPECT_EQ(window.pos(), start + QPoint(40, 20));
    release(&title, Qt::LeftButton, QPointF(30, 20));
    EXPECT_EQ(releases.size(), 1);
    // A move without a held button must not drag: the release has ended the drag.
    sendMouse(&title, QEvent::MouseMove, Qt::NoButton, QPointF(90, 20), Qt::NoButton);
    EXPECT_EQ(window.pos(), start + QPoint(40, 20));

    // The right button never drags, yet its release is still signalled, which makes the second
    // entry in the spy.
    press(&title, Qt::RightButton, QPointF(20, 20));
    sendMouse(&title, QEvent::MouseMove, Qt::NoButton, QPointF(80, 60), Qt::RightButton);
    release(&title, Qt::RightButton, QPointF(80, 60));
    EXPECT_EQ(window.pos(), start + QPoint(40, 20));
    EXPECT_EQ(releases.size(), 2);
}

TEST(WidgetsTitleView, PaintsTheTitleBlue) {
    QWidget window;
    ZoTitleView title(&window);
    title.resize(50, 20);
    const QImage image = title.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 167, 249));
    // Pixel (49, 19) is the last one of a 50x20 widget, so together with (0, 0) the fill is
    // checked from corner to corner.
    EXPECT_EQ(image.pixelColor(49, 19), QColor(0, 167, 249));
}

// Writes three plain 8x8 images to a temporary directory, because the button loads its images by
// path through its style sheet. The directory lives as long as the fixture, so the files exist
// whenever a button is painted.
class WidgetsPushButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (auto [name, color] : {std::pair<const char *, QColor>{"red", Qt::red},
                                   {"green", Qt::green},
                                   {"blue", Qt::blue}}) {
            QImage image(8, 8, QImage::Format_ARGB32);
            image.fill(color);
            image.save(dir.filePath(QString(name) + ".png"));
        }
    }
    QString path(const char *name) const { return dir.filePath(QString(name) + ".png"); }
    QTemporaryDir dir;
};

// Renders the button without showing it and samples the centre, where the stretched image is seen;
// a 30x30 button is read at (15, 15).
QColor middle(QPushButton &button) {
    return button.grab().toImage().pixelColor(button.width() / 2, button.height() / 2);
}

TEST_F(WidgetsPushButtonTest, SelectionSwitchesTheImageSet) {
    ZoPushButton button;
    button.resize(30, 30);
    // The first three paths are the set for the unselected state, the last three for the selected
    // one. The first of each set is shown at rest, hence red and then green.
    button.setImages(path("red"), path("red"), path("blue"), path("green"), path("green"),
                     path("blue"));
    EXPECT_FALSE(button.isSelected());
    EXPECT_EQ(middle(button), QColor(Qt::red));
    button.setSelected(true);
    EXPECT_TRUE(button.isSelected());
    EXPECT_EQ(middle(button), QColor(Qt::green));
    EXPECT_TRUE(button.styleSheet().startsWith(
        QString("QPushButton{border-image:url(%1);}\n").arg(path("green"))));
    button.setSelected(false);
    EXPECT_EQ(middle(button), QColor(Qt::red));

    // Applied images are not stored: the next state change brings back the set.
    button.applyImages(path("blue"), "", "");
    EXPECT_EQ(middle(button), QColor(Qt::blue));
    // The button is already unselected, yet the call must still apply the stored set again;
    // returning early on an unchanged value would leave it blue.
    button.setSelected(false);
    EXPECT_EQ(middle(button), QColor(Qt::red));

    // With only three paths the selected state uses them too: the green image from the earlier
    // call is gone and the button stays blue when selected.
    button.setImages(path("blue"), "", "");
    button.setSelected(true);
    EXPECT_EQ(middle(button), QColor(Qt::blue));
}

TEST_F(WidgetsPushButtonTest, SelectedWithoutImagesHasAnEmptyNormalRuleOnly) {
    ZoPushButton button;
    button.setSelected(true);
    // The normal rule is written even with an empty path, while the other states get no rule. The
    // text is compared exactly, so a change in order or spacing fails here.
    EXPECT_EQ(button.styleSheet(),
              "QPushButton{border-image:url();}\nQToolTip{background-color:#ffffff;border:1px;"
              "border-color:#888888;color:#222222;}");
}

TEST(WidgetsLineEditFilter, PlaceholderHiddenWhileFocused) {
    QWidget window;
    window.resize(300, 100);
    // Both edits are children on the stack. Declared after the window, they are destroyed first
    // and leave its child list, so the window does not delete them again.
    QLineEdit edit(&window), other(&window);
    edit.setGeometry(10, 10, 200, 30);
    other.setGeometry(10, 50, 200, 30);
    QLineEditFilter filter;
    filter.attach(&edit, "Please input device code");
    EXPECT_EQ(edit.placeholderText(), "Please input device code");
    window.show();
    window.activateWindow();
    // A widget has keyboard focus only in the active window, so without this wait the focus checks
    // below could not succeed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    edit.setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitFor([&] { return edit.hasFocus(); }, 1000));
    EXPECT_EQ(edit.placeholderText(), "");
    other.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return other.hasFocus(); }, 1000));
    // Losing the focus brings back the text given to attach(), so the filter has to remember it
    // while the edit shows none.
    EXPECT_EQ(edit.placeholderText(), "Please input device code");
    EXPECT_FALSE(edit.hasFocus());

    // Events of other widgets pass untouched.
    other.setPlaceholderText("other");
    edit.setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(other.placeholderText(), "other");
}

TEST(WidgetsLineEditFilter, AFocusedEditMayBeDeletedWhileWatched) {
    // Deleting a focused edit sends its focus-out from QWidget's destructor,
    // when the object is no longer a line edit: the filter must not touch it.
    QWidget window;
    window.resize(300, 100);
    // Allocated on the heap so that the test can delete it in the middle, while it has the focus
    // and the filter still watches it.
    auto *edit = new QLineEdit(&window);
    QLineEditFilter filter;
    filter.attach(edit, "code");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitFor([&] { return edit->hasFocus(); }, 1000));
    delete edit;
    QLineEdit next(&window);
    // Attaching another edit shows that the filter is still usable and keeps nothing of the
    // deleted one.
    filter.attach(&next, "next");
    EXPECT_EQ(next.placeholderText(), "next");
}

} // namespace

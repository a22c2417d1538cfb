// The widgets no screen uses yet: slider, turning picture, loading panel,
// scroll label and the test window.
#include "widgets_test_support.h"
#include "zoanimationview.h"
#include "zoloadingmessageview.h"
#include "zomenuview.h"
#include "zoscrolllabel.h"
#include "zoslider.h"
#include "zotestwindow.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTimer>
#include <QWheelEvent>
#include <climits>
#include <gtest/gtest.h>

using namespace widgetstest;

namespace {

// Exercises five independent widgets through direct events, direct slot calls and short timer
// waits. The slider tests share this fixture: the slider is 200 pixels wide with range 0 to 100,
// so two pixels make one value and x = 100 stands for 50. The turning picture is checked by its
// angle and by sampled pixels, and the loading panel by how it places itself over a parent that it
// joins on start. The window member must stay declared before the slider, whose initialiser takes
// its address and which it then owns.
struct SliderFixture {
    QWidget window;
    ZoSlider *slider = new ZoSlider(&window);
    SliderFixture() {
        window.resize(240, 40);
        slider->setGeometry(0, 10, 200, 20);
        slider->setRange(0, 100);
        window.show();
    }
};

TEST(WidgetsSlider, PressFarFromTheValueJumpsElseReachesTheSlider) {
    struct Case {
        int value;
        double x;
        int after; // for a jump; otherwise the slider's own press decides
        bool reachesSlider;
    };
    // The press position gives a value, x * 100 / 200, and only a distance of more than 10 from
    // the current value makes the slider jump there. In the rows that reach the slider, the 0 in
    // the third column is never compared.
    const std::vector<Case> cases = {
        {30, 100, 50, false},   // 50 - 30 > 10: jump, press consumed
        {45, 100, 0, true},     // 5 away: the slider's own press
        {39, 100, 50, false},   // 11 away
        {40, 100, 0, true},     // exactly 10 away
        {0, 199.6, 100, false}, // rounded to 200
    };
    for (const Case &c : cases) {
        SliderFixture f;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
        f.slider->setValue(c.value);
        press(f.slider, Qt::LeftButton, QPointF(c.x, 10));
        if (!c.reachesSlider) {
            EXPECT_EQ(f.slider->value(), c.after) << c.value << " at " << c.x;
        }
        // A jump consumes the press, so the slider must not count as pressed afterwards, while a
        // near press must leave it pressed until the release.
        EXPECT_EQ(f.slider->isPressed(), c.reachesSlider) << c.value << " at " << c.x;
        release(f.slider, Qt::LeftButton, QPointF(c.x, 10));
        EXPECT_FALSE(f.slider->isPressed());
    }
}

TEST(WidgetsSlider, EveryReleaseReportsOnceAndLetsGoOfTheHandle) {
    // Value 50: a press in the middle lands on the handle and drags it; value
    // 10: the same press jumps and never reaches the slider.
    for (int value : {50, 10}) {
        SliderFixture f;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
        f.slider->setValue(value);
        QSignalSpy released(f.slider, &QSlider::sliderReleased);
        press(f.slider, Qt::LeftButton, QPointF(100, 10));
        // QSlider marks itself down only if it gets the press on its handle. After a jump it never
        // did, yet the release below must still report.
        EXPECT_EQ(f.slider->isSliderDown(), value == 50);
        // Move events carry the held button in the buttons state, not as the button that caused
        // the event, hence NoButton first and LeftButton last.
        sendMouse(f.slider, QEvent::MouseMove, Qt::NoButton, QPointF(104, 10), Qt::LeftButton);
        release(f.slider, Qt::LeftButton, QPointF(104, 10));
        EXPECT_FALSE(f.slider->isSliderDown()) << value;
        // When the handle is down, QSlider emits sliderReleased itself on letting go. The count of
        // exactly one rules out a second report on top of that.
        EXPECT_EQ(released.count(), 1) << value;
    }
}

TEST(WidgetsSlider, RatioOfAValue) {
    struct Case {
        int minimum, maximum, value;
        double ratio;
    };
    // The ratio is (value - minimum) / (maximum - minimum), so 0 in -10..10 gives 10 / 20 = 0.5.
    // An empty range gives 0.0 instead of a division by zero. INT_MIN..INT_MAX spans 4294967295,
    // more than an int holds, so the differences can't be taken in int.
    const std::vector<Case> cases = {
        {0, 100, 25, 0.25},
        {-10, 10, 0, 0.5},
        {0, 100, 100, 1.0},
        {50, 50, 50, 0.0},
        {0, 0, 0, 0.0},
        {INT_MIN, INT_MAX, INT_MAX, 1.0},
        {INT_MIN, INT_MAX, INT_MIN, 0.0},
    };
    for (const Case &c : cases) {
        ZoSlider slider;
        // The range has to come first: setValue() clamps to the current range, and a new slider
        // ends at 99, which would cut 100 down.
        slider.setRange(c.minimum, c.maximum);
        slider.setValue(c.value);
        EXPECT_DOUBLE_EQ(slider.ratio(c.value), c.ratio) << c.minimum << ".." << c.maximum;
        EXPECT_DOUBLE_EQ(slider.currentRatio(), c.ratio);
    }
}

TEST(WidgetsSlider, WheelGoesToTheParent) {
    SliderFixture f;
    f.slider->setValue(40);
    // An angle delta of 120 is one notch of a common wheel, enough to move a plain QSlider.
    QWheelEvent wheel(QPointF(100, 10), f.slider->mapToGlobal(QPoint(100, 10)), QPoint(0, 120),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.slider, &wheel);
    // An event left unaccepted is what makes QApplication offer it to the parent. The plain window
    // doesn't take it either, so it comes back still ignored.
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(f.slider->value(), 40);
}

// Left half red, right half blue.
QPixmap halves() {
    // A new pixmap has undefined contents. The two 50-pixel strips cover it completely, so nothing
    // undefined is left to sample.
    QPixmap pixmap(100, 100);
    QPainter painter(&pixmap);
    painter.fillRect(0, 0, 50, 100, Qt::red);
    painter.fillRect(50, 0, 50, 100, Qt::blue);
    return pixmap;
}

TEST(WidgetsAnimationView, EachTickTurnsByTheStepAndStopGoesBack) {
    ZoAnimationView view;
    EXPECT_DOUBLE_EQ(view.step(), 36.0);
    EXPECT_EQ(view.interval(), 100);
    for (int n = 1; n <= 4; ++n) {
        // Calls the tick slot by name, without a timer, so the angles are exact. The call returns
        // false if no such slot is known to the meta-object system, and the ASSERT reports it.
        ASSERT_TRUE(QMetaObject::invokeMethod(&view, "_doAnimation"));
        EXPECT_DOUBLE_EQ(view.angle(), 36.0 * n);
    }
    // Nothing was started here; stop() must reset the angle all the same.
    view.stop();
    EXPECT_DOUBLE_EQ(view.angle(), 0.0);
    EXPECT_FALSE(view.isRunning());
}

TEST(WidgetsAnimationView, TimerTurnsUntilStopped) {
    ZoAnimationView view;
    view.setInterval(5);
    view.setStep(10);
    view.start();
    view.start(); // a second start replaces the timer
    EXPECT_TRUE(view.isRunning());
    EXPECT_EQ(view.findChildren<QTimer *>().size(), 1);
    // Three ticks of 10 degrees reach 30. The test is for at least 30, as more ticks may run
    // before the condition is looked at again.
    EXPECT_TRUE(waitFor([&] { return view.angle() >= 30.0; }, 5000));
    view.stop();
    EXPECT_FALSE(view.isRunning());
    EXPECT_DOUBLE_EQ(view.angle(), 0.0);
    EXPECT_TRUE(view.findChildren<QTimer *>().isEmpty());
}

TEST(WidgetsAnimationView, PaintsThePictureTurned) {
    ZoAnimationView view;
    view.resize(100, 100);
    QImage blank = view.grab().toImage();
    EXPECT_NE(blank.pixelColor(10, 50), QColor(Qt::red)) << "nothing drawn without a picture";
    view.setPixmap(halves());
    // Setting the step doesn't turn anything yet: the picture grabbed next must still be upright.
    view.setStep(90);
    QImage still = view.grab().toImage();
    EXPECT_EQ(still.pixelColor(10, 50), QColor(Qt::red));
    EXPECT_EQ(still.pixelColor(90, 50), QColor(Qt::blue));
    QMetaObject::invokeMethod(&view, "_doAnimation");
    QImage turned = view.grab().toImage(); // a quarter turn clockwise: red on top
    // The left edge point (10, 50) moves to (50, 10). The samples stay 40 pixels away from the
    // seam between the colours, so smoothing there can't affect them.
    EXPECT_EQ(turned.pixelColor(50, 10), QColor(Qt::red));
    EXPECT_EQ(turned.pixelColor(50, 90), QColor(Qt::blue));
}

TEST(WidgetsLoadingMessageView, GeometryOverTheParent) {
    struct Case {
        QRect rect, view, animation, label;
    };
    // The parent's other children span (5, 5) to (120, 120).
    const std::vector<Case> cases = {
        {QRect(10, 20, 300, 200), {10, 20, 300, 200}, {100, 50, 100, 100}, {20, 130, 260, 30}},
        {QRect(0, 0, 100, 60), {0, 0, 100, 60}, {0, -20, 100, 100}, {20, 60, 60, 30}},
        {QRect(), {5, 5, 115, 115}, {7, 7, 100, 100}, {20, 87, 75, 30}},
    };
    for (const Case &c : cases) {
        QWidget parent;
        parent.resize(400, 300);
        QWidget a(&parent), b(&parent);
        a.setGeometry(5, 5, 50, 50);
        b.setGeometry(100, 100, 20, 20);
        ZoLoadingMessageView view;
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        view.start(&parent, c.rect);
        EXPECT_EQ(view.parentWidget(), &parent);
        EXPECT_TRUE(view.isVisible());
        EXPECT_TRUE(view.animationView()->isRunning());
        EXPECT_EQ(view.geometry(), c.view);
        EXPECT_EQ(view.animationView()->geometry(), c.animation);
        EXPECT_EQ(view.label()->geometry(), c.label);
        view.setParent(nullptr);
    }
}

TEST(WidgetsLoadingMessageView, StopAndReleaseHideButKeepTheParent) {
    for (bool byRelease : {false, true}) {
        auto *parent = new QWidget;
        parent->resize(300, 200);
        // Created without a parent; start() hands it to the parent, which from then on deletes it.
        // The QPointer makes that deletion visible.
        QPointer<ZoLoadingMessageView> view = new ZoLoadingMessageView;
        view->setText("wait");
        parent->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parent));
        view->start(parent, QRect(0, 0, 300, 200));
        // A release without a press before it must stop the panel too.
        if (byRelease)
            release(view, Qt::LeftButton, QPointF(10, 10));
        else
            view->stop();
        EXPECT_FALSE(view->isVisible());
        EXPECT_FALSE(view->animationView()->isRunning());
        EXPECT_EQ(view->parentWidget(), parent);
        EXPECT_EQ(view->label()->text(), "wait");
        delete parent; // the parent still owns the stopped view
        EXPECT_TRUE(view.isNull());
    }
}

TEST(WidgetsLoadingMessageView, StartMovesItToAnotherParent) {
    QWidget first, second;
    first.resize(200, 200);
    second.resize(300, 300);
    // After the second start this belongs to the second window and is deleted with it, so the test
    // doesn't delete it.
    ZoLoadingMessageView *view = new ZoLoadingMessageView(&first);
    view->start(&first, QRect(0, 0, 200, 200));
    view->stop();
    view->start(&second, QRect(0, 0, 300, 300));
    EXPECT_EQ(view->parentWidget(), &second);
    EXPECT_TRUE(first.findChildren<ZoLoadingMessageView *>().isEmpty());
}

TEST(WidgetsScrollLabel, BrowserFillsTheArea) {
    ZoScrollLabel label;
    label.setText("line one");
    EXPECT_EQ(label.widget(), label.textBrowser());
    EXPECT_EQ(label.textBrowser()->toPlainText(), "line one");
    label.resize(320, 120);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    // The browser has the full 320 x 120, so no frame or margin takes room from it.
    EXPECT_EQ(label.textBrowser()->geometry(), QRect(0, 0, 320, 120));
}

TEST(WidgetsTestWindow, MenuPanelFillsTheWindow) {
    ZoTestWindow window;
    EXPECT_TRUE(window.hasMouseTracking());
    ASSERT_NE(window.menuView(), nullptr);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.menuView()->geometry(), QRect(0, 0, 400, 300));
    window.resize(250, 120);
    EXPECT_TRUE(
        waitFor([&] { return window.menuView()->geometry() == QRect(0, 0, 250, 120); }, 2000));
    // Setting up again must not leave a second panel behind, and the one panel must fit the
    // current size without a further resize.
    window.setupUi();
    EXPECT_EQ(window.findChildren<ZoMenuView *>().size(), 1);
    EXPECT_EQ(window.menuView()->geometry(), QRect(0, 0, 250, 120));
}

} // namespace

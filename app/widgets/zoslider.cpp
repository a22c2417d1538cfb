/*
 * Styles a horizontal slider and changes how it takes the mouse. The slider filters its own
 * events, so eventFilter() sees a press first: far from the current value it sets the value there,
 * near it the normal press and drag follow. The wheel is left to the parent.
 */
#include "zoslider.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QtMath>

ZoSlider::ZoSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
    setStyleSheet(
        "QSlider{background:transparent;border:none;}"
        "QSlider::add-page:horizontal{height:2px;border-radius:1px;"
        "background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #888888,stop:1 #888888);}"
        "QSlider::sub-page:horizontal{height:2px;border-radius:1px;"
        "background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #f18d02,stop:1 #f18d02);}"
        "QSlider::groove:horizontal{background:transparent;height:3px;}"
        "QSlider::handle:horizontal{width:11px;margin-top:-5px;margin-bottom:-3px;"
        "border-radius:2px;background-image:url(:resource/slider_normal.png);}"
        "QSlider::handle:horizontal:hover{background-image:url(:resource/slider_pressed.png);}");
    installEventFilter(this);
}

double ZoSlider::ratio(int value) const {
    // Converted before subtracting, so a range wider than an int doesn't overflow. A value outside
    // the limits gives a ratio outside 0 to 1.
    const double range = double(maximum()) - double(minimum());
    if (range == 0.0)
        return 0.0;
    return (double(value) - double(minimum())) / range;
}

bool ZoSlider::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this && event->type() == QEvent::MouseButtonPress && width() > 0) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const qint64 x = qRound(mouse->localPos().x());
        const qint64 range = qint64(maximum()) - qint64(minimum());
        // With limits 0 and 1000 and a width of 200, a press at x 50 gives 50 * 1000 / 200 = 250.
        // From value 100 it jumps; from 245 the difference of 5 is left to the normal handler. The
        // 10 counts value steps, not pixels.
        const qint64 target = x * range / width() + minimum();
        if (qAbs(target - value()) > 10) {
            setValue(int(qBound<qint64>(minimum(), target, maximum())));
            // Consuming the press keeps it from mousePressEvent(), so a jump neither starts a drag
            // nor sets _pressed.
            return true;
        }
    }
    return QSlider::eventFilter(watched, event);
}

void ZoSlider::mousePressEvent(QMouseEvent *event) {
    _pressed = true;
    QSlider::mousePressEvent(event);
}

void ZoSlider::mouseMoveEvent(QMouseEvent *event) {
    QSlider::mouseMoveEvent(event);
}

void ZoSlider::mouseReleaseEvent(QMouseEvent *event) {
    _pressed = false;
    // The slider's own handler lets go of a dragged handle and then reports
    // the release itself; every other release is reported here.
    const bool wasDown = isSliderDown();
    QSlider::mouseReleaseEvent(event);
    if (!wasDown)
        emit sliderReleased();
}

void ZoSlider::wheelEvent(QWheelEvent *event) {
    event->ignore();
}

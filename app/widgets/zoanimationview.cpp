/*
 * A timer adds the step to the angle and asks for a repaint, and paintEvent() draws the picture
 * turned by that angle; stop() puts the angle back to 0.
 */
#include "zoanimationview.h"

#include <QPainter>
#include <QTimer>
#include <QTransform>

ZoAnimationView::ZoAnimationView(QWidget *parent) : QWidget(parent) {}

void ZoAnimationView::setPixmap(const QPixmap &pixmap) {
    _pixmap = pixmap;
    update();
}

void ZoAnimationView::start() {
    // Starting again replaces the timer, so two never run together; a changed interval takes
    // effect only here.
    delete _timer;
    _timer = new QTimer(this);
    _timer->setInterval(_interval);
    connect(_timer, &QTimer::timeout, this, &ZoAnimationView::_doAnimation);
    _timer->start();
}

void ZoAnimationView::stop() {
    if (_timer) {
        _timer->stop();
        delete _timer;
        _timer = nullptr;
    }
    _angle = 0.0;
    update();
}

void ZoAnimationView::_doAnimation() {
    _angle += _step;
    update();
}

void ZoAnimationView::paintEvent(QPaintEvent *) {
    if (_pixmap.isNull())
        return;
    // A 100 x 100 picture turned by 36 degrees is about 140 wide, so the source begins about 20
    // in.
    const QPixmap rotated =
        _pixmap.transformed(QTransform().rotate(_angle), Qt::SmoothTransformation);
    const int w = _pixmap.width();
    const int h = _pixmap.height();
    // The turned picture is larger; its middle keeps the picture's size.
    const QRect source((rotated.width() - w) / 2, (rotated.height() - h) / 2, w, h);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), rotated, source);
    qDebug("pixmap = (%d, %d)", rotated.width(), rotated.height());
}

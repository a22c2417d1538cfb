/*
 * Watches one widget through an event filter and counts releases: a first left release starts a
 * timer, a second before it fires makes a double click, and the timeout makes a plain click.
 * reset() stops the timer and zeroes the count and position, so the next gesture begins afresh.
 * Presses pass through to the widget, while counted releases inside it are consumed.
 */
#include "zoclicker.h"

#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

ZoClicker::ZoClicker(QObject *parent) : QObject(parent), _timer(new QTimer(this)) {
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &ZoClicker::_invokerClickTimer);
}

ZoClicker::~ZoClicker() {
    _timer->stop();
    clearWidget();
}

void ZoClicker::setWidget(QWidget *widget) {
    clearWidget();
    _widget = widget;
    if (widget)
        widget->installEventFilter(this);
}

void ZoClicker::clearWidget() {
    if (_widget)
        _widget->removeEventFilter(this);
    _widget = nullptr;
}

bool ZoClicker::_inGeometry(int x, int y) {
    if (!_widget)
        return false;
    return x >= 0 && x <= _widget->width() && y >= 0 && y <= _widget->height();
}

void ZoClicker::reset() {
    _timer->stop();
    _releaseCount = 0;
    _position = QPointF(0, 0);
}

// The state is reset before each signal: a receiver may delete the clicker.
void ZoClicker::_invokerClickTimer() {
    reset();
    emit click();
}

bool ZoClicker::eventFilter(QObject *watched, QEvent *event) {
    if (!_widget || watched != _widget)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        _pressed = true;
        return false;
    }
    // Qt sends MouseButtonDblClick in place of the second press, so the second release is accepted
    // because _pressed is still set from the first.
    if (event->type() != QEvent::MouseButtonRelease || !_pressed)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    ++_releaseCount;
    _position = mouse->localPos();
    // Kept as locals because reset() zeroes _position before rightClick is emitted.
    const int x = static_cast<int>(_position.x());
    const int y = static_cast<int>(_position.y());
    if (!_inGeometry(x, y)) {
        reset();
        return false;
    }
    switch (mouse->button()) {
    case Qt::RightButton:
        reset();
        emit rightClick(x, y);
        return true;
    case Qt::LeftButton:
        if (_releaseCount != 2) {
            _timer->start(clickDelay);
        } else {
            reset();
            emit doubleClick();
        }
        return true;
    default:
        return true;
    }
}

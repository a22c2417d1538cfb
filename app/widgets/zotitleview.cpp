/*
 * Paints a flat bar and drags its window: a left press stores the global cursor position, each
 * move shifts the window by the distance since the last one, and a release ends the drag.
 */
#include "zotitleview.h"

#include <QMouseEvent>
#include <QPainter>

ZoTitleView::ZoTitleView(QWidget *window) : QWidget(window), _window(window) {}

void ZoTitleView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::transparent);
    painter.fillRect(rect(), QColor(0, 167, 249, 255));
}

void ZoTitleView::mousePressEvent(QMouseEvent *event) {
    // The move handler's base leaves the press ignored, so the window under
    // the bar sees it as well.
    QWidget::mouseMoveEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    _pressed = true;
    const QPoint global = event->globalPos();
    _lastX = global.x();
    _lastY = global.y();
}

void ZoTitleView::mouseMoveEvent(QMouseEvent *event) {
    if (!_pressed || !_window)
        return;
    // Global positions are used because the bar moves along with the window. From (500, 300) to
    // (510, 305) the window shifts by (10, 5).
    const QPoint global = event->globalPos();
    const QPoint delta(global.x() - _lastX, global.y() - _lastY);
    _lastX = global.x();
    _lastY = global.y();
    _window->move(_window->pos() + delta);
}

void ZoTitleView::mouseReleaseEvent(QMouseEvent *event) {
    _pressed = false;
    QWidget::mouseReleaseEvent(event);
    emit mouseRelease();
}

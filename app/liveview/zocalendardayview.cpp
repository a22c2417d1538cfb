/*
 * Paints one day number with an optional disc, ring and dot, and turns a mouse release inside the
 * widget into click(). The setters just store a value and request a repaint, so they can be called
 * in any order. Painting then combines date, state, record flag and enabled flag in one pass.
 */
#include "zocalendardayview.h"

#include "zowidgetutils.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
const QColor kAccent(25, 164, 255);
}

ZoCalendarDayView::ZoCalendarDayView(QWidget *parent)
    : QWidget(parent), _font(ZoWidgetUtils::font(14)) {}

void ZoCalendarDayView::setDate(const QDate &date) {
    _date = date;
    update();
}

void ZoCalendarDayView::setDate(int year, int month, int day) {
    setDate(QDate(year, month, day));
}

void ZoCalendarDayView::setState(int state) {
    _state = state;
    update();
}

void ZoCalendarDayView::setHasRecord(bool hasRecord) {
    _hasRecord = hasRecord;
    update();
}

void ZoCalendarDayView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
}

void ZoCalendarDayView::paintEvent(QPaintEvent *) {
    const int w = width(), h = height();
    QPainter painter(this);
    // The square keeps at least 3 pixels free on each side of the tighter axis. A 35 by 30 cell
    // gives s = 24, x = 5 and y = 3.
    const int s = std::min(w, h) - 6;
    const int x = (w - s) / 2, y = (h - s) / 2;
    if (_state == StateSelected) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kAccent);
        // Radii of half the side turn the rounded square into a disc.
        painter.drawRoundedRect(QRect(x, y, s, s), s / 2, s / 2);
    } else if (_state == StateToday) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(kAccent);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRect(x, y, s, s));
    }
    if (_hasRecord) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kAccent);
        painter.drawRoundedRect(QRect(w - 4, 4, 4, 4), 2, 2);
    }
    // Works on a copy, so the heavier weight for today does not stick to _font for later paints.
    QFont font = _font;
    QColor color(0, 0, 0);
    // Disabled is tested first, so a greyed day keeps its grey number even when it is also
    // selected or today.
    if (!isEnabled()) {
        color = QColor(96, 96, 96);
    } else if (_state == StateSelected) {
        color = QColor(255, 255, 255);
    } else if (_state == StateToday) {
        font.setWeight(75);
    }
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(QPoint(0, 0), QPoint(w - 1, h - 1)), Qt::AlignCenter,
                     QString("%1").arg(_date.day()));
}

void ZoCalendarDayView::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
}

void ZoCalendarDayView::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed even after the pointer has left it, so
    // the bounds test lets a user drag off to cancel.
    const QPointF p = event->localPos();
    if (p.x() >= 0 && p.x() <= width() && p.y() >= 0 && p.y() <= height())
        emit click();
}

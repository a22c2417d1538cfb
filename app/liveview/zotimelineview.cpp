/*
 * Draws a draggable ruler of time around one value, which stays at the centre line while ticks,
 * labels and marks shift beneath it. The setters store state and ask for a repaint; paintEvent
 * derives the positions from that state and the widget's size. A drag goes through setValue, so it
 * obeys the same bounds as a call from code, and valueChangeEnded is emitted on release only.
 */
#include "zotimelineview.h"

#include "zowidgetutils.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

ZoTimeLineView::ZoTimeLineView(QWidget *parent) : QWidget(parent) {}

void ZoTimeLineView::setValue(int value) {
    // A bound of zero or below counts as unset. The maximum is applied last, so it wins if the two
    // cross.
    if (_minimum > 0 && value < _minimum)
        value = _minimum;
    if (_maximum > 0 && value > _maximum)
        value = _maximum;
    _value = value;
    update();
}

void ZoTimeLineView::setMinimum(int minimum) {
    // The current value is not clamped again here; a new bound takes hold at the next setValue.
    _minimum = minimum;
    update();
}

void ZoTimeLineView::setMaximum(int maximum) {
    _maximum = maximum;
    update();
}

void ZoTimeLineView::setSecondsPerTick(int seconds) {
    _secondsPerTick = std::max(1, seconds);
    update();
}

void ZoTimeLineView::setTicksPerLabel(int ticks) {
    _ticksPerLabel = std::max(1, ticks);
    update();
}

void ZoTimeLineView::setPixelsPerTick(int pixels) {
    _pixelsPerTick = std::max(1, pixels);
    update();
}

void ZoTimeLineView::setMarks(const QVector<ZoTimeLineMark> &marks) {
    _marks = marks;
    std::sort(_marks.begin(), _marks.end());
    update();
}

int ZoTimeLineView::secondsToPixels(int seconds) const {
    // Seconds since 1970 times pixels would overflow int, hence the 64-bit product. At 15 pixels
    // per 12 seconds, 60 seconds give 75 pixels; fractions are cut toward zero.
    return int(qint64(seconds) * _pixelsPerTick / _secondsPerTick);
}

int ZoTimeLineView::pixelsToSeconds(int pixels) const {
    return int(qint64(pixels) * _secondsPerTick / _pixelsPerTick);
}

QString ZoTimeLineView::labelText(int time) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(time);
    const QTime t = local.time();
    if (t.hour() == 0 && t.minute() == 0)
        return local.toString("MM/dd HH:mm");
    return t.toString("HH:mm");
}

qint64 ZoTimeLineView::labelBoundary(int value, qint64 span) {
    // The offset in force at the value shown, not one fixed offset: labels
    // then follow daylight saving and zones whose offset changed since 1970.
    const qint64 offset = QDateTime::fromSecsSinceEpoch(value).offsetFromUtc();
    const qint64 lv = qint64(value) + offset;
    span = std::max<qint64>(1, span);
    // Rounds in local time, then shifts back: value 1000 at offset 3600 with span 60 gives 4600,
    // cut to 4560, returned as 960.
    return (lv / span) * span - offset;
}

void ZoTimeLineView::paintEvent(QPaintEvent *) {
    // 64-bit throughout: a value far from the marks times pixels per tick
    // leaves the int range.
    const qint64 w = width(), h = height();
    const qint64 V = _value, P = _pixelsPerTick, K = _ticksPerLabel, S = _secondsPerTick;
    QPainter painter(this);

    painter.fillRect(QRect(QPoint(0, 0), QPoint(int(w - 2), int(h - 2))), QColor(53, 35, 45, 255));

    painter.setPen(QColor(171, 171, 171, 180));
    painter.setFont(ZoWidgetUtils::font(9));
    const qint64 t0 = labelBoundary(_value, K * S);
    // Pixel of the label boundary: with width 400, value 1000, t0 960 and 15 pixels per 12 seconds
    // it is 200 - 50 = 150.
    const qint64 x0 = w / 2 - ((V - t0) * P) / S;
    auto drawTick = [&](qint64 i, qint64 x, qint64 t) {
        const int xi = int(x);
        // t0 is a label boundary, so each K-th step from it is one too and gets the long tick with
        // text.
        if (i % K != 0) {
            painter.drawLine(xi, int((h - 15) / 2), xi, int((h + 15) / 2));
            return;
        }
        painter.drawLine(xi, int((h - 25) / 2), xi, int((h + 25) / 2));
        const int top = int((h + 25) / 2 - 5);
        painter.drawText(QRect(xi, top, 200, int(h) + 100), Qt::AlignLeft | Qt::AlignTop,
                         labelText(int(t)));
    };
    if (x0 >= 0) {
        for (qint64 i = 0;; ++i) {
            const qint64 x = x0 - i * P, t = t0 - i * S;
            if (x < 0)
                break;
            if (t >= _minimum)
                drawTick(i, x, t);
        }
    }
    // Starts at 1 because t0 itself belongs to the loop above.
    for (qint64 i = 1;; ++i) {
        const qint64 x = x0 + i * P, t = t0 + i * S;
        if (x >= w)
            break;
        if (t <= _maximum)
            drawTick(i, x, t);
    }

    if (!_marks.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 167, 249, 150));
        const qint64 half = w / 2;
        const qint64 reach = (half * S) / P;
        const qint64 left = V - reach, right = V + reach;
        for (const ZoTimeLineMark &m : _marks) {
            const qint64 s = m.start, e = qint64(m.start) + m.length;
            if (e < left || s > right)
                continue;
            const qint64 x1 =
                std::max<qint64>(0, ((std::max<qint64>(s, _minimum) - V) * P) / S + half);
            // QRect's corner points are inclusive, hence the - 1: at 15 pixels per 12 seconds, a
            // 60 second mark starting at pixel 200 fills 200 to 274.
            const qint64 x2 = std::min(((e - V) * P) / S + half, w) - 1;
            painter.drawRect(QRect(QPoint(int(x1), 0), QPoint(int(x2), int(h - 2))));
        }
    }

    painter.setPen(QColor(255, 255, 255, 255));
    painter.drawLine(int(w / 2), 0, int(w / 2), int(h));
}

void ZoTimeLineView::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
    _pressed = true;
    _pressValue = _value;
    _pressX = qRound(event->screenPos().x());
    _pressY = qRound(event->screenPos().y());
}

void ZoTimeLineView::mouseMoveEvent(QMouseEvent *event) {
    QWidget::mouseMoveEvent(event);
    if (!_pressed)
        return;
    const qint64 x = qRound(event->screenPos().x());
    // Measured from the press, not the last move, so rounding does not add up. Dragging right goes
    // back in time: 30 pixels subtract 24 seconds.
    const qint64 d = ((x - _pressX) * _secondsPerTick) / _pixelsPerTick;
    setValue(int(std::clamp<qint64>(qint64(_pressValue) - d, INT32_MIN, INT32_MAX)));
}

void ZoTimeLineView::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    _pressed = false;
    // A plain click emits this too, with the value unchanged.
    emit valueChangeEnded(_value);
}

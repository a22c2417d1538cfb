/*
 * Shows one month in a fixed grid of day cells and keeps three pieces of state: the shown date,
 * the selected date and the recording marks. Any change to one of them goes through fill(), which
 * rewrites all cells from that state. A cell click comes back through sender(), updates the
 * selection, refills the grid and is then announced with clickCalendar(). The background is
 * painted here, while labels, buttons and cells are child widgets on top of it.
 */
#include "zocalendarview.h"

#include "zocalendardayview.h"
#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

ZoCalendarView::ZoCalendarView(QWidget *parent)
    : QWidget(parent), _prevButton(new QPushButton(this)), _nextButton(new QPushButton(this)),
      _monthLabel(new QLabel(this)) {
    ZoWidgetUtils::setLabelColor(_monthLabel, 0xFFFFFF);
    _monthLabel->setAlignment(Qt::AlignCenter);
    ZoWidgetUtils::setButtonImages(_prevButton, ":/resources/calendar_prev.png",
                                   ":/resources/calendar_prev_pressed.png", QString());
    ZoWidgetUtils::setButtonImages(_nextButton, ":/resources/calendar_next.png",
                                   ":/resources/calendar_next_pressed.png", QString());
    // Sunday comes first because fill() places days in columns on that assumption.
    static const char *const days[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    QFont weekFont = ZoWidgetUtils::font(14);
    weekFont.setPointSize(10);
    for (int i = 0; i < 7; ++i) {
        _weekLabels[i] = new QLabel(ZoLanguage::translate(days[i]), this);
        _weekLabels[i]->setAlignment(Qt::AlignCenter);
        _weekLabels[i]->setFont(weekFont);
    }
    QFont cellFont = weekFont;
    cellFont.setPointSize(12);
    for (int i = 0; i < cellCount; ++i) {
        _cells[i] = new ZoCalendarDayView(this);
        _cells[i]->setFont(cellFont);
        connect(_cells[i], &ZoCalendarDayView::click, this,
                &ZoCalendarView::_onClickCalendarDayView);
    }
    connect(_prevButton, &QPushButton::clicked, this, &ZoCalendarView::_onClickPrevButton);
    connect(_nextButton, &QPushButton::clicked, this, &ZoCalendarView::_onClickNextButton);
    // Has to come last: it calls fill(), which writes to the month label and every cell created
    // above.
    setDate(QDate::currentDate());
}

void ZoCalendarView::setDate(const QDate &date) {
    _date = date;
    fill();
    const QDate today = QDate::currentDate();
    if (_date.year() >= today.year() && _date.month() >= today.month()) {
        _nextButton->setEnabled(false);
        // With no step left to take, the pressed picture serves as the disabled look.
        ZoWidgetUtils::setButtonImages(_nextButton, ":/resources/calendar_next_pressed.png",
                                       QString(), QString());
    } else {
        _nextButton->setEnabled(true);
        ZoWidgetUtils::setButtonImages(_nextButton, ":/resources/calendar_next.png",
                                       ":/resources/calendar_next_pressed.png", QString());
    }
}

void ZoCalendarView::setSelectedDate(const QDate &date) {
    _selectedDate = date;
    fill();
}

void ZoCalendarView::setMarks(const QVector<ZoTimeLineMark> &marks) {
    _marks = marks;
    fill();
}

void ZoCalendarView::_onClickPrevButton(bool) {
    // Stepping from day 1 avoids the clamping addMonths() does for days a shorter month lacks. It
    // also carries the year, so going back from January gives December of the year before.
    setDate(QDate(_date.year(), _date.month(), 1).addMonths(-1));
}

void ZoCalendarView::_onClickNextButton(bool) {
    setDate(QDate(_date.year(), _date.month(), 1).addMonths(1));
}

void ZoCalendarView::_onClickCalendarDayView() {
    // sender() is set only while a signal is being delivered, so calling this slot directly does
    // nothing.
    auto *cell = qobject_cast<ZoCalendarDayView *>(sender());
    if (!cell)
        return;
    _selectedDate = cell->date();
    // The grid is refilled before the signal, so a receiver already finds the new selection in
    // place.
    fill();
    emit clickCalendar(_selectedDate);
}

bool ZoCalendarView::hasRecord(const QDate &date) const {
    if (_marks.isEmpty())
        return false;
    // Day limits are taken in local time and both ends are inclusive. A mark that starts at
    // 23:50:00 with length 1200 ends at 00:10:00, so both days count as having a recording.
    const qint64 dayStart = QDateTime(date, QTime(0, 0, 0)).toSecsSinceEpoch();
    const qint64 dayEnd = QDateTime(date, QTime(23, 59, 59)).toSecsSinceEpoch();
    for (const ZoTimeLineMark &m : _marks)
        if (m.start <= dayEnd && dayStart <= qint64(m.start) + m.length)
            return true;
    return false;
}

// Selection shows only on a day with recordings. A selected day without any falls through to the
// today ring or the plain look.
void ZoCalendarView::fillCell(ZoCalendarDayView *cell, const QDate &date, bool enabled) {
    cell->setDate(date);
    cell->setEnabled(enabled);
    const bool record = hasRecord(date);
    cell->setHasRecord(record);
    if (date == _selectedDate && record)
        cell->setState(ZoCalendarDayView::StateSelected);
    else if (date == QDate::currentDate())
        cell->setState(ZoCalendarDayView::StateToday);
    else
        cell->setState(ZoCalendarDayView::StatePlain);
}

void ZoCalendarView::fill() {
    // An invalid date leaves the grid showing what it had before.
    if (!_date.isValid())
        return;
    _monthLabel->setText(_date.toString("yyyy-MM"));
    const QDate first(_date.year(), _date.month(), 1);
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, and the first column is Sunday. A 31-day
    // month starting on Wednesday has f = 3, so cells 3 to 33 are enabled and cell 0 is the Sunday
    // before. A month starting on Sunday has f = 7 and leaves the whole first row to the previous
    // month.
    const int f = first.dayOfWeek();
    const int n = first.daysInMonth();
    for (int i = 0; i < cellCount; ++i) {
        // Cell f holds day 1; cells before and after hold the neighbouring
        // months' days, disabled.
        fillCell(_cells[i], first.addDays(i - f), i >= f && i < f + n);
    }
}

void ZoCalendarView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int w = width();
    _prevButton->setGeometry(15, 12, 9, 15);
    _nextButton->setGeometry(w - 24, 12, 9, 15);
    _monthLabel->setGeometry(30, 10, w - 60, 20);
    // Integer division drops the remainder: a width of 250 gives 35-pixel columns and leaves 5
    // pixels free at the right. The sixth row ends at 70 + 180 = 250.
    const int c = w / 7;
    for (int i = 0; i < 7; ++i)
        _weekLabels[i]->setGeometry(i * c, 40, c, 30);
    for (int r = 0; r < 6; ++r)
        for (int i = 0; i < 7; ++i)
            _cells[r * 7 + i]->setGeometry(i * c, 70 + 30 * r, c, 30);
}

void ZoCalendarView::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    const int w = width(), h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const QColor outline(228, 228, 228);

    QPainterPath header;
    header.moveTo(10, 0);
    // Qt measures arc angles in degrees, counter-clockwise from three o'clock, so this quarter
    // runs from the top to the left edge with a radius of 10.
    header.arcTo(QRectF(0, 0, 20, 20), 90, 90);
    header.lineTo(0, 40);
    header.lineTo(w, 40);
    header.lineTo(w, 10);
    header.arcTo(QRectF(w - 20, 0, 20, 20), 0, 90);
    header.lineTo(10, 0);
    painter.fillPath(header, QColor(25, 164, 255));
    painter.strokePath(header, QPen(outline));

    QPainterPath body;
    // This path is left open along y = 40. Filling closes it implicitly, but stroking does not, so
    // the outline adds no second line under the header.
    body.moveTo(0, 40);
    body.lineTo(0, h - 10);
    body.arcTo(QRectF(0, h - 20, 20, 20), 180, 90);
    body.lineTo(w - 10, h);
    body.arcTo(QRectF(w - 20, h - 20, 20, 20), 270, 90);
    body.lineTo(w, 40);
    painter.fillPath(body, QColor(255, 255, 255));
    painter.strokePath(body, QPen(outline));
}

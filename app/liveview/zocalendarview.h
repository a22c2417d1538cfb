/*
 * Declares the month grid, which holds a shown date, a separately selected date and the recording
 * marks, and redraws its cells whenever one of them is set.
 */
#ifndef ZOCALENDARVIEW_H
#define ZOCALENDARVIEW_H

#include "zotimelinemark.h"

#include <QDate>
#include <QVector>
#include <QWidget>

class QLabel;
class QPushButton;
class ZoCalendarDayView;

// A month as 6 rows of 7 days from Sunday, with the days that hold
// recordings dotted; steps between months but never past the current one.
class ZoCalendarView : public QWidget {
    Q_OBJECT
public:
    // Six rows are enough: day 1 sits at cell 7 at the latest, so a 31-day month ends at cell 37.
    static constexpr int cellCount = 42;

    explicit ZoCalendarView(QWidget *parent = nullptr);

    QDate date() const { return _date; }
    void setDate(const QDate &date);
    // Invalid until a day is clicked or set.
    QDate selectedDate() const { return _selectedDate; }
    // Does not switch the month, so a date outside the visible grid shows no highlight.
    void setSelectedDate(const QDate &date);
    const QVector<ZoTimeLineMark> &marks() const { return _marks; }
    void setMarks(const QVector<ZoTimeLineMark> &marks);

    // Cells run row by row from the top left. The index is not checked and must lie from 0 to
    // cellCount - 1.
    ZoCalendarDayView *cell(int index) const { return _cells[index]; }
    QPushButton *prevButton() const { return _prevButton; }
    QPushButton *nextButton() const { return _nextButton; }
    QLabel *monthLabel() const { return _monthLabel; }
    QLabel *weekLabel(int index) const { return _weekLabels[index]; }

signals:
    void clickCalendar(QDate date);

private slots:
    void _onClickPrevButton(bool clicked);
    void _onClickNextButton(bool clicked);
    void _onClickCalendarDayView();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Must run after any change to _date, _selectedDate or _marks, because cells hold copies of
    // what they show.
    void fill();
    void fillCell(ZoCalendarDayView *cell, const QDate &date, bool enabled);
    bool hasRecord(const QDate &date) const;

    QPushButton *_prevButton;
    QPushButton *_nextButton;
    QLabel *_monthLabel;
    QLabel *_weekLabels[7];
    ZoCalendarDayView *_cells[cellCount];
    // The grid uses just its year and month.
    QDate _date;
    QDate _selectedDate;
    QVector<ZoTimeLineMark> _marks;
};

#endif

// The month calendar of the SD-card page and its dialog. TZ is Asia/Shanghai.
#include "liveview_test_support.h"
#include "zocalendardayview.h"
#include "zocalendardialog.h"
#include "zocalendarview.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace liveviewtest;

namespace {

// Days of the neighbouring months have cells as well, but disabled ones, so a date is found only
// while its own month is shown. Gives -1 otherwise, which must not reach cell().
int cellOf(const ZoCalendarView &view, const QDate &date) {
    for (int i = 0; i < ZoCalendarView::cellCount; ++i)
        if (view.cell(i)->date() == date && view.cell(i)->isEnabled())
            return i;
    return -1;
}

void clickCell(ZoCalendarView &view, int index) {
    click(view.cell(index), QPointF(10, 10));
}

TEST(CalendarView, FillsSixWeeksFromSundayAroundTheMonth) {
    struct Case {
        QDate month;
        int firstCell; // day 1's weekday, 1 Monday .. 7 Sunday
        int days;
    } cases[] = {
        {QDate(2026, 6, 1), 1, 30},  // begins on a Monday: one day of May
        {QDate(2026, 2, 1), 7, 28},  // begins on a Sunday: the whole first row is January
        {QDate(2024, 2, 1), 4, 29},  // a leap February
        {QDate(2025, 12, 1), 1, 31}, // the next month is in the next year
    };
    for (const Case &c : cases) {
        ZoCalendarView view;
        view.resize(250, 260);
        // Day 11 is passed rather than day 1, so the grid has to find the start of the month by
        // itself.
        view.setDate(c.month.addDays(10));
        // Checks the table against Qt's calendar first, so a wrong row fails here and not as a
        // grid error.
        ASSERT_EQ(c.month.dayOfWeek(), c.firstCell);
        EXPECT_EQ(view.monthLabel()->text(), c.month.toString("yyyy-MM"));
        const int f = c.firstCell, n = c.days;
        for (int i = 0; i < ZoCalendarView::cellCount; ++i) {
            const ZoCalendarDayView *cell = view.cell(i);
            // Day 1 sits in cell f, so cell i lies i - f days from it. For June 2026, f is 1: cell
            // 0 is May 31 and cell 30 is June 30. For February 2026, f is 7: cell 0 is January 25
            // and cell 7 is February 1.
            EXPECT_EQ(cell->date(), c.month.addDays(i - f)) << c.month << " cell " << i;
            EXPECT_EQ(cell->isEnabled(), i >= f && i < f + n) << c.month << " cell " << i;
        }
        EXPECT_EQ(view.cell(f + n - 1)->date().day(), n);
        EXPECT_EQ(view.cell(f + n)->date().day(), 1);
    }
}

TEST(CalendarView, AMarkAcrossMidnightDotsBothDays) {
    ZoCalendarView view;
    view.setDate(QDate(2026, 3, 1));
    // Thirty seconds before midnight with a length of 60 s, the recording ends at 00:00:30 on the
    // 11th. The loop from 8 to 12 also covers the unmarked days on both sides.
    const int start = secs(QDateTime(QDate(2026, 3, 10), QTime(23, 59, 30)));
    view.setMarks({{start, 60}});
    for (int day = 8; day <= 12; ++day) {
        const int i = cellOf(view, QDate(2026, 3, day));
        ASSERT_GE(i, 0);
        EXPECT_EQ(view.cell(i)->hasRecord(), day == 10 || day == 11) << day;
    }
    // An empty list has to take away dots set earlier, not just add none.
    view.setMarks({});
    EXPECT_FALSE(view.cell(cellOf(view, QDate(2026, 3, 10)))->hasRecord());
}

TEST(CalendarView, TodayKeepsItsRingAndARecordedDayTakesTheDisc) {
    ZoCalendarView view;
    view.resize(250, 260);
    view.show();
    const QDate today = QDate::currentDate();
    // Another day of the current month that can never be today: the 1st, or the 2nd when today is
    // the 1st. Staying in the month keeps its cell enabled.
    const QDate other = QDate(today.year(), today.month(), today.day() == 1 ? 2 : 1);
    view.setMarks({{secs(QDateTime(other, QTime(12, 0))), 60}});
    QSignalSpy clicked(&view, &ZoCalendarView::clickCalendar);

    const int t = cellOf(view, today);
    ASSERT_GE(t, 0);
    EXPECT_EQ(view.cell(t)->state(), ZoCalendarDayView::StateToday);
    clickCell(view, t);
    EXPECT_EQ(view.selectedDate(), today);
    // Selecting today changes selectedDate but not the state, so the selection has to be read from
    // the view and not from the cell's look.
    EXPECT_EQ(view.cell(t)->state(), ZoCalendarDayView::StateToday);

    const int o = cellOf(view, other);
    ASSERT_GE(o, 0);
    // A recording alone leaves the state plain; the dot is a separate flag, and it survives the
    // selection below.
    EXPECT_EQ(view.cell(o)->state(), ZoCalendarDayView::StatePlain);
    clickCell(view, o);
    EXPECT_EQ(view.cell(o)->state(), ZoCalendarDayView::StateSelected);
    EXPECT_TRUE(view.cell(o)->hasRecord());
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked.at(0).at(0).toDate(), today);
    EXPECT_EQ(clicked.at(1).at(0).toDate(), other);

    // A release outside the cell is no click; a disabled cell gets none.
    const int before = clicked.count();
    press(view.cell(o), QPointF(5, 5));
    release(view.cell(o), QPointF(-3, 5));
    EXPECT_EQ(clicked.count(), before);
}

TEST(CalendarView, PaintsRingDiscAndDot) {
    // The cell is painted without a calendar around it, so state and dot are set by hand and the
    // pixel positions depend on this size alone.
    ZoCalendarDayView cell;
    cell.resize(35, 30);
    cell.setDate(2026, 3, 9);
    const QColor accent(25, 164, 255);
    // Today: a ring, its inside not filled.
    cell.setState(ZoCalendarDayView::StateToday);
    QImage img = render(&cell);
    // The antialiased ring's top edge, half covering its row.
    const QColor ring(img.pixel(17, 3));
    // The accent's blue exceeds its red by 230, so half coverage over a neutral background leaves
    // about 115. The limit of 40 allows for differences in antialiasing.
    EXPECT_GT(ring.blue() - ring.red(), 40) << ring;
    // The same pixel is read for both states: left of the number, inside the circle. It tells a
    // ring from a filled disc.
    EXPECT_FALSE(near(img.pixel(8, 15), accent, 60));
    // Selected with recordings: a disc, and the dot at the top right.
    cell.setState(ZoCalendarDayView::StateSelected);
    cell.setHasRecord(true);
    img = render(&cell);
    EXPECT_TRUE(near(img.pixel(8, 15), accent, 10)) << QColor(img.pixel(8, 15));
    EXPECT_TRUE(near(img.pixel(32, 6), accent, 60)) << QColor(img.pixel(32, 6));
}

TEST(CalendarView, MonthStepsStopAtTheCurrentMonth) {
    ZoCalendarView view;
    const QDate today = QDate::currentDate();
    EXPECT_EQ(view.date(), today);
    EXPECT_FALSE(view.nextButton()->isEnabled());
    view.prevButton()->click();
    // A month step lands on day 1, whatever day was set before.
    EXPECT_EQ(view.date(), QDate(today.year(), today.month(), 1).addMonths(-1));
    EXPECT_TRUE(view.nextButton()->isEnabled());
    view.nextButton()->click();
    // Only the month is compared, because the way back gives day 1 and not today's day.
    EXPECT_EQ(view.date().month(), today.month());
    EXPECT_FALSE(view.nextButton()->isEnabled());
}

TEST(CalendarView, JanuaryStepsToDecemberOfTheYearBeforeAndBack) {
    ZoCalendarView view;
    QSignalSpy clicked(&view, &ZoCalendarView::clickCalendar);
    // A past year keeps the next button enabled, so both directions across the year's end can be
    // clicked on any date the test runs.
    view.setDate(QDate(2025, 1, 20));
    view.prevButton()->click();
    EXPECT_EQ(view.date(), QDate(2024, 12, 1));
    EXPECT_EQ(view.monthLabel()->text(), QString("2024-12"));
    view.nextButton()->click();
    EXPECT_EQ(view.date(), QDate(2025, 1, 1));
    EXPECT_EQ(view.monthLabel()->text(), QString("2025-01"));
    EXPECT_EQ(clicked.count(), 0); // month steps report nothing
}

TEST(CalendarView, WeekdayLabelsStartOnSunday) {
    ZoCalendarView view;
    EXPECT_EQ(view.weekLabel(0)->text(), QString("Sun"));
    EXPECT_EQ(view.weekLabel(6)->text(), QString("Sat"));
}

TEST(CalendarDialog, OkAcceptsCloseRejectsAndDayClicksAreRelayed) {
    ZoCalendarDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(480, 415));
    dialog.setDate(QDate(2026, 3, 4));
    QSignalSpy dates(&dialog, &ZoCalendarDialog::clickDate);
    // open() returns at once, unlike exec(), so the test itself can click while the modal dialog
    // is up.
    dialog.open();
    ASSERT_TRUE(waitFor([&] { return dialog.isVisible(); }, 2000));
    ZoCalendarView *view = dialog.calendarView();
    // The calendar is centred across the dialog: (480 - 250) / 2 = 115.
    EXPECT_EQ(view->geometry(), QRect(115, 50, 250, 260));
    clickCell(*view, cellOf(*view, QDate(2026, 3, 17)));
    ASSERT_EQ(dates.count(), 1);
    EXPECT_EQ(dates.at(0).at(0).toDate(), QDate(2026, 3, 17));
    EXPECT_TRUE(dialog.isVisible()); // a day click does not close
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // The clicked day stays readable after the dialog has closed, so a caller may ask for it once
    // the result is Accepted.
    EXPECT_EQ(dialog.date(), QDate(2026, 3, 17));

    // Reusing the dialog shows that it can open again after being accepted, and that the close
    // button replaces the earlier result.
    dialog.open();
    ASSERT_TRUE(waitFor([&] { return dialog.isVisible(); }, 2000));
    dialog.closeButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace

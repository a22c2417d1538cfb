// Ruler labels in a zone with daylight saving (TZ is Europe/Berlin).
#include "liveview_test_support.h"
#include "zotimelineview.h"

namespace {

// Berlin is one hour ahead of UTC in winter and two in summer, so multiples of 21600 seconds since
// the epoch would read 01:00 or 02:00 rather than midnight. Both days are far from a clock change,
// so stepping by k * 21600 stays within one offset.
TEST(TimeLineViewDaylightSaving, SixHourLabelsFallOnLocalQuarterDays) {
    struct Case {
        QDate day;
        const char *season;
    } cases[] = {{QDate(2026, 7, 15), "summer"}, {QDate(2026, 1, 15), "winter"}};
    for (const Case &c : cases) {
        for (int hour : {0, 5, 7, 13, 23}) {
            const int v = int(QDateTime(c.day, QTime(hour, 20)).toSecsSinceEpoch());
            for (int k = -1; k <= 2; ++k) {
                const qint64 t = ZoTimeLineView::labelBoundary(v, 21600) + k * 21600;
                const QTime local = QDateTime::fromSecsSinceEpoch(t).time();
                EXPECT_EQ(local.minute(), 0) << c.season << " " << hour;
                EXPECT_EQ(local.hour() % 6, 0) << c.season << " " << hour << " k " << k << " "
                                               << local.toString().toStdString();
            }
        }
    }
}

// Midnight in Berlin on 1 August is 22:00 UTC the day before. Adding 86400 reaches the next
// midnight because no clock change lies between.
TEST(TimeLineViewDaylightSaving, DayLabelsReadMidnightAllSummer) {
    const int v = int(QDateTime(QDate(2026, 8, 1), QTime(9, 0)).toSecsSinceEpoch());
    const qint64 base = ZoTimeLineView::labelBoundary(v, 86400);
    EXPECT_EQ(ZoTimeLineView::labelText(int(base)), QString("08/01 00:00"));
    EXPECT_EQ(ZoTimeLineView::labelText(int(base + 86400)), QString("08/02 00:00"));
}

} // namespace

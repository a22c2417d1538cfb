// The ruler and the zoom strip under it. TZ is Asia/Shanghai (no daylight
// saving, 8 hours east).
#include "liveview_test_support.h"
#include "zoconfigure.h"
#include "zopushbutton.h"
#include "zotimelineview.h"
#include "zovideotimelineview.h"

#include <QSignalSpy>

using namespace liveviewtest;

namespace {

// The band and the ticks are translucent, so the probes below compare pixels with these colours
// blended over the background, not with the raw values.
const QColor kBackground(53, 35, 45);
const QColor kBand(0, 167, 249, 150);
const QColor kTick(171, 171, 171, 180);

// A bound counts only when it is above zero. With 0..200 the value 300 drops to 200, but -300
// stays, because a minimum of 0 means no minimum; bounds of -10 are ignored in the same way.
TEST(TimeLineView, SetValueClampsToPositiveBoundsOnly) {
    struct Case {
        int minimum, maximum, value, expected;
    } cases[] = {
        {0, 0, 5, 5},         {0, 0, -5, -5},       {100, 0, 50, 100},    {100, 0, 500, 500},
        {0, 200, 300, 200},   {0, 200, -300, -300}, {100, 200, 150, 150}, {100, 200, 50, 100},
        {100, 200, 250, 200}, {-10, -10, -50, -50},
    };
    for (const Case &c : cases) {
        ZoTimeLineView ruler;
        ruler.setMinimum(c.minimum);
        ruler.setMaximum(c.maximum);
        ruler.setValue(c.value);
        EXPECT_EQ(ruler.value(), c.expected) << c.minimum << ".." << c.maximum << " " << c.value;
    }
    // New bounds leave the value where it is.
    ZoTimeLineView ruler;
    ruler.setValue(500);
    ruler.setMaximum(100);
    ruler.setMinimum(600);
    EXPECT_EQ(ruler.value(), 500);
}

// Marks are ordered by start and then by length, so {40, 30} comes before {40, 60}.
TEST(TimeLineView, SetMarksKeepsASortedCopy) {
    ZoTimeLineView ruler;
    QVector<ZoTimeLineMark> given{{100, 60}, {40, 60}, {40, 30}};
    ruler.setMarks(given);
    const QVector<ZoTimeLineMark> expected{{40, 30}, {40, 60}, {100, 60}};
    EXPECT_TRUE(ruler.marks() == expected);
    EXPECT_EQ(given[0], ZoTimeLineMark(100, 60)); // the caller's list is untouched
}

// Pointers to the setter and getter let one loop check all three properties. Zero and negative
// input are both stored as 1, and an ordinary value such as 30 is kept.
TEST(TimeLineView, DivisorSettersStoreAtLeastOne) {
    struct Case {
        void (ZoTimeLineView::*set)(int);
        int (ZoTimeLineView::*get)() const;
        const char *name;
    } cases[] = {
        {&ZoTimeLineView::setPixelsPerTick, &ZoTimeLineView::pixelsPerTick, "pixels per tick"},
        {&ZoTimeLineView::setTicksPerLabel, &ZoTimeLineView::ticksPerLabel, "ticks per label"},
        {&ZoTimeLineView::setSecondsPerTick, &ZoTimeLineView::secondsPerTick, "seconds per tick"},
    };
    for (const Case &c : cases) {
        for (int given : {0, -7}) {
            ZoTimeLineView ruler;
            (ruler.*c.set)(given);
            EXPECT_EQ((ruler.*c.get)(), 1) << c.name << " " << given;
        }
        ZoTimeLineView ruler;
        (ruler.*c.set)(30);
        EXPECT_EQ((ruler.*c.get)(), 30) << c.name;
    }
    // Every divisor at 1 still paints and drags.
    ZoTimeLineView ruler;
    ruler.setPixelsPerTick(0);
    ruler.setTicksPerLabel(0);
    ruler.setSecondsPerTick(0);
    ruler.resize(200, 40);
    ruler.setMarks({{900, 120}});
    EXPECT_FALSE(render(&ruler).isNull());
    // One pixel per tick and one second per tick make 10 seconds exactly 10 pixels.
    EXPECT_EQ(ruler.secondsToPixels(10), 10);
}

TEST(TimeLineView, ANewRulerDrawsTicksOnlyLeftOfItsBoundary) {
    ZoTimeLineView ruler;
    ruler.resize(400, 40);
    EXPECT_EQ(ruler.value(), 960);
    // 960 s is 08:16 in Shanghai: a label boundary, so it sits on the centre.
    ASSERT_EQ(ZoTimeLineView::labelBoundary(960, 60), 960);
    const QImage img = render(&ruler);
    const int mid = 200, row = 20;
    // The white centre line covers the tick that falls on the same column.
    EXPECT_EQ(QColor(img.pixel(mid, row)), QColor(255, 255, 255));
    // Ticks are 15 pixels apart, so the fifth is 75 pixels out; that is the long one probed at the
    // end.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(near(img.pixel(mid - 15 * i, row), blend(kTick, kBackground))) << "left " << i;
        EXPECT_EQ(QColor(img.pixel(mid + 15 * i, row)), kBackground) << "right " << i;
    }
    // Short ticks end 7 pixels from the middle row, long ones 12.
    EXPECT_EQ(QColor(img.pixel(mid - 15, row - 10)), kBackground);
    EXPECT_TRUE(near(img.pixel(mid - 75, row - 10), blend(kTick, kBackground)));
}

// A new ruler shows 12 seconds in 15 pixels, or 1.25 pixels per second, with its value at x = 200.
// All the columns probed below follow from that: the minimum, 60 seconds back, is at 200 - 75 =
// 125, and the second mark, 100 seconds ahead, starts at 200 + 125 = 325.
TEST(TimeLineView, PixelProbesOfMarksAndCentre) {
    ZoTimeLineView ruler;
    ruler.resize(400, 40);
    const int v = 1800000000;
    ruler.setValue(v);
    // Minimum 60 s (75 px) left of the centre; a mark from 120 s before
    // it; another reaching far past the right edge.
    ruler.setMinimum(v - 60);
    ruler.setMarks({{v - 120, 150}, {v + 100, 100000}});
    const QImage img = render(&ruler);
    // Row 2 is clear of the ticks, whose long ones reach only 12 pixels from row 20.
    const int row = 2;
    const QColor band = blend(kBand, kBackground);
    // The first mark would begin 150 pixels left of the centre, at x = 50, but the band is cut off
    // at the minimum, so 124 is still background.
    EXPECT_EQ(QColor(img.pixel(124, row)), kBackground);
    EXPECT_TRUE(near(img.pixel(125, row), band)) << QColor(img.pixel(125, row));
    EXPECT_TRUE(near(img.pixel(236, row), band)); // 30 s after the centre
    // The first mark ends at v - 120 + 150 = v + 30, which is 37.5 pixels right of the centre: 236
    // is inside it and 238 is past it.
    EXPECT_EQ(QColor(img.pixel(238, row)), kBackground);
    EXPECT_EQ(QColor(img.pixel(200, row)), QColor(255, 255, 255));
    EXPECT_TRUE(near(img.pixel(326, row), band)); // 100 s after: the second mark
    EXPECT_TRUE(near(img.pixel(398, row), band));
    EXPECT_EQ(QColor(img.pixel(324, row)), kBackground);
}

// At 15 pixels per 12 seconds, moving 40 pixels left adds 32 seconds, and 75 pixels add 60. The
// value follows the pointer during the drag, while the signal waits for the release and carries
// the final value.
TEST(TimeLineView, ADragLeftShowsLaterTimesAndReportsOnceOnRelease) {
    ZoTimeLineView ruler;
    ruler.resize(400, 40);
    ruler.setValue(100000);
    QSignalSpy ended(&ruler, &ZoTimeLineView::valueChangeEnded);
    press(&ruler, QPointF(300, 20));
    EXPECT_TRUE(ruler.isPressed());
    moveTo(&ruler, QPointF(260, 20));
    EXPECT_EQ(ruler.value(), 100032);
    moveTo(&ruler, QPointF(225, 20));
    EXPECT_EQ(ruler.value(), 100060);
    EXPECT_EQ(ended.count(), 0);
    release(&ruler, QPointF(225, 20));
    EXPECT_FALSE(ruler.isPressed());
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).toInt(), 100060);
    // Without a press, moving does nothing.
    moveTo(&ruler, QPointF(0, 20));
    EXPECT_EQ(ruler.value(), 100060);
}

// The date appears only when the local hour and minute are both zero. Seconds are ignored, so
// 00:00:59 still reads as midnight and 00:01 is a plain time.
TEST(TimeLineView, LabelTextNamesTheDayAtLocalMidnight) {
    struct Case {
        QDateTime at;
        const char *text;
    } cases[] = {
        {QDateTime(QDate(2026, 3, 5), QTime(0, 0)), "03/05 00:00"},
        {QDateTime(QDate(2026, 3, 5), QTime(0, 0, 59)), "03/05 00:00"},
        {QDateTime(QDate(2026, 3, 5), QTime(0, 1)), "00:01"},
        {QDateTime(QDate(2026, 12, 31), QTime(12, 0)), "12:00"},
        {QDateTime(QDate(2026, 12, 31), QTime(23, 59)), "23:59"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZoTimeLineView::labelText(secs(c.at)), QString(c.text)) << c.text;
}

// 10:30 in Shanghai is 02:30 UTC. Rounding the raw seconds down to a multiple of 86400 would give
// 08:00 local time, so the boundary has to take the zone's offset into account.
TEST(TimeLineView, DayLabelsFallOnLocalMidnight) {
    const int v = secs(QDateTime(QDate(2026, 5, 1), QTime(10, 30)));
    const qint64 base = ZoTimeLineView::labelBoundary(v, 86400);
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(base), QDateTime(QDate(2026, 5, 1), QTime(0, 0)));
}

class VideoTimeLineViewTest : public ProfileTest {};

int storedLevel() {
    ZoConfigure conf;
    // The fallback of -100 lies outside the levels 0 to 4, so a setting that was never written
    // cannot pass for a stored level.
    return conf.intValue(ZoVideoTimeLineView::levelKey, -100);
}

TEST_F(VideoTimeLineViewTest, WithoutASettingTheLevelIsZero) {
    ZoVideoTimeLineView strip;
    EXPECT_EQ(strip.level(), 0);
    EXPECT_EQ(strip.timeLineView()->secondsPerTick(), 12);
    // Building the strip is enough to write the level; without that write this would read -100.
    EXPECT_EQ(storedLevel(), 0);
    // The ruler starts at now, bounded by now.
    const int now = int(QDateTime::currentSecsSinceEpoch());
    // The clock is read after the strip was built, so a few seconds of difference are allowed.
    EXPECT_NEAR(strip.timeLineView()->value(), now, 5);
    EXPECT_EQ(strip.timeLineView()->maximum(), strip.timeLineView()->value());
}

// 9 is cut to 4 and -3 is raised to 0, and the corrected level replaces the stored one. With a new
// ruler's five ticks per label, 4320 seconds per tick puts labels six hours apart and 17280 a
// whole day apart.
TEST_F(VideoTimeLineViewTest, AStoredLevelIsClampedAndWrittenBack) {
    struct Case {
        int stored, level, secondsPerTick;
    } cases[] = {{9, 4, 17280}, {-3, 0, 12}, {3, 3, 4320}};
    for (const Case &c : cases) {
        {
            // The inner block ends this object before the strip is built and reads the setting.
            ZoConfigure conf;
            conf.setInt(ZoVideoTimeLineView::levelKey, c.stored);
        }
        ZoVideoTimeLineView strip;
        EXPECT_EQ(strip.level(), c.level) << c.stored;
        EXPECT_EQ(strip.timeLineView()->secondsPerTick(), c.secondsPerTick) << c.stored;
        EXPECT_EQ(storedLevel(), c.level) << c.stored;
    }
}

// The increase button lowers the level, which means fewer seconds per tick and a closer view. From
// 2 three clicks give 1, 0 and 0; from 0 six clicks on the reduce button stop at 4. The stored
// level follows at both ends.
TEST_F(VideoTimeLineViewTest, ZoomButtonsStepTheLevelAndStoreIt) {
    ZoVideoTimeLineView strip;
    strip.resize(700, 50);
    strip.setLevel(2);
    strip.increaseButton()->click();
    EXPECT_EQ(strip.level(), 1);
    EXPECT_EQ(strip.timeLineView()->secondsPerTick(), 120);
    EXPECT_EQ(storedLevel(), 1);
    strip.increaseButton()->click();
    strip.increaseButton()->click();
    EXPECT_EQ(strip.level(), 0);
    EXPECT_EQ(storedLevel(), 0);
    for (int i = 0; i < 6; ++i)
        strip.reduceButton()->click();
    EXPECT_EQ(strip.level(), 4);
    EXPECT_EQ(strip.timeLineView()->secondsPerTick(), 17280);
    EXPECT_EQ(storedLevel(), 4);
}

// The marks are given out of order and cover 1000 to 1060, 2000 to 2060 and 3000 to 3060. A time
// inside a mark is kept, its end included, and one in a gap moves forward to the next start, never
// back: 1500 becomes 2000.
TEST_F(VideoTimeLineViewTest, LettingGoSnapsOntoTheMarks) {
    const QVector<ZoTimeLineMark> marks{{3000, 60}, {1000, 60}, {2000, 60}};
    struct Case {
        bool withMarks;
        int released, reported;
        const char *what;
    } cases[] = {
        {true, 1030, 1030, "inside a mark"},
        {true, 1060, 1060, "exactly at a mark's end"},
        {true, 1500, 2000, "in a gap: the next mark's start"},
        {true, 500, 1000, "before the first mark"},
        {true, 5000, 5000, "after the last mark: unchanged"},
        {false, 1500, 1500, "no marks"},
    };
    for (const Case &c : cases) {
        ZoVideoTimeLineView strip;
        strip.resize(700, 50);
        if (c.withMarks)
            strip.setMarks(marks);
        ZoTimeLineView *ruler = strip.timeLineView();
        ruler->setValue(c.released);
        QSignalSpy selected(&strip, &ZoVideoTimeLineView::selectedTime);
        // Press and release happen at the same point, so the drag adds nothing and the strip is
        // handed exactly the value set above.
        click(ruler, QPointF(100, 20));
        ASSERT_EQ(selected.count(), 1) << c.what;
        EXPECT_EQ(selected.at(0).at(0).toInt(), c.reported) << c.what;
        // The ruler itself has to move to the snapped time, not just the signal.
        EXPECT_EQ(ruler->value(), c.reported) << c.what;
    }
}

TEST_F(VideoTimeLineViewTest, PlayButtonTogglesAndReportsTheNewState) {
    ZoVideoTimeLineView strip;
    strip.resize(700, 50);
    QSignalSpy play(&strip, &ZoVideoTimeLineView::clickPlay);
    QSignalSpy prev(&strip, &ZoVideoTimeLineView::clickPrev);
    QSignalSpy next(&strip, &ZoVideoTimeLineView::clickNext);
    EXPECT_FALSE(strip.playButton()->isSelected());
    strip.playButton()->click();
    EXPECT_TRUE(strip.playButton()->isSelected());
    strip.playButton()->click();
    EXPECT_FALSE(strip.playButton()->isSelected());
    // Asserted, not expected, because at(1) below needs two recorded signals.
    ASSERT_EQ(play.count(), 2);
    EXPECT_TRUE(play.at(0).at(0).toBool());
    EXPECT_FALSE(play.at(1).at(0).toBool());
    strip.setPlaying(true);
    EXPECT_TRUE(strip.playButton()->isSelected());
    strip.prevButton()->click();
    strip.nextButton()->click();
    strip.nextButton()->click();
    EXPECT_EQ(prev.count(), 1);
    EXPECT_EQ(next.count(), 2);
}

TEST_F(VideoTimeLineViewTest, LayoutPlacesTheChildren) {
    ZoVideoTimeLineView strip;
    strip.resize(700, 50);
    // Qt holds back the resize event of a hidden widget until it is shown, so the geometry is read
    // only after this.
    strip.show();
    EXPECT_EQ(strip.timeLineView()->geometry(), QRect(100, 5, 520, 40));
    EXPECT_EQ(strip.playButton()->geometry(), QRect(44, 12, 25, 25));
    EXPECT_EQ(strip.reduceButton()->geometry(), QRect(670, 17, 15, 15));
}

} // namespace

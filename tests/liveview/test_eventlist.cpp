// Event-list requests and replies of the SD-card page. TZ is Asia/Shanghai.
#include "liveview_test_support.h"
#include "zosdcardeventlist.h"

#include <cstdint>
#include <vector>

namespace {

using liveviewtest::secs;
using zoctrl::SAvEvent_ZEB;

// Checks which two months the SD-card page asks for, the bytes of that request, and how reply
// bytes become one-minute timeline marks. Replies are built as structs, encoded, and then passed
// as raw bytes to ZoSDCardEventList::marks together with a range in epoch seconds. That range
// normally comes from requestRange for 14 March 2026, so event times in the tests are chosen
// relative to February and March. A count given to the reply builder replaces only the count
// field, which lets a reply announce more or fewer records than it carries.
QByteArray reply(const std::vector<SAvEvent_ZEB> &events, int count = -1) {
    auto r = zoctrl::SMsgAVIoctrlListEventResp_ZEB::of(events);
    if (count >= 0)
        r.count = uint8_t(count);
    const zoctrl::Bytes b = r.encode();
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

struct Range {
    qint64 from, to;
};

Range marchRange() {
    QDateTime start, end;
    ZoSDCardEventList::requestRange(QDateTime(QDate(2026, 3, 14), QTime(9, 30)), &start, &end);
    return {start.toSecsSinceEpoch(), end.toSecsSinceEpoch()};
}

// The default range is worked out afresh for each call. The size travels with the pointer because
// the encoded bytes contain zeros and cannot be read as a C string.
QVector<ZoTimeLineMark> marksOf(const QByteArray &bytes, Range r = marchRange()) {
    return ZoSDCardEventList::marks(bytes.constData(), bytes.size(), r.from, r.to);
}

TEST(SDCardEventList, RequestCoversTheMonthAndTheOneBefore) {
    struct Case {
        QDate day;
        QDate first, last;
    } cases[] = {
        {QDate(2026, 3, 14), QDate(2026, 2, 1), QDate(2026, 3, 31)},
        {QDate(2026, 1, 9), QDate(2025, 12, 1), QDate(2026, 1, 31)},
        {QDate(2024, 3, 1), QDate(2024, 2, 1), QDate(2024, 3, 31)},
    };
    for (const Case &c : cases) {
        QDateTime start, end;
        ZoSDCardEventList::requestRange(QDateTime(c.day, QTime(0, 0)), &start, &end);
        EXPECT_EQ(start, QDateTime(c.first, QTime(0, 0, 0))) << c.day;
        EXPECT_EQ(end, QDateTime(c.last, QTime(23, 59, 59))) << c.day;
    }
    QDateTime start, end;
    ZoSDCardEventList::requestRange(QDateTime(QDate(2026, 1, 9), QTime(0, 0)), &start, &end);
    // January is used because its earlier month falls in the previous year: the year bytes go from
    // 0xE9, 7 (2025) to 0xEA, 7 (2026), low byte first.
    const zoctrl::Bytes p = ZoSDCardEventList::requestPayload(start, end);
    const std::vector<uint8_t> expected = {
        0,    0, 0,  0,                 // channel
        0xE9, 7, 12, 1,  1, 0,  0,  0,  // 2025-12-01 Monday 00:00:00
        0xEA, 7, 1,  31, 6, 23, 59, 59, // 2026-01-31 Saturday 23:59:59
        0x11, 1, 0,  0};
    EXPECT_EQ(p, expected);
}

TEST(SDCardEventList, EachRecordedMinuteIsOneMark) {
    const int t0 = secs(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    const int t1 = secs(QDateTime(QDate(2026, 3, 3), QTime(11, 0)));
    // Two events share t1, one with 0 minutes and one with 2. They must give t1 and t1 + 60 once
    // each, so five marks come out in all.
    const QVector<ZoTimeLineMark> m =
        marksOf(reply({{uint32_t(t0), 3}, {uint32_t(t1), 0}, {uint32_t(t1), 2}}));
    const QVector<ZoTimeLineMark> expected{
        {t0, 60}, {t0 + 60, 60}, {t0 + 120, 60}, {t1, 60}, {t1 + 60, 60}};
    EXPECT_TRUE(m == expected) << m.size();
}

TEST(SDCardEventList, HostileRepliesStayBounded) {
    const Range r = marchRange();
    const qint64 lo = r.from - ZoSDCardEventList::marginSeconds;
    const qint64 hi = r.to + ZoSDCardEventList::marginSeconds;
    // Counts the minute starts from lo to hi with both ends included, hence the + 1. It caps what
    // even a 32-bit minute count may produce.
    const int widenedMinutes = int((hi - lo) / 60 + 1);
    const uint32_t inRange = uint32_t(r.from + 3600);
    struct Case {
        const char *what;
        QByteArray bytes;
        int expected; // -1: at most the widened range's minutes
    } cases[] = {
        {"a 2-byte reply", QByteArray("\x05\x00", 2), 0},
        {"no bytes", QByteArray(), 0},
        {"a head alone", reply({}, 3), 0},
        {"count 5, three whole records and a half",
         reply({{inRange, 1}, {inRange + 600, 1}, {inRange + 1200, 1}}, 5) + QByteArray(4, '\x01'),
         3},
        {"count 1 of three records",
         reply({{inRange, 1}, {inRange + 600, 1}, {inRange + 1200, 1}}, 1), 1},
        {"0xFFFFFFFF minutes from before the range", reply({{uint32_t(lo - 7200), 0xFFFFFFFFu}}),
         -1},
        {"the same huge event twice", reply({{inRange, 0xFFFFFFFFu}, {inRange, 0xFFFFFFFFu}}), -1},
        {"a start past INT32_MAX", reply({{0x80000010u, 10}}), 0},
        {"minutes running past INT32_MAX", reply({{uint32_t(INT32_MAX - 150), 10}}),
         0}, // outside the range as well
        {"an event long before the range", reply({{1000, 100}}), 0},
    };
    for (const Case &c : cases) {
        const QVector<ZoTimeLineMark> m = marksOf(c.bytes);
        if (c.expected >= 0) {
            EXPECT_EQ(m.size(), c.expected) << c.what;
            continue;
        }
        // February and March 2026 have 59 days, or 84960 minutes. Having more marks than that
        // shows that the huge events also fill part of the margin and are not cut at the range
        // itself.
        EXPECT_GT(m.size(), 59 * 24 * 60) << c.what;
        EXPECT_LE(m.size(), widenedMinutes) << c.what;
        for (const ZoTimeLineMark &k : m) {
            ASSERT_GE(k.start, lo) << c.what;
            ASSERT_LE(k.start, hi) << c.what;
        }
    }
    // Near INT32_MAX with a range there: minutes whose end would pass it are left out.
    const qint64 top = INT32_MAX;
    // The minutes start at top - 150, top - 90 and top - 30. The third would end at top + 30, so
    // two marks remain and the last ends at top - 30.
    const QVector<ZoTimeLineMark> m =
        ZoSDCardEventList::marks(reply({{uint32_t(top - 150), 10}}).constData(),
                                 reply({{uint32_t(top - 150), 10}}).size(), top - 86400, top);
    ASSERT_EQ(m.size(), 2);
    EXPECT_LE(qint64(m.last().start) + m.last().length, top);
}

} // namespace

/*
 * Turns a date into the list request sent to a camera, and the camera's reply into one-minute
 * timeline marks. The same range serves both directions: it goes into the request, and marks()
 * uses it to bound what a reply can add.
 */
#include "zosdcardeventlist.h"

#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <vector>

void ZoSDCardEventList::requestRange(const QDateTime &at, QDateTime *start, QDateTime *end) {
    const QDate day = at.date();
    // Counting from the first of the month keeps addMonths() from clamping the day and handles
    // January: 15 March 2024 gives 1 February 00:00:00 to 31 March 23:59:59.
    const QDate first(day.year(), day.month(), 1);
    *start = QDateTime(first.addMonths(-1), QTime(0, 0, 0));
    *end = QDateTime(QDate(day.year(), day.month(), first.daysInMonth()), QTime(23, 59, 59));
}

zoctrl::STimeDay ZoSDCardEventList::timeDayOf(const QDateTime &local) {
    zoctrl::STimeDay d;
    const QDate date = local.date();
    const QTime time = local.time();
    d.year = uint16_t(date.year());
    d.month = uint8_t(date.month());
    d.day = uint8_t(date.day());
    d.wday = uint8_t(date.dayOfWeek());
    d.hour = uint8_t(time.hour());
    d.minute = uint8_t(time.minute());
    d.second = uint8_t(time.second());
    return d;
}

zoctrl::Bytes ZoSDCardEventList::requestPayload(const QDateTime &start, const QDateTime &end) {
    zoctrl::SMsgAVIoctrlListEventReq_ZEB req;
    req.startTime = timeDayOf(start);
    req.endTime = timeDayOf(end);
    req.eventType = 0x11;
    req.status = 1;
    return req.encode();
}

QVector<ZoTimeLineMark> ZoSDCardEventList::marks(const char *data, int size, qint64 from,
                                                 qint64 to) {
    QVector<ZoTimeLineMark> out;
    if (!data || size < int(zoctrl::SMsgAVIoctrlListEventResp_ZEB::kHeadSize))
        return out;
    const auto reply = zoctrl::SMsgAVIoctrlListEventResp_ZEB::decode(
        reinterpret_cast<const uint8_t *>(data), size_t(size));
    qDebug("SMsgAVIoctrlListEventResp_ZEB count = %d, misscard = %d", reply.count, reply.misscard);
    const qint64 lo = from - marginSeconds;
    // Never below lo, so a reversed range still gives the slot vector a size of at least one.
    const qint64 hi = std::max(lo, to + marginSeconds);
    // One bit per minute slot of the widened range.
    std::vector<bool> taken(size_t((hi - lo) / 60 + 1), false);
    for (const zoctrl::SAvEvent_ZEB &e : reply.events) {
        const qint64 start = e.start;
        qDebug("SAvEvent_ZEB -> start = %u, num = %u", e.start, e.num);
        qDebug() << "QDateTime -> " << QDateTime::fromSecsSinceEpoch(start);
        if (e.num == 0)
            continue;
        // The minutes j with lo <= start + 60 j <= hi whose mark ends by INT32_MAX.
        qint64 first = 0;
        // Rounds up to the first minute inside the range: with lo 1000 and start 900, (100 + 59) /
        // 60 = 2, and 900 + 120 = 1020.
        if (start < lo)
            first = (lo - start + 59) / 60;
        const qint64 top = std::min<qint64>(hi, qint64(INT32_MAX) - 60);
        if (start > top)
            continue;
        // Caps the loop by the range, so a huge num in a record cannot make it run on.
        const qint64 last = std::min<qint64>(qint64(e.num) - 1, (top - start) / 60);
        for (qint64 j = first; j <= last; ++j) {
            const qint64 s = start + 60 * j;
            // Slots count from lo, not from clock minutes: with lo 0, starts 130 and 170 both fall
            // in slot 2 and only the first is listed.
            const size_t slot = size_t((s - lo) / 60);
            if (taken[slot])
                continue;
            taken[slot] = true;
            out.append(ZoTimeLineMark(int(s), 60));
        }
    }
    return out;
}

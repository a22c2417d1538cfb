#ifndef ZOSDCARDEVENTLIST_H
#define ZOSDCARDEVENTLIST_H

#include "zotimelinemark.h"

#include <QDateTime>
#include <QVector>

#include "zoctrlmsg.h"

// The SD-card event list: the range a request asks for and the one-minute
// marks of a camera's reply, bounded by that range.
class ZoSDCardEventList {
public:
    // The camera may read the range in its own zone: replies are accepted
    // this far outside it.
    static constexpr qint64 marginSeconds = 86400;

    // From the first day of the month before at's month, 00:00:00, to the
    // last day of at's month, 23:59:59, local time.
    static void requestRange(const QDateTime &at, QDateTime *start, QDateTime *end);
    // The 24-byte list request for that range.
    static zoctrl::Bytes requestPayload(const QDateTime &start, const QDateTime &end);
    static zoctrl::STimeDay timeDayOf(const QDateTime &local);

    // A mark of 60 s for each recorded minute of the reply, in reply order.
    // A reply under 4 bytes is an empty list; only whole event records are
    // read; minutes outside [from - margin, to + margin] or past INT32_MAX
    // are left out, and a minute already listed is not listed again, so the
    // list holds at most one mark per minute of the widened range.
    static QVector<ZoTimeLineMark> marks(const char *data, int size, qint64 from, qint64 to);
};

#endif

#ifndef ZOTIMELINEMARK_H
#define ZOTIMELINEMARK_H

#include <QMetaType>
#include <QObject>
#include <QVector>

// One recorded span on a camera's SD card, used as a value. A copy is a new
// object without parent.
class ZoTimeLineMark : public QObject {
    Q_OBJECT
public:
    ZoTimeLineMark() = default;
    ZoTimeLineMark(int start, int length) : start(start), length(length) {}
    ZoTimeLineMark(const ZoTimeLineMark &other)
        : QObject(), start(other.start), length(other.length) {}
    ZoTimeLineMark &operator=(const ZoTimeLineMark &other) {
        start = other.start;
        length = other.length;
        return *this;
    }

    bool operator==(const ZoTimeLineMark &o) const {
        return start == o.start && length == o.length;
    }
    bool operator!=(const ZoTimeLineMark &o) const { return !(*this == o); }
    bool operator<(const ZoTimeLineMark &o) const {
        return start < o.start || (start == o.start && length < o.length);
    }
    bool operator<=(const ZoTimeLineMark &o) const { return !(o < *this); }
    bool operator>(const ZoTimeLineMark &o) const { return o < *this; }
    bool operator>=(const ZoTimeLineMark &o) const { return !(*this < o); }

    // Registers QVector<ZoTimeLineMark> for queued signals, under that name;
    // safe to call more than once.
    static void registerMetaType();

    int start = 0;  // seconds since 1970 (UTC)
    int length = 0; // seconds
};

Q_DECLARE_METATYPE(ZoTimeLineMark)
Q_DECLARE_METATYPE(QVector<ZoTimeLineMark>)

#endif

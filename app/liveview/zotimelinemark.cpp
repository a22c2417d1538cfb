/*
 * Registers the mark vector with Qt's metatypes once, through a function-local static.
 */
#include "zotimelinemark.h"

void ZoTimeLineMark::registerMetaType() {
    static const int id = qRegisterMetaType<QVector<ZoTimeLineMark>>("QVector<ZoTimeLineMark>");
    Q_UNUSED(id);
}

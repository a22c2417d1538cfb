/*
 * Judges each frame by comparing its sequence byte with the previous one, which is recorded even
 * for dropped frames.
 */
#include "zoframegap.h"

#include <QDebug>

bool ZoFrameGap::accept(uint8_t s, uint8_t flags) {
    const int previous = s == 0 ? 255 : s - 1;
    if (keyWanted) {
        last = s;
        if (flags == 0) {
            qDebug("drop frame number = %u, flags = %d", s, flags);
            return false;
        }
        keyWanted = false;
        dropping = false;
        return true;
    }
    if (last < 0 || last == previous) {
        if (!armed) {
            ++inOrder;
            if (inOrder <= 2) {
                last = s;
                dropping = false;
                return true;
            }
            armed = true;
        }
    } else {
        // Outlasts later in-order frames: once armed with 12 last, unflagged 14 and 15 are dropped
        // and a flagged 16 is kept.
        dropping = true;
    }
    last = s;
    if (armed && dropping) {
        if (flags == 0) {
            qDebug("drop frame number = %u, flags = %d", s, flags);
            return false;
        }
    }
    // Every kept frame ends a drop.
    dropping = false;
    return true;
}

#pragma once

#include <QtGlobal>

// Time source for waits and deadlines. Deadlines are taken from the monotonic
// reading so that a step of the wall clock neither fires a wait early nor
// holds it back; tests hand in their own clock to prove that.
class ZoClock {
public:
    virtual ~ZoClock();
    // Milliseconds from an arbitrary start that only moves forward.
    virtual qint64 monotonicMs() const;
    // Milliseconds since 1970 (wall clock, may jump).
    virtual qint64 wallMs() const;

    // The process-wide real clock.
    static const ZoClock *system();
};

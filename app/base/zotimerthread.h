#pragma once

#include "zothread.h"
#include "zotimer.h"

// Waits the interval on the monotonic clock, then calls the callback once
// unless it was stopped first.
class ZoTimerThread : public ZoThread {
public:
    ZoTimerThread(void *context, ZoTimer::TimeoutCallback callback, int interval, int count,
                  const ZoClock *clock);

protected:
    void run() override;

private:
    void *context;
    ZoTimer::TimeoutCallback callback;
    int interval;
    int count;
    const ZoClock *clock;
};

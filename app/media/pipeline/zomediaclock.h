#pragma once

class ZoThread;

// Monotonic time for pacing pictures, in seconds. A step of the wall clock
// never moves it; tests hand in their own to drive pacing without waiting.
class ZoMediaClock {
public:
    virtual ~ZoMediaClock();
    virtual double now() const;
    // Returns once now() has reached due or the thread is stopped.
    virtual void sleepUntil(double due, ZoThread *thread) const;

    static const ZoMediaClock *system();
};

#pragma once

#include <QObject>

class ZoClock;
class ZoTimerThread;

// One-shot timer that calls a plain function on a thread of its own, so it
// fires even while the starting thread is blocked in a library call.
class ZoTimer : public QObject {
    Q_OBJECT
public:
    typedef void (*TimeoutCallback)(void *context);

    // clock: source of the deadline; null uses the real monotonic clock.
    ZoTimer(void *context, TimeoutCallback callback, const ZoClock *clock = nullptr);
    ~ZoTimer() override;

    void start(int msec);
    // Joins the timer thread; must not be called from the callback.
    void stop();

signals:
    void startSignal(int msec);
    void stopSignal();

private slots:
    void _doStart(int msec);
    void _doStop();
    void _invokeTimeout();

private:
    ZoTimerThread *thread = nullptr;
    void *context;
    TimeoutCallback callback;
    const ZoClock *clock;
};

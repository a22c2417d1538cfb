#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <mutex>
#include <vector>

// Player events (event, a, b) as a player's callback reports them, from
// any thread; the input's own events go in the same list, marked.
struct PlayerEvent {
    int event;
    double a;
    double b;
    bool fromInput = false;
};

class PlayerEvents {
public:
    static void onEvent(void *user, int event, double a, double b) {
        PlayerEvents *self = static_cast<PlayerEvents *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->list.push_back({event, a, b});
    }
    static void onInputEvent(void *user, int event) {
        PlayerEvents *self = static_cast<PlayerEvents *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->list.push_back({event, 0.0, 0.0, true});
    }
    std::vector<PlayerEvent> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
    int count(int event, bool fromInput = false) {
        int n = 0;
        for (const PlayerEvent &e : all())
            n += e.event == event && e.fromInput == fromInput;
        return n;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }

private:
    std::mutex mutex;
    std::vector<PlayerEvent> list;
};

// Runs the GUI thread's events until pred holds or msec pass.
template <typename Pred> bool processUntil(Pred pred, int msec) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > msec)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

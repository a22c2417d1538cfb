#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

// Keeps a camera's AV channel and session alive while threads call the AV
// library on them. Readers hold it shared around each call; the owner closes
// it before it stops the channel and closes the session: close() refuses new
// readers and waits until the last one has left. Closing wins over readers,
// so a busy reader cannot hold off a disconnect.
class ZoYELMChannelGuard {
public:
    ZoYELMChannelGuard() = default;
    ZoYELMChannelGuard(const ZoYELMChannelGuard &) = delete;
    ZoYELMChannelGuard &operator=(const ZoYELMChannelGuard &) = delete;

    // false while closed: the channel must not be used.
    bool acquire();
    void release();

    // Refuses new readers and waits for the ones inside. Never call it while
    // holding the guard.
    void close();
    // The same, calling nudge every everyMs while readers remain: a reader
    // may be inside a call that only an exit request ends.
    void close(const std::function<void()> &nudge, int everyMs);
    // Lets readers in again (a new channel is up).
    void open();
    bool isClosed();
    int readers();

private:
    std::mutex mutex;
    std::condition_variable idle;
    int users = 0;
    bool closed = true;
};

// One use of a camera's channel: holds the guard shared for its lifetime and
// gives the session id and AV channel index to call the library with. The
// camera is anything with channelGuard(), sid() and avIndex() (a camera
// record or a link to one); the ids are read once the guard is held, so they
// belong to the channel it keeps. A null camera holds nothing.
//
//   ZoYELMChannelUse use(device);
//   if (!use)
//       return -1; // the camera is closing or not connected
//   avRecvFrameData2(use.avIndex(), ...);
class ZoYELMChannelUse {
public:
    template <class Camera> explicit ZoYELMChannelUse(Camera *camera) {
        if (!camera)
            return;
        guard = &camera->channelGuard();
        _held = guard->acquire();
        if (_held) {
            _sid = camera->sid();
            _avIndex = camera->avIndex();
        }
    }
    ~ZoYELMChannelUse() {
        if (_held)
            guard->release();
    }
    ZoYELMChannelUse(const ZoYELMChannelUse &) = delete;
    ZoYELMChannelUse &operator=(const ZoYELMChannelUse &) = delete;

    explicit operator bool() const { return _held && _avIndex >= 0 && _sid >= 0; }
    // Held, whatever the ids: for calls on a channel of the caller's own.
    bool held() const { return _held; }
    int sid() const { return _sid; }
    int avIndex() const { return _avIndex; }

private:
    ZoYELMChannelGuard *guard = nullptr;
    bool _held = false;
    int _sid = -1;
    int _avIndex = -1;
};

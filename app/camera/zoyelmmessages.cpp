// A connected camera's control messages: the request queue, the listeners
// and the send and receive loops.
#include "zoyelmdevice.h"

#include "morvik.h"
#include "zobytes.h"
#include "zoctrlmsg.h"
#include "zoutils.h"
#include "zoyelmdevicethread.h"
#include "zoyelmrules.h"

#include <QDebug>

#include <algorithm>
#include <chrono>

namespace {

constexpr int kRecvBufferSize = 1388;
// Also bounds how long the receive loop takes to notice that it should end: about one second.
constexpr uint32_t kRecvTimeoutMs = 1000;
// A keep-alive goes out after this much time with nothing to send.
constexpr std::chrono::milliseconds kKeepAliveIdle(30000);

} // namespace

// Sizes from 0 to MaxRequestSize are queued. A negative one would turn into a huge unsigned length
// when doSend() casts it.
void ZoYELMDevice::sendIOCtrl(int type, const char *data, int size) {
    // The library refuses such a request, and its refusal would end both
    // loops: a caller's mistake must not drop the camera.
    if (size < 0 || size > MaxRequestSize) {
        ZoUtils::log("%s sendIOCtrl request(%X) of %d bytes refused\n", 1,
                     _uid.toUtf8().constData(), unsigned(type), size);
        return;
    }
    pushRequest(ZoYELMRequest(type, data, size));
}

void ZoYELMDevice::sendIOCtrl(int type) {
    const char zeros[8] = {};
    sendIOCtrl(type, zeros, int(sizeof zeros));
}

void ZoYELMDevice::pushRequest(const ZoYELMRequest &request) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        requests.push_back(request);
    }
    // Notified after the lock is released, so the woken send loop does not run straight into a
    // held mutex.
    requestReady.notify_one();
}

// Without the lock, the flag could change and the notice go out between the loop's check and its
// sleep; the loop would then sleep on for up to 30 seconds.
void ZoYELMDevice::wakeSendLoop() {
    // The lock orders a flag set before this call against the loop's check.
    { std::lock_guard<std::mutex> lock(queueMutex); }
    requestReady.notify_all();
}

int ZoYELMDevice::queuedRequests() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return int(requests.size());
}

// The context is the key: a second call with the same context changes nothing, even with another
// function. Both vectors grow together, so one index names one listener.
void ZoYELMDevice::addResponseCallback(void *context, ResponseCallback function) {
    // The dispatch holds the listener mutex: going on would deadlock.
    if (ZoYELMRules::inDispatch()) {
        ZoYELMRules::checkMayChangeListeners();
        return;
    }
    std::lock_guard<std::mutex> lock(listenerMutex);
    if (std::find(listenerContexts.begin(), listenerContexts.end(), context) !=
        listenerContexts.end())
        return;
    listenerContexts.push_back(context);
    listenerFunctions.push_back(function);
}

// A dispatch holds this mutex while it calls the listeners, so removal from another thread waits
// for it to finish. After the return the context is not called again unless it is added anew.
void ZoYELMDevice::removeResponseCallback(void *context) {
    if (ZoYELMRules::inDispatch()) {
        ZoYELMRules::checkMayChangeListeners();
        return;
    }
    std::lock_guard<std::mutex> lock(listenerMutex);
    const auto it = std::find(listenerContexts.begin(), listenerContexts.end(), context);
    if (it == listenerContexts.end())
        return;
    // Taken before the erase, which invalidates the iterator; the same position must go from both
    // vectors or contexts would meet the wrong functions.
    const auto i = it - listenerContexts.begin();
    listenerContexts.erase(it);
    listenerFunctions.erase(listenerFunctions.begin() + i);
}

int ZoYELMDevice::listenerCount() {
    std::lock_guard<std::mutex> lock(listenerMutex);
    return int(listenerContexts.size());
}

// Calls the listeners in the order they were added, on the receiving thread. A slow listener holds
// up further messages and any thread that adds or removes listeners.
void ZoYELMDevice::dispatchResponse(ZoYELMResponse *response) {
    if (!response)
        return;
    std::lock_guard<std::mutex> lock(listenerMutex);
    // Marks this thread, so a listener that tries to change the list is turned away instead of
    // locking the mutex a second time.
    ZoYELMRules::DispatchScope scope;
    for (size_t i = 0; i < listenerFunctions.size(); ++i) {
        if (listenerFunctions[i])
            listenerFunctions[i](listenerContexts[i], response);
    }
}

// Takes the mode from the first four bytes of a device-type reply; shorter replies and other types
// leave it as it was.
void ZoYELMDevice::handleResponse(ZoYELMResponse *response) {
    if (!response || uint32_t(response->type()) != zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP ||
        response->size() < 4)
        return;
    const int value =
        int(zoctrl::bytes::getU32(reinterpret_cast<const uint8_t *>(response->data()), 0));
    _mode.store(value);
    qDebug() << _uid << " -> type = " << value;
}

void ZoYELMDevice::doSend() {
    ZoYELMRules::LoopScope loop(this);
    const QByteArray uid = _uid.toUtf8();
    ZoUtils::log("%s doSend began\n", 3, uid.constData());
    const char zeros[8] = {};
    // Two ways to end: the thread's own stop, and the flag doRecv() clears when its channel fails.
    auto leaving = [this] { return ZoThread::isThreadStopped(sendThread) || !sendLoop.load(); };
    // Time spent waiting with an empty queue since the last keep-alive.
    std::chrono::steady_clock::duration idle{0};
    for (;;) {
        if (leaving())
            break;
        ZoYELMRequest request;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            if (requests.empty()) {
                const auto from = std::chrono::steady_clock::now();
                // Waits only for what is left of the 30 seconds. After 20 seconds idle and one
                // request sent, the next wait lasts 10 seconds and then a keep-alive is due,
                // because sending does not reset the idle time.
                requestReady.wait_for(lock, kKeepAliveIdle - idle,
                                      [&] { return !requests.empty() || leaving(); });
                idle += std::chrono::steady_clock::now() - from;
            }
            if (!requests.empty()) {
                // Copied and removed under the lock but sent outside it, so callers can go on
                // queuing while a send blocks.
                request = requests.front();
                requests.pop_front();
            }
        }
        bool keepAlive = false;
        // An invalid request means nothing was taken from the queue. A queued one of type 0
        // without data looks the same and is dropped.
        if (!request.isValid()) {
            if (leaving() || idle < kKeepAliveIdle)
                continue;
            request =
                ZoYELMRequest(int(zoctrl::IOTYPE_USER_IPCAM_KEEPALIVE), zeros, int(sizeof zeros));
            idle = std::chrono::steady_clock::duration::zero();
            keepAlive = true;
        }
        // Stands as the result when the channel cannot be used, so that case ends the loop like a
        // failed send.
        int r = AV_ER_INVALID_ARG;
        {
            // Held for this one call only, not while the loop waits on the queue.
            ZoYELMChannelUse use(this);
            if (use)
                r = avSendIOCtrl(use.avIndex(), uint32_t(request.type()), request.data(),
                                 uint32_t(request.size()));
        }
        if (!keepAlive)
            ZoUtils::log("%s avSendIOCtrl request(%X) = %d\n", 3, uid.constData(),
                         unsigned(request.type()), r);
        if (r < 0) {
            ZoUtils::log("%s, avSendIOCtrl = %d (break)\n", 3, uid.constData(), r);
            // The receive loop needs no wake: it checks this flag after its current receive, which
            // times out within a second.
            recvLoop.store(false);
            break;
        }
    }
    sendLoop.store(false);
    online.store(false);
    ZoUtils::log("%s doSend ended\n", 3, uid.constData());
}

void ZoYELMDevice::doRecv() {
    ZoYELMRules::LoopScope loop(this);
    const QByteArray uid = _uid.toUtf8();
    ZoUtils::log("%s doRecv began\n", 3, uid.constData());
    // One byte more than a receive may fill: a full 1388-byte message still leaves buffer[1388]
    // for the closing zero.
    char buffer[kRecvBufferSize + 1];
    for (;;) {
        if (ZoThread::isThreadStopped(recvThread) || !recvLoop.load())
            break;
        uint32_t type = 0;
        int r = AV_ER_INVALID_ARG;
        {
            ZoYELMChannelUse use(this);
            if (use)
                r = avRecvIOCtrl(use.avIndex(), &type, buffer, kRecvBufferSize, kRecvTimeoutMs);
        }
        // No message within the timeout is normal; going round again rechecks the stop flags.
        if (r == AV_ER_TIMEOUT)
            continue;
        if (r < 0) {
            qDebug("%p avRecvIOCtrl = %d", static_cast<void *>(this), r);
            sendLoop.store(false);
            // Must follow the flag change, or the send loop could wake, see nothing new and go
            // back to sleep.
            wakeSendLoop();
            break;
        }
        buffer[r] = 0;
        qDebug() << _uid << " recv";
        qDebug("%X", type);
        ZoYELMResponse response(int(type), buffer, r);
        // Runs before the listeners, so they already see the new mode.
        handleResponse(&response);
        dispatchResponse(&response);
    }
    recvLoop.store(false);
    online.store(false);
    ZoUtils::log("%s doRecv ended\n", 3, uid.constData());
}

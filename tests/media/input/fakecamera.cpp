/*
 * Records control messages and passes replies to a single listener. Messages and the listener have
 * separate locks, so a responder can answer with reply() from inside sendIOCtrl.
 */
#include "fakecamera.h"

void FakeCamera::sendIOCtrl(int type, const std::vector<uint8_t> &payload) {
    FakeMessage m;
    m.type = type;
    m.payload = payload;
    std::function<void(const FakeMessage &)> r;
    {
        std::lock_guard<std::mutex> l(mu);
        sent.push_back(m);
        // Copied so that it runs after mu is released; it may then send again or read messages()
        // without a deadlock.
        r = responder;
    }
    if (r)
        r(m);
}

void FakeCamera::addReplyListener(void *c, ReplyCallback cb) {
    std::lock_guard<std::mutex> l(listenerMu);
    // Replacing a listener does not raise the count.
    if (!callback)
        ++listeners;
    context = c;
    callback = cb;
}

void FakeCamera::removeReplyListener(void *c) {
    std::lock_guard<std::mutex> l(listenerMu);
    // A stale context must not remove its successor.
    if (callback && c == context) {
        --listeners;
        context = nullptr;
        callback = nullptr;
    }
}

void FakeCamera::reply(int type, const std::vector<uint8_t> &payload) {
    // Held during the callback, so none is running once removeReplyListener returns; the callback
    // itself must not add or remove listeners.
    std::lock_guard<std::mutex> l(listenerMu);
    if (callback)
        callback(context, type, reinterpret_cast<const char *>(payload.data()),
                 int(payload.size()));
}

std::vector<FakeMessage> FakeCamera::messages() {
    std::lock_guard<std::mutex> l(mu);
    return sent;
}

std::vector<int> FakeCamera::types() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<int> t;
    for (const FakeMessage &m : sent)
        t.push_back(m.type);
    return t;
}

void FakeCamera::setResponder(std::function<void(const FakeMessage &)> f) {
    std::lock_guard<std::mutex> l(mu);
    responder = std::move(f);
}

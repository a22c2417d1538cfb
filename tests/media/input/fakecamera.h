#pragma once
// A camera for the inputs: records the control messages queued on it,
// delivers replies to its listener, and keeps a real channel-user guard.

#include "zoyelmcameralink.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

struct FakeMessage {
    int type = 0;
    std::vector<uint8_t> payload;
};

class FakeCamera : public ZoYELMCameraLink {
public:
    FakeCamera() { guard.open(); }

    bool isConnected() override { return connected.load(); }
    int sid() override { return sessionId.load(); }
    int avIndex() override { return index.load(); }
    QByteArray password() override { return QByteArray("secret"); }
    void sendIOCtrl(int type, const std::vector<uint8_t> &payload) override;
    void addReplyListener(void *context, ReplyCallback callback) override;
    void removeReplyListener(void *context) override;
    ZoYELMChannelGuard &channelGuard() override { return guard; }

    // Calls the listener as the camera's receive thread would.
    void reply(int type, const std::vector<uint8_t> &payload);
    std::vector<FakeMessage> messages();
    std::vector<int> types();
    // Runs for every queued message, after it was recorded (the camera's side).
    void setResponder(std::function<void(const FakeMessage &)> f);

    std::atomic<bool> connected{true};
    std::atomic<int> sessionId{7};
    std::atomic<int> index{3};
    std::atomic<int> listeners{0};
    ZoYELMChannelGuard guard; // open: a channel is up

private:
    std::mutex mu;
    std::mutex listenerMu;
    std::vector<FakeMessage> sent;
    std::function<void(const FakeMessage &)> responder;
    void *context = nullptr;
    ReplyCallback callback = nullptr;
};

// The camera link of a real camera record.
#include "zoyelmcameralink.h"

#include "zoyelmdevice.h"

#include <mutex>

namespace {
// Forwards to the camera record. The link's own state is the listener pair, which needs the mutex
// because onResponse reads what the add and remove calls write.
class DeviceLink : public ZoYELMCameraLink {
public:
    explicit DeviceLink(ZoYELMDevice *device) : device(device) {}
    // The device keeps a raw pointer to this link as its callback context, so the registration has
    // to go before the link does.
    ~DeviceLink() override { removeReplyListener(nullptr); }

    bool isConnected() override { return device->isConnected(); }
    int sid() override { return device->sid(); }
    int avIndex() override { return device->avIndex(); }
    // Same bytes as the camera's own login: one encoding both ways.
    QByteArray password() override { return device->password().toLatin1(); }
    void sendIOCtrl(int type, const std::vector<uint8_t> &payload) override {
        device->sendIOCtrl(type, reinterpret_cast<const char *>(payload.data()),
                           int(payload.size()));
    }
    // One listener per link: the link stands for its input at the camera.
    void addReplyListener(void *context, ReplyCallback callback) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            listenerContext = context;
            listener = callback;
        }
        // Registered only after the pair is stored, so the first reply already finds its listener.
        device->addResponseCallback(this, &DeviceLink::onResponse);
    }
    void removeReplyListener(void *) override {
        // Called before the mutex is taken, so the lock is not held across a call into the device,
        // whose callback takes it too.
        device->removeResponseCallback(this);
        std::lock_guard<std::mutex> lock(mutex);
        listenerContext = nullptr;
        listener = nullptr;
    }
    ZoYELMChannelGuard &channelGuard() override { return device->channelGuard(); }

private:
    static void onResponse(void *context, ZoYELMResponse *response) {
        DeviceLink *self = static_cast<DeviceLink *>(context);
        if (!response)
            return;
        void *c;
        ReplyCallback cb;
        {
            // Copies the pair and releases the mutex before the call, so the listener never runs
            // under this lock.
            std::lock_guard<std::mutex> lock(self->mutex);
            c = self->listenerContext;
            cb = self->listener;
        }
        if (cb)
            cb(c, response->type(), response->data(), response->size());
    }

    // Not owned; it must outlive the link, whose destructor still calls it.
    ZoYELMDevice *device;
    std::mutex mutex;
    void *listenerContext = nullptr;
    ReplyCallback listener = nullptr;
};
} // namespace

ZoYELMCameraLink *ZoYELMCameraLink::forDevice(ZoYELMDevice *device) {
    // The caller owns the new link.
    return device ? new DeviceLink(device) : nullptr;
}

#pragma once

#include "zoyelmchannelguard.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

class ZoYELMDevice;

// What the camera inputs need from a camera: its session and AV channel,
// its control-message queue and reply listeners, and its channel-user
// guard. The inputs reach a ZoYELMDevice only through this, so that tests
// can stand a fake camera in its place.
class ZoYELMCameraLink {
public:
    typedef void (*ReplyCallback)(void *context, int type, const char *data, int size);

    virtual ~ZoYELMCameraLink();

    virtual bool isConnected() = 0;
    virtual int sid() = 0;
    virtual int avIndex() = 0;
    virtual QByteArray password() = 0;
    // Queues one control message; never blocks.
    virtual void sendIOCtrl(int type, const std::vector<uint8_t> &payload) = 0;
    // One listener per context; after removal returns it is never called.
    virtual void addReplyListener(void *context, ReplyCallback callback) = 0;
    virtual void removeReplyListener(void *context) = 0;
    // The camera's channel-user guard, held shared around each AV call on
    // the camera's session or channels (see ZoYELMChannelUse).
    virtual ZoYELMChannelGuard &channelGuard() = 0;

    // A link to a real camera (not owned by the link); null for null.
    static ZoYELMCameraLink *forDevice(ZoYELMDevice *device);
};

#pragma once

#include "zodevice.h"

#include <QByteArray>

// One control message queued for sending to a camera. The empty request
// (type 0, no payload) stands for an empty queue.
class ZoYELMRequest : public ZoDeviceRequest {
    Q_OBJECT
public:
    ZoYELMRequest();
    ZoYELMRequest(int type, const char *data, int size);
    ZoYELMRequest(const ZoYELMRequest &other);
    ZoYELMRequest &operator=(const ZoYELMRequest &other);
    ~ZoYELMRequest() override;

    int type() const { return _type; }
    const char *data() const { return _payload.constData(); }
    int size() const { return _payload.size(); }
    const QByteArray &bytes() const { return _payload; }
    bool isValid() const { return !_payload.isEmpty() || _type != 0; }

private:
    int _type = 0;
    QByteArray _payload;
};

// One control message received from a camera, its data exactly as received.
// Lives only while the listeners run; a listener copies what it keeps.
class ZoYELMResponse : public ZoDeviceResponse {
    Q_OBJECT
public:
    ZoYELMResponse(int type, const char *data, int size);
    ZoYELMResponse(const ZoYELMResponse &other);
    ~ZoYELMResponse() override;

    int type() const { return _type; }
    const char *data() const { return _payload.constData(); }
    int size() const { return _payload.size(); }
    const QByteArray &bytes() const { return _payload; }

private:
    int _type;
    QByteArray _payload;
};

/*
 * Gives requests and responses their own copy of the message bytes, so the caller's buffer may be
 * reused at once.
 */
#include "zoyelmrequest.h"

namespace {

QByteArray copyOf(const char *data, int size) {
    // A negative size must not reach QByteArray, which would then measure the data up to a zero
    // byte.
    return data && size > 0 ? QByteArray(data, size) : QByteArray();
}

} // namespace

ZoYELMRequest::ZoYELMRequest() : ZoDeviceRequest(nullptr) {}

ZoYELMRequest::ZoYELMRequest(int type, const char *data, int size)
    : ZoDeviceRequest(nullptr), _type(type), _payload(copyOf(data, size)) {}

// The base cannot be copied, so a copy gets a fresh one without a parent.
ZoYELMRequest::ZoYELMRequest(const ZoYELMRequest &other)
    : ZoDeviceRequest(nullptr), _type(other._type), _payload(other._payload) {}

ZoYELMRequest &ZoYELMRequest::operator=(const ZoYELMRequest &other) {
    _type = other._type;
    _payload = other._payload;
    return *this;
}

ZoYELMRequest::~ZoYELMRequest() = default;

ZoYELMResponse::ZoYELMResponse(int type, const char *data, int size)
    : ZoDeviceResponse(nullptr), _type(type), _payload(copyOf(data, size)) {}

ZoYELMResponse::ZoYELMResponse(const ZoYELMResponse &other)
    : ZoDeviceResponse(nullptr), _type(other._type), _payload(other._payload) {}

ZoYELMResponse::~ZoYELMResponse() = default;

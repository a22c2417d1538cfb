/*
 * Fallbacks for cameras that override nothing: empty name and UID, setters that drop their value,
 * identity by address, and save and remove that return 0 without acting. The highest camera id
 * lives in the settings.
 */
#include "zodevice.h"

#include "zoconfigure.h"

#include <QDebug>

namespace {

// The getters return references, so this string has to outlive each call.
const QString emptyText;
const char kMaxIdKey[] = "device_max_id";

} // namespace

ZoDevice::ZoDevice(QObject *parent) : QObject(parent) {}

ZoDevice::~ZoDevice() = default;

const QString &ZoDevice::displayName() {
    return emptyText;
}

const QString &ZoDevice::deviceUid() {
    return emptyText;
}

void ZoDevice::setDisplayName(const QString &) {}

void ZoDevice::setDeviceUid(const QString &) {}

bool ZoDevice::isEqual(ZoDevice *other) {
    return other == this;
}

bool ZoDevice::equals(ZoDevice *other) {
    return isEqual(other);
}

int ZoDevice::remove() {
    return 0;
}

int ZoDevice::save() {
    return 0;
}

bool ZoDevice::operator==(const ZoDevice &other) {
    qDebug("ZoDevice operator ==");
    // isEqual is not const and takes a non-const pointer, hence the cast; the right-hand operand's
    // override decides.
    return const_cast<ZoDevice &>(other).isEqual(this);
}

int ZoDevice::getMaxDeviceId() {
    ZoConfigure conf;
    return conf.intValue(QString::fromLatin1(kMaxIdKey), 0);
}

void ZoDevice::setMaxDeviceId(int id) {
    ZoConfigure conf;
    conf.setInt(QString::fromLatin1(kMaxIdKey), id);
}

ZoDeviceRequest::ZoDeviceRequest(QObject *parent) : QObject(parent) {}
ZoDeviceRequest::~ZoDeviceRequest() = default;

ZoDeviceResponse::ZoDeviceResponse(QObject *parent) : QObject(parent) {}
ZoDeviceResponse::~ZoDeviceResponse() = default;

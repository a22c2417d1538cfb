/*
 * Holds a peer-to-peer camera's identity: construction, copying, names, comparison and the checks
 * on UIDs and device codes. Live-stream inputs come from a factory shared by all cameras, kept in
 * an atomic so that registering and using it may happen on different threads. Destruction goes
 * through uninit(), which the connect code also uses to disconnect.
 */
#include "zoyelmdevice.h"

#include "zotimer.h"
#include "zoutils.h"

namespace {

std::atomic<ZoYELMDevice::PreviewInputFactory> previewFactory{nullptr};

// Compares code units because QChar's own letter and digit tests also accept other scripts.
bool isAsciiLetterOrDigit(QChar c) {
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

} // namespace

ZoYELMDevice::ZoYELMDevice() : ZoDevice(nullptr) {}

ZoYELMDevice::ZoYELMDevice(const ZoYELMDevice &other)
    : ZoDevice(nullptr), _name(other._name), _ip(other._ip), _uid(other._uid),
      _password(other._password), _port(other._port), _mode(other._mode.load()),
      _volume(other._volume) {
    // The copy starts without a session: sharing the original's ids would
    // let either one close the other's session.
}

ZoYELMDevice::~ZoYELMDevice() {
    // Disconnects while the members the send and receive loops use still exist.
    uninit();
    stopWatchdog();
    ZoUtils::log("%s ~ZoYELMDevice\n", 3, _uid.toUtf8().constData());
}

int ZoYELMDevice::type() {
    return KindYELM;
}

const QString &ZoYELMDevice::displayName() {
    // Returns a reference into this object, so it lasts no longer than the camera and changes with
    // the setters.
    return _name.isEmpty() ? _uid : _name;
}

const QString &ZoYELMDevice::deviceUid() {
    return _uid;
}

void ZoYELMDevice::setDisplayName(const QString &name) {
    _name = name;
}

void ZoYELMDevice::setDeviceUid(const QString &uid) {
    _uid = uid;
}

bool ZoYELMDevice::isEqual(ZoDevice *other) {
    return other && other->type() == KindYELM && other->deviceUid() == _uid;
}

ZoBasePlayerInput *ZoYELMDevice::createPreviewInput() {
    // One load serves both the test and the call; before registration the result is null.
    const PreviewInputFactory factory = previewFactory.load();
    return factory ? factory(this) : nullptr;
}

void ZoYELMDevice::setPreviewInputFactory(PreviewInputFactory factory) {
    previewFactory.store(factory);
}

bool ZoYELMDevice::isSafeUid(const QString &uid) {
    if (uid.isEmpty() || uid.size() > 32)
        return false;
    for (const QChar c : uid) {
        if (!isAsciiLetterOrDigit(c))
            return false;
    }
    return true;
}

bool ZoYELMDevice::isValidDeviceCode(const QString &code) {
    // 21 letters or digits, then up to four digits: in a 23-character code, indexes 21 and 22 must
    // be digits.
    if (code.size() < 21 || code.size() > 25)
        return false;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (i < 21 ? !c.isLetterOrNumber() : !c.isDigit())
            return false;
    }
    return true;
}

/*
 * Keeps a camera-list entry as two lists, UIDs and pointers to cameras it does not delete, and
 * compares, copies and searches such entries. The UIDs are what gets stored; the manager rebuilds
 * the pointers from them. A single-camera entry is identified by its camera, a group by its
 * number.
 */
#include "zodevicegroup.h"

#include "zoconfigure.h"
#include "zodevice.h"

#include <QDebug>

#include <utility>

namespace {

const char kMaxIdKey[] = "group_max_id";

} // namespace

ZoDeviceGroup::ZoDeviceGroup() : QObject(nullptr) {}

ZoDeviceGroup::ZoDeviceGroup(ZoDevice *device) : QObject(nullptr) {
    type = SingleDevice;
    if (device) {
        _uids.append(device->deviceUid());
        _devices.append(device);
    }
}

ZoDeviceGroup::ZoDeviceGroup(const QVector<ZoDevice *> &devices) : QObject(nullptr) {
    type = Group;
    for (ZoDevice *d : devices) {
        _devices.append(d);
        _uids.append(d ? d->deviceUid() : QString());
    }
}

// The id stays -1, so saving a copied group takes a new number instead of overwriting the source's
// file.
ZoDeviceGroup::ZoDeviceGroup(const ZoDeviceGroup &other)
    : QObject(nullptr), type(other.type), layout(other.layout), _name(other._name),
      _uids(other._uids), _devices(other._devices) {}

ZoDeviceGroup::~ZoDeviceGroup() = default;

ZoDevice *ZoDeviceGroup::firstDevice() const {
    return _devices.isEmpty() ? nullptr : _devices.first();
}

bool ZoDeviceGroup::isEqual(ZoDeviceGroup *other) {
    if (!other)
        return false;
    if (type == SingleDevice && other->type == SingleDevice) {
        ZoDevice *mine = firstDevice();
        if (!mine)
            return false;
        return mine->isEqual(other->firstDevice());
    }
    // Unsaved groups share the id -1, so comparing numbers would make them all equal.
    if (_groupId < 0)
        return other == this;
    return _groupId == other->_groupId;
}

QString ZoDeviceGroup::key() {
    if (type != SingleDevice)
        return QString::number(_groupId);
    if (ZoDevice *d = firstDevice())
        return d->deviceUid();
    return _uids.isEmpty() ? QString() : _uids.first();
}

// Id and list index are kept, so a group keeps its file and position.
void ZoDeviceGroup::updateFrom(const ZoDeviceGroup &other) {
    _name = other._name;
    _uids = other._uids;
    _devices = other._devices;
    layout = other.layout;
    type = other.type;
    thumbValid = false;
}

// Both indexes must be in range. Positions can differ from swapDevices, since relinking skips UIDs
// without a camera: with B missing from A, B, C, C is 2 here and 1 there.
void ZoDeviceGroup::swapUids(int i, int j) {
    std::swap(_uids[i], _uids[j]);
}

void ZoDeviceGroup::swapDevices(int i, int j) {
    std::swap(_devices[i], _devices[j]);
}

void ZoDeviceGroup::clear() {
    _uids.clear();
    _devices.clear();
}

QVector<ZoDeviceGroup *> ZoDeviceGroup::groupsContaining(const QVector<ZoDeviceGroup *> &all) {
    QVector<ZoDeviceGroup *> found;
    if (type != SingleDevice)
        return found;
    ZoDevice *mine = firstDevice();
    for (ZoDeviceGroup *g : all) {
        if (!g || g->type != Group)
            continue;
        for (ZoDevice *d : g->_devices) {
            if (d && d->isEqual(mine)) {
                found.append(g);
                // One match is enough; a camera repeated in a group must not list that group
                // twice.
                break;
            }
        }
    }
    return found;
}

int ZoDeviceGroup::getMaxGroupId() {
    ZoConfigure conf;
    // A result of 0 makes save() try 1 as the next id.
    const int id = conf.intValue(QString::fromLatin1(kMaxIdKey), 0);
    qDebug("getMaxGroupId %d", id);
    return id;
}

void ZoDeviceGroup::setMaxGroupId(int id) {
    ZoConfigure conf;
    conf.setInt(QString::fromLatin1(kMaxIdKey), id);
    qDebug("setMaxGroupId %d", id);
}

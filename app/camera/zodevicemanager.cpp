#include "zodevicemanager.h"

#include "zosavefile.h"

#include "zodevice.h"
#include "zodevicegroup.h"
#include "zodevicemanagerthread.h"
#include "zosavefile.h"
#include "zoutils.h"
#include "zoyelmdevice.h"
#include "zoyelmrules.h"
#include "zoyelmutils.h"

#include <QDir>
#include <mutex>

#include <algorithm>

namespace {

ZoDeviceManager *theInstance = nullptr;

QStringList xmlFiles(const QString &folder) {
    return QDir(folder).entryList(QStringList() << QStringLiteral("*.xml"),
                                  QDir::Files | QDir::Readable, QDir::Name);
}

bool byGroupIndex(const ZoDeviceGroup *a, const ZoDeviceGroup *b) {
    return a->groupIndex < b->groupIndex;
}

} // namespace

ZoDeviceManager::ZoDeviceManager() : QObject(nullptr) {}

ZoDeviceManager::~ZoDeviceManager() {
    releaseThread();
    clearDevices();
    qDeleteAll(_groups);
    _groups.clear();
}

int ZoDeviceManager::createInstance(const QString &devicesDir) {
    if (!theInstance) {
        theInstance = new ZoDeviceManager();
        theInstance->runInit(devicesDir);
    }
    return theInstance ? 0 : -1;
}

ZoDeviceManager *ZoDeviceManager::instance() {
    return theInstance;
}

void ZoDeviceManager::destroyInstance() {
    if (!theInstance)
        return;
    theInstance->release();
    delete theInstance;
    theInstance = nullptr;
}

int ZoDeviceManager::runInit(const QString &devicesDir) {
    load(devicesDir);
    ZoYELMUtils::initVEXO();
    ZoYELMUtils::initAV(32);
    ZoUtils::log("ZoDeviceManager runInit init VEXO & YELM(32)\n", 3);
    startInitThread();
    return 0;
}

void ZoDeviceManager::load(const QString &devicesDir) {
    if (devicesDir.isEmpty())
        return;
    loadDevices(QStringLiteral("%1/ZoYELM").arg(devicesDir));
    loadGroups(QStringLiteral("%1/ZoYELMGroup").arg(devicesDir));
}

void ZoDeviceManager::loadDevices(const QString &folder) {
    // Saves killed midway leave full copies (the password with them).
    ZoSaveFile::removeStale(folder);
    QVector<ZoDevice *> kept;
    for (const QString &name : xmlFiles(folder)) {
        auto *device = new ZoYELMDevice();
        // A UID names the camera's files and folders; one that is not plain
        // letters and digits could reach outside them.
        if (device->readFromFile(QStringLiteral("%1/%2").arg(folder, name)) == 0 &&
            ZoYELMDevice::isSafeUid(device->uid()))
            kept.append(device);
        else
            delete device;
    }
    ZoYELMRules::checkMayLockDeviceList();
    std::lock_guard<std::mutex> lock(listMutex);
    for (ZoDevice *device : kept) {
        if (containsDeviceUnlocked(device))
            delete device; // a later file of a UID already loaded
        else
            _devices.append(device);
    }
}

void ZoDeviceManager::loadGroups(const QString &folder) {
    ZoSaveFile::removeStale(folder);
    for (const QString &name : xmlFiles(folder)) {
        auto *group = new ZoDeviceGroup();
        if (!group->readFromFile(QStringLiteral("%1/%2").arg(folder, name)) ||
            group->isNameEmpty()) {
            delete group;
            continue;
        }
        relinkGroup(group);
        // A second file of the same entry (a copied file, or a second entry
        // of one camera) is left on disk unread: saving both would write one
        // file twice and lose the first entry's content.
        if (containsGroup(group)) {
            delete group;
            continue;
        }
        _groups.append(group);
    }
    std::stable_sort(_groups.begin(), _groups.end(), byGroupIndex);
}

void ZoDeviceManager::clearDevices() {
    ZoYELMRules::checkMayLockDeviceList();
    std::lock_guard<std::mutex> lock(listMutex);
    // Every camera's loops start ending at once, so the joins below overlap
    // instead of taking a receive round each.
    for (ZoDevice *device : qAsConst(_devices))
        device->cancelInit();
    qDeleteAll(_devices);
    _devices.clear();
}

void ZoDeviceManager::release() {
    releaseThread();
    clearDevices();
}

void ZoDeviceManager::lockDevices() {
    ZoYELMRules::checkMayLockDeviceList();
    listMutex.lock();
}

bool ZoDeviceManager::containsDeviceUnlocked(ZoDevice *device) {
    // Read-only walks never detach: detaching an empty vector writes it, and
    // the add flow reads the list while the connect thread walks it.
    return std::any_of(_devices.cbegin(), _devices.cend(),
                       [device](ZoDevice *d) { return d->isEqual(device); });
}

bool ZoDeviceManager::containsDevice(ZoDevice *device, bool lock) {
    if (!lock)
        return containsDeviceUnlocked(device);
    ZoYELMRules::checkMayLockDeviceList();
    std::lock_guard<std::mutex> locker(listMutex);
    return containsDeviceUnlocked(device);
}

ZoDevice *ZoDeviceManager::findDevice(const QString &uid) {
    for (ZoDevice *d : qAsConst(_devices)) {
        if (d->deviceUid() == uid)
            return d;
    }
    return nullptr;
}

bool ZoDeviceManager::addDevice(ZoDevice *device) {
    // The UID names the camera's files and media folders; the loader drops
    // unsafe ones, and one added later is held to the same rule.
    if (!device || !ZoYELMDevice::isSafeUid(device->deviceUid()))
        return false;
    ZoYELMRules::checkMayLockDeviceList();
    std::lock_guard<std::mutex> lock(listMutex);
    if (containsDeviceUnlocked(device))
        return false;
    _devices.append(device);
    return true;
}

void ZoDeviceManager::removeDevice(ZoDevice *device) {
    ZoYELMRules::checkMayLockDeviceList();
    std::lock_guard<std::mutex> lock(listMutex);
    const int i = _devices.indexOf(device);
    if (i >= 0)
        _devices.remove(i);
    relinkGroups();
}

QVector<ZoDeviceGroup *> ZoDeviceManager::singleDeviceGroups() {
    QVector<ZoDeviceGroup *> singles;
    for (ZoDeviceGroup *g : _groups) {
        if (g->type == ZoDeviceGroup::SingleDevice)
            singles.append(g);
    }
    return singles;
}

bool ZoDeviceManager::containsGroup(ZoDeviceGroup *group) {
    if (!group)
        return false;
    return std::any_of(_groups.begin(), _groups.end(),
                       [group](ZoDeviceGroup *g) { return g->isEqual(group); });
}

ZoDeviceGroup *ZoDeviceManager::findDeviceGroup(ZoDevice *device) {
    if (!device)
        return nullptr;
    for (ZoDeviceGroup *g : _groups) {
        if (g->type == ZoDeviceGroup::SingleDevice && g->firstDevice() &&
            g->firstDevice()->isEqual(device))
            return g;
    }
    return nullptr;
}

bool ZoDeviceManager::addGroup(ZoDeviceGroup *group) {
    if (!group || containsGroup(group))
        return false;
    _groups.append(group);
    sortGroups();
    return true;
}

void ZoDeviceManager::removeGroup(ZoDeviceGroup *group) {
    // By the pointer: an entry whose camera file was lost equals no entry,
    // not even itself.
    const int i = _groups.indexOf(group);
    if (i >= 0)
        _groups.remove(i);
}

void ZoDeviceManager::sortGroups() {
    // Stable, so entries with the same index keep their list order.
    std::stable_sort(_groups.begin(), _groups.end(), byGroupIndex);
    for (int i = 0; i < _groups.size(); ++i) {
        _groups[i]->groupIndex = i;
        _groups[i]->save();
    }
}

void ZoDeviceManager::relinkGroup(ZoDeviceGroup *group) {
    group->devices().clear();
    for (const QString &uid : group->uids()) {
        if (ZoDevice *d = findDevice(uid))
            group->devices().append(d);
    }
}

void ZoDeviceManager::relinkGroups() {
    for (ZoDeviceGroup *g : _groups)
        relinkGroup(g);
}

/*
 * Declares the shared store of cameras and list entries, kept as pointers in two vectors that
 * callers reach by reference. Access is coordinated by hand through the lock and unlock pairs,
 * with a separate mutex for the current camera.
 */
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

class ZoDevice;
class ZoDeviceGroup;

// The single owner of every camera and every camera-list entry.
class ZoDeviceManager : public QObject {
    Q_OBJECT
public:
    ZoDeviceManager();
    ~ZoDeviceManager() override;

    static int createInstance(const QString &devicesDir);
    static ZoDeviceManager *instance();
    static void destroyInstance();

    int runInit(const QString &devicesDir);
    void load(const QString &devicesDir);
    void clearDevices();
    void release();

    // Hands out the live vector without locking, so a reference held across a change by another
    // thread needs the list lock.
    QVector<ZoDevice *> &devices() { return _devices; }
    bool containsDevice(ZoDevice *device, bool lock);
    ZoDevice *findDevice(const QString &uid);
    bool addDevice(ZoDevice *device);
    void removeDevice(ZoDevice *device);

    QVector<ZoDeviceGroup *> &groups() { return _groups; }
    QVector<ZoDeviceGroup *> singleDeviceGroups();
    bool containsGroup(ZoDeviceGroup *group);
    ZoDeviceGroup *findDeviceGroup(ZoDevice *device);
    bool addGroup(ZoDeviceGroup *group);
    void removeGroup(ZoDeviceGroup *group);
    void sortGroups();
    void relinkGroups();

    // The mutex is not recursive: a second lock on the same thread blocks for good, and each
    // return path must unlock.
    void lockDevices() { listMutex.lock(); }
    void unlockDevices() { listMutex.unlock(); }
    void lockCurrentDevice() { currentMutex.lock(); }
    void unlockCurrentDevice() { currentMutex.unlock(); }

private:
    void loadDevices(const QString &folder);
    void loadGroups(const QString &folder);
    bool containsDeviceUnlocked(ZoDevice *device);
    void relinkGroup(ZoDeviceGroup *group);

    ZoDevice *currentDevice = nullptr;
    QVector<ZoDevice *> _devices;
    QVector<ZoDeviceGroup *> _groups;
    QMutex listMutex;
    QMutex currentMutex;
};

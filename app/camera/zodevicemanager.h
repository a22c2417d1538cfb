#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <mutex>

class ZoDevice;
class ZoDeviceGroup;
class ZoDeviceManagerThread;

// The single owner of every camera and every camera-list entry.
//
// Locks, outermost first:
//  - threadMutex: starting and stopping the connect thread. The stop holds it
//    while it aborts the current camera and joins the thread, so neither of
//    the other two may be held by whoever stops it.
//  - listMutex (lockDevices): the camera and group lists. The connect thread
//    holds it for a whole pass, connects included.
//  - currentMutex (lockCurrentDevice): which camera the pass is connecting,
//    taken under the list lock or the thread lock, briefly. An abort holds
//    it while it asks the camera to stop, so the camera's session lock comes
//    after it.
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
    // Starts the connect thread; -1 (and nothing started) while one runs.
    int startInitThread();
    // Stops the connect thread, cancelling a connect in progress; returns
    // when it has ended.
    void stopInitThread();
    bool isInitThreadRunning();
    // How often a running connect thread was stopped (paused or ended).
    int initThreadStops() const { return stopsOfRunningThread.load(); }
    void clearDevices();
    void release();
    // The connect pass loop, run by the connect thread.
    void doInit();

    // Cameras answering a search of the local network; the caller owns them.
    int searchLan(QVector<ZoDevice *> &out, int timeoutMs);
    // The camera of one 174-byte search answer, or null when its UID is not
    // plain letters and digits; the caller owns it.
    static ZoDevice *deviceFromLanRecord(const unsigned char *record);
    // Appends a camera for each usable one of the first count records of a
    // buffer of capacity 174-byte records; returns how many were added.
    static int devicesFromLanRecords(const unsigned char *records, int capacity, int count,
                                     QVector<ZoDevice *> &out);
    // Ends a running searchLan (on any thread) within 100 ms.
    static void stopLanSearch();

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

    void lockDevices();
    void unlockDevices() { listMutex.unlock(); }
    void lockCurrentDevice() { currentMutex.lock(); }
    void unlockCurrentDevice() { currentMutex.unlock(); }

private:
    void loadDevices(const QString &folder);
    void loadGroups(const QString &folder);
    bool containsDeviceUnlocked(ZoDevice *device);
    void relinkGroup(ZoDeviceGroup *group);
    void releaseThread();
    // Aborts the connect in progress of the current device, if any.
    void abortCurrentDevice(bool logIt);
    bool connectPass(ZoDeviceManagerThread *self);

    ZoDevice *currentDevice = nullptr;
    QVector<ZoDevice *> _devices;
    QVector<ZoDeviceGroup *> _groups;
    std::mutex listMutex;
    std::mutex currentMutex;
    // Serialises starting and stopping the connect thread.
    std::mutex threadMutex;
    std::atomic<ZoDeviceManagerThread *> initThread{nullptr};
    std::atomic<int> stopsOfRunningThread{0};
};

// The device manager's connect thread: passes over every camera, and the
// stop that cancels a connect in progress.
#include "zodevicemanager.h"

#include "zodevice.h"
#include "zodevicemanagerthread.h"
#include "zoutils.h"
#include "zoyelmdevice.h"
#include "zoyelmrules.h"

#include <mutex>

namespace {

constexpr int kPauseSteps = 60;
constexpr int kPauseStepMs = 100;
constexpr int kReabortMs = 20;

void abortConnectOf(ZoDevice *device) {
    // A camera that has just connected stays connected: only the attempt
    // in progress is cut short.
    if (auto *camera = dynamic_cast<ZoYELMDevice *>(device))
        camera->abortConnect();
    else
        device->cancelInit();
}

} // namespace

void ZoDeviceManagerThread::run() {
    if (manager)
        manager->doInit();
}

int ZoDeviceManager::startInitThread() {
    std::lock_guard<std::mutex> lock(threadMutex);
    if (initThread.load()) {
        ZoUtils::log("ZoDeviceManager start thread refused: one is running\n", 1);
        return -1;
    }
    auto *thread = new ZoDeviceManagerThread(this);
    initThread.store(thread);
    thread->start();
    return 0;
}

void ZoDeviceManager::stopInitThread() {
    releaseThread();
}

bool ZoDeviceManager::isInitThreadRunning() {
    std::lock_guard<std::mutex> lock(threadMutex);
    return initThread.load() != nullptr;
}

void ZoDeviceManager::releaseThread() {
    ZoYELMRules::checkMayWait("the connect thread is stopped from a listener or a cancel");
    ZoUtils::log("ZoDeviceManager release thread began\n", 3);
    std::lock_guard<std::mutex> lock(threadMutex);
    ZoDeviceManagerThread *thread = initThread.load();
    if (thread && QThread::currentThread() == thread) {
        ZoYELMRules::violated("the connect thread joins itself");
        return;
    }
    if (thread) {
        thread->stop();
        abortCurrentDevice(true);
        // An abort that lands after the connect's last check but before the
        // AV login has taken its exit mark is not seen by that login: ask
        // again while waiting, so the login ends within a round trip rather
        // than at its own time-out.
        while (thread->isRunning()) {
            thread->join(kReabortMs);
            abortCurrentDevice(false);
        }
        thread->join();
        delete thread;
        initThread.store(nullptr);
        stopsOfRunningThread.fetch_add(1);
    }
    ZoUtils::log("ZoDeviceManager release thread ended\n", 3);
}

void ZoDeviceManager::abortCurrentDevice(bool logIt) {
    std::lock_guard<std::mutex> current(currentMutex);
    if (!currentDevice)
        return;
    if (logIt)
        ZoUtils::log("ZoDeviceManager current device cancel init\n", 3);
    abortConnectOf(currentDevice);
}

// One pass; false when the thread was stopped during it.
bool ZoDeviceManager::connectPass(ZoDeviceManagerThread *self) {
    ZoYELMRules::checkMayLockDeviceList();
    std::lock_guard<std::mutex> list(listMutex);
    ZoUtils::log("ZoDeviceManager init thread check device init\n", 3);
    for (ZoDevice *device : qAsConst(_devices)) {
        {
            // Looked at under the mutex the stop takes: a stop either comes
            // before this check or finds the camera set and aborts it.
            std::lock_guard<std::mutex> current(currentMutex);
            if (ZoThread::isThreadStopped(self))
                return false;
            currentDevice = device;
            if (auto *camera = dynamic_cast<ZoYELMDevice *>(device))
                camera->clearAbort();
        }
        const QByteArray uid = device->deviceUid().toUtf8();
        ZoUtils::log("ZoDeviceManager runInit device (%s)\n", 3, uid.constData());
        device->checkInit();
        ZoUtils::log("ZoDeviceManager runInit device (%s) ended\n", 3, uid.constData());
        std::lock_guard<std::mutex> current(currentMutex);
        currentDevice = nullptr;
    }
    return true;
}

void ZoDeviceManager::doInit() {
    ZoDeviceManagerThread *self = initThread.load();
    while (!ZoThread::isThreadStopped(self)) {
        if (!connectPass(self))
            return;
        for (int i = 0; i < kPauseSteps && !ZoThread::isThreadStopped(self); ++i)
            self->sleepUnlessStopped(kPauseStepMs);
    }
}

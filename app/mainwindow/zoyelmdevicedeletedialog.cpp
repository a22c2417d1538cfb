/*
 * Takes one list entry out of the device manager and off the disk on a worker thread while the
 * dialog waits modally. start launches removeRoutine, whose closing signal sets ended and accepts
 * the dialog. execUntilEnded belongs after start and waits for the thread as well as the loop.
 */
#include "zoyelmdevicedeletedialog.h"

#include "zodevice.h"
#include "zodevicegroup.h"
#include "zodevicemanager.h"
#include "zoloadingview.h"
#include "zomodalwork.h"
#include "zoutils.h"

ZoYELMDeviceDeleteDialog::ZoYELMDeviceDeleteDialog(QWidget *parent)
    : ZoWorkDialog(parent, "remove_device") {
    setObjectName("deleteDialog");
    connect(this, &ZoYELMDeviceDeleteDialog::_removeThreadEndedSignal, this,
            &ZoYELMDeviceDeleteDialog::_onRemoveThreadEnded, Qt::QueuedConnection);
}

ZoYELMDeviceDeleteDialog::~ZoYELMDeviceDeleteDialog() {
    stopWorker();
}

void ZoYELMDeviceDeleteDialog::stopWorker() {
    if (!thread)
        return;
    thread->stop();
    // removeRoutine does not look at the stop request, so this waits for the whole removal and
    // never cuts it halfway.
    thread->join();
    delete thread;
    thread = nullptr;
}

void ZoYELMDeviceDeleteDialog::start(ZoDeviceGroup *entry) {
    group = entry;
    loadingView()->start(this, QRect());
    ended = false;
    stopWorker();
    ZoUtils::log("start remove thread\n", 1);
    thread = new ZoWorkThread([this] { removeRoutine(); }, this);
    thread->start();
}

int ZoYELMDeviceDeleteDialog::execUntilEnded() {
    ZoModalWork::Scope busy;
    // If the end signal was handled before this call, nothing would be left to end a loop entered
    // now.
    if (!ended)
        exec();
    else
        ZoUtils::log("thread ended aredly\n", 1);
    // A loop ended from outside leaves the worker running: wait for it, so
    // the caller never sees the entry half removed.
    if (thread)
        thread->join();
    ended = true;
    return 1;
}

void ZoYELMDeviceDeleteDialog::_onRemoveThreadEnded() {
    ended = true;
    accept();
}

void ZoYELMDeviceDeleteDialog::removeRoutine() {
    ZoUtils::log("run remove thread\n", 1);
    ZoDeviceManager *manager = ZoDeviceManager::instance();
    if (manager && group && group->type == ZoDeviceGroup::Group) {
        group->remove();
        manager->removeGroup(group);
    } else if (manager && group) {
        // An entry whose camera file was lost has no camera: the entry and
        // its file go all the same.
        ZoDevice *device = group->firstDevice();
        // Paused so that the connect thread is not working on the camera while it is removed and
        // deleted. firstDevice is asked before this because the entry is taken apart below.
        manager->stopInitThread();
        manager->removeGroup(group);
        if (device)
            manager->removeDevice(device);
        group->remove();
        // The camera object is deleted last, once the manager has dropped it and its own removal
        // is done.
        if (device) {
            device->remove();
            delete device;
        }
        manager->startInitThread();
    }
    ZoUtils::log("run remove thread ended\n", 1);
    emit _removeThreadEndedSignal();
}

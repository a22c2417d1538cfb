/*
 * Runs one attempt to add a camera on a worker thread while a modal loop shows progress. start
 * launches tryConnect, which checks the code, connects the camera and, on success, gives it to the
 * device manager. The status returns by signal to _doUpdateDeviceStatus on the GUI thread, which
 * ends the loop; cancelling and destruction go through stopWorker. Whichever of status and cancel
 * is handled first settles _result and the other then does nothing, while handedOver records that
 * the camera has left the dialog's ownership.
 */
#include "zoyelmdeviceadddialog.h"

#include "zodevicegroup.h"
#include "zodevicemanager.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zomodalwork.h"
#include "zonames.h"
#include "zoutils.h"
#include "zoyelmdevice.h"
#include "zoyelmrequest.h"

#include <QCoreApplication>
#include <QPushButton>

namespace {

// The device-type reply.
const int kDeviceTypeReply = 0x681;

} // namespace

ZoYELMDeviceAddDialog::ZoYELMDeviceAddDialog(QWidget *parent)
    : ZoWorkDialog(parent, "adding_camera"), cancel(new QPushButton(this)) {
    setObjectName("addDialog");
    cancel->setObjectName("cancelButton");
    cancel->setText(ZoLanguage::translate("cancel"));
    cancel->setStyleSheet("QPushButton{background:#19a4ff;border-radius:5px;color:#ffffff;};");
    connect(cancel, &QPushButton::clicked, this, &ZoYELMDeviceAddDialog::_onClickCancelButton);
    connect(this, &ZoYELMDeviceAddDialog::updateDeviceStatusSignal, this,
            &ZoYELMDeviceAddDialog::_doUpdateDeviceStatus);
}

ZoYELMDeviceAddDialog::~ZoYELMDeviceAddDialog() {
    // The worker has to end before anything is freed, as it uses its camera without holding the
    // lock.
    stopWorker();
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (device)
        device->setConnectCallback(nullptr, nullptr);
    dropDeviceLocked();
}

QString ZoYELMDeviceAddDialog::nameForCode(const QString &code) {
    // With 21 characters or more this picks characters 18 to 21; a shorter code gives its own last
    // 4.
    return ZoLanguage::translate("camera") + zoCleanName(code.left(21).right(4));
}

void ZoYELMDeviceAddDialog::resizeEvent(QResizeEvent *event) {
    ZoWorkDialog::resizeEvent(event);
    cancel->setGeometry((width() - 120) / 2, height() - 50, 120, 30);
}

void ZoYELMDeviceAddDialog::start(const QString &newCode) {
    code = newCode;
    loadingView()->start(this, QRect());
    stopWorker();
    // Reset after the previous worker has ended, since that worker could still set handedOver.
    _result = None;
    handedOver = false;
    thread = new ZoWorkThread([this] { tryConnect(); }, this);
    thread->start(QThread::InheritPriority);
}

int ZoYELMDeviceAddDialog::execUntilEnded() {
    ZoModalWork::Scope busy;
    const int rc = exec();
    if (_result == None) {
        // The loop was ended from outside: the attempt is cut as by cancel.
        _onClickCancelButton(false);
        // The cancel above has waited for the worker, so handedOver is final. rc was fixed before
        // that and would not show a camera added meanwhile.
        return handedOver ? QDialog::Accepted : QDialog::Rejected;
    }
    return rc;
}

void ZoYELMDeviceAddDialog::stopWorker() {
    if (!thread)
        return;
    thread->stop();
    // A cancel that reaches the camera before its connect begins is kept by
    // it; one that comes before the camera exists is not, so repeat.
    while (thread->isRunning()) {
        {
            // Held for the cancel alone and released before the join, because tryConnect needs
            // this mutex to finish.
            std::lock_guard<std::mutex> lock(deviceMutex);
            if (device)
                device->cancelInit();
        }
        thread->join(10);
    }
    delete thread;
    thread = nullptr;
}

void ZoYELMDeviceAddDialog::dropDeviceLocked() {
    // The caller holds deviceMutex. The entry, built on the camera, goes before it, and the null
    // pointers make a second call harmless.
    delete group;
    group = nullptr;
    delete device;
    device = nullptr;
}

void ZoYELMDeviceAddDialog::tryConnect() {
    ZoDeviceManager *manager = ZoDeviceManager::instance();
    ZoYELMDevice *made = new ZoYELMDevice(code);
    // The record outlives this worker: it belongs to the GUI thread.
    made->moveToThread(QCoreApplication::instance()->thread());
    {
        // From here on stopWorker can reach the camera to cancel its connect.
        std::lock_guard<std::mutex> lock(deviceMutex);
        device = made;
    }
    int status = -1;
    bool paused = false;
    // A code that yields no UID or password fails before the connect thread is paused.
    if (made->deviceUid().isEmpty() || made->password().isEmpty() || !manager) {
        status = -1;
    } else if (manager->containsDevice(made, false)) {
        status = 1;
    } else {
        manager->stopInitThread();
        paused = true;
        // The first test skips the connect after an early cancel; the second keeps a camera from
        // being added when the cancel came during init.
        if (!thread->isStopped() && made->init() == 0 && !thread->isStopped()) {
            auto *entry = new ZoDeviceGroup(made);
            entry->moveToThread(QCoreApplication::instance()->thread());
            const QString name = nameForCode(code);
            made->setName(name);
            entry->setName(name);
            // A UID the manager refuses (not plain letters and digits) fails
            // like an unknown code.
            if (manager->addDevice(made)) {
                manager->addGroup(entry);
                made->save();
                entry->save();
                std::lock_guard<std::mutex> lock(deviceMutex);
                // The manager has the camera now: a cleared device keeps the dialog from deleting
                // it, and handedOver turns a late cancel into Added.
                device = nullptr;
                handedOver = true;
                status = 0;
            } else {
                std::lock_guard<std::mutex> lock(deviceMutex);
                // Kept so that dropDeviceLocked frees the refused entry together with its camera.
                group = entry;
            }
        }
    }
    // Queued to the GUI thread, whose slot calls stopWorker and so waits for the cleanup and
    // restart below.
    emit updateDeviceStatusSignal(status);
    if (status != 0) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        dropDeviceLocked();
    }
    // Comes last, after a failed camera is deleted, and on every path that paused the thread.
    if (paused)
        manager->startInitThread();
}

void ZoYELMDeviceAddDialog::_doUpdateDeviceStatus(int status) {
    // A status that arrives after a cancel was already answered.
    if (_result != None)
        return;
    loadingView()->stop();
    // Status values are not Result values: status 1 becomes Exists, which is 2, whereas 1 as a
    // Result means Cancelled. Any status other than 0 and 1 becomes Failed.
    _result = status == 0 ? Added : status == 1 ? Exists : Failed;
    stopWorker();
    accept();
}

void ZoYELMDeviceAddDialog::_onClickCancelButton(bool) {
    if (_result != None)
        return;
    _result = Cancelled;
    stopWorker();
    loadingView()->stop();
    // Read after stopWorker has returned, when the worker can no longer change it.
    if (handedOver) {
        // Too late to cancel: the camera is in the list.
        _result = Added;
        accept();
        return;
    }
    rejectNow();
}

void ZoYELMDeviceAddDialog::onConnectStatus(void *context, int status) {
    if (context)
        emit static_cast<ZoYELMDeviceAddDialog *>(context)->updateDeviceStatusSignal(status);
}

void ZoYELMDeviceAddDialog::onResponse(void *context, ZoYELMResponse *response) {
    auto *dialog = static_cast<ZoYELMDeviceAddDialog *>(context);
    if (!dialog || !response || response->type() != kDeviceTypeReply)
        return;
    const QByteArray &payload = response->bytes();
    if (payload.size() < 4)
        return;
    const auto *p = reinterpret_cast<const unsigned char *>(payload.constData());
    // Little-endian: the bytes 02 01 00 00 give 2 + 256 = 258. The top byte is shifted as unsigned
    // because 0x80 and above would not fit a signed int.
    const int mode = int(p[0] | (p[1] << 8) | (p[2] << 16) | (unsigned(p[3]) << 24));
    // The worker may drop the camera at any moment, so the test and the call share one lock.
    std::lock_guard<std::mutex> lock(dialog->deviceMutex);
    if (dialog->device)
        dialog->device->setMode(mode);
}

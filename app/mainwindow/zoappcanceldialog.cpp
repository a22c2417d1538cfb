/*
 * Runs the closing work on a worker thread behind a modal dialog, which closes when the worker
 * signals its end.
 */
#include "zoappcanceldialog.h"

#include "zodevicemanager.h"
#include "zoloadingview.h"
#include "zomodalwork.h"
#include "zoutils.h"

ZoAppCancelDialog::ZoAppCancelDialog(QWidget *parent)
    : ZoWorkDialog(parent, "exiting_the_application") {
    setObjectName("exitDialog");
    // The signal is emitted on the worker thread; queuing makes accept() run in the dialog's own
    // thread, once an event loop runs there.
    connect(this, &ZoAppCancelDialog::_appCancelThreadEndedSignal, this,
            &ZoAppCancelDialog::_onAppCancelThreadEnded, Qt::QueuedConnection);
}

ZoAppCancelDialog::~ZoAppCancelDialog() {
    if (thread) {
        thread->stop();
        thread->join();
        delete thread;
    }
}

int ZoAppCancelDialog::execUntilEnded() {
    ZoModalWork::Scope busy;
    thread = new ZoWorkThread([this] { exitRoutine(); });
    thread->start();
    if (thread->isFinished()) {
        ZoUtils::log("app cancel thread ended aredly\n", 1);
        return 1;
    }
    loadingView()->start(this, QRect());
    exec();
    // The worker signals before its last log line, so it may still be running when exec() returns.
    thread->join();
    return 1;
}

void ZoAppCancelDialog::_onAppCancelThreadEnded() {
    accept();
}

void ZoAppCancelDialog::exitRoutine() {
    ZoUtils::log("app thread start\n", 1);
    if (ZoDeviceManager *manager = ZoDeviceManager::instance()) {
        // Stopped first, so that it is not left working with devices that are being cleared.
        manager->stopInitThread();
        manager->clearDevices();
    }
    emit _appCancelThreadEndedSignal();
    ZoUtils::log("app thread ended\n", 1);
}

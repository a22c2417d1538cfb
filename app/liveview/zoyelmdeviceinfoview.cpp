/*
 * Shows one camera's details and carries out its card cleanup and unbind requests. Requests leave
 * through sendIOCtrl, and the replies reach responseCallback on the camera's receive thread, where
 * they are decoded into fields guarded by the mutex. A signal then takes control to the page's own
 * thread, where a slot copies the fields and fills the labels, so widgets are not touched from the
 * receive thread. The listener is registered with a raw pointer to the page and must be removed
 * before the page or the camera goes away.
 */
#include "zoyelmdeviceinfoview.h"

#include "zoalertdialog.h"
#include "zoctrlmsg.h"
#include "zodialog.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zoyelmdevice.h"
#include "zoyelmdeviceinfoviewui.h"

#include <QDebug>
#include <QLabel>
#include <QMutexLocker>
#include <QPushButton>

using namespace zoctrl;

namespace {
QString tr_(const char *key) {
    return ZoLanguage::translate(QLatin1String(key));
}
} // namespace

ZoYELMDeviceInfoView::ZoYELMDeviceInfoView(QWidget *parent, ZoDevice *device)
    : QWidget(parent), _ui(new ZoYELMDeviceInfoViewUI(this)) {
    setObjectName(QStringLiteral("deviceInfoView"));
    setDevice(device);
    connect(this, &ZoYELMDeviceInfoView::updateDeviceInfo, this,
            &ZoYELMDeviceInfoView::_onUpdateDeviceInfo);
    connect(this, &ZoYELMDeviceInfoView::updateSDCardCleanupViewSignal, this,
            &ZoYELMDeviceInfoView::_doUpdateSDCardCleanupView);
    connect(_ui->backButton, &QPushButton::clicked, this,
            &ZoYELMDeviceInfoView::_onClickUIBackButton);
    connect(_ui->cleanupButton, &QPushButton::clicked, this,
            &ZoYELMDeviceInfoView::_onClickUISdcardCleanupButton);
    connect(_ui->unbindButton, &QPushButton::clicked, this,
            &ZoYELMDeviceInfoView::_onClickUIUnbindButton);
}

ZoYELMDeviceInfoView::~ZoYELMDeviceInfoView() {
    // The camera holds this page as a bare context pointer, so a reply arriving after destruction
    // would use a dead object.
    if (_device)
        _device->removeResponseCallback(this);
}

void ZoYELMDeviceInfoView::setDevice(ZoDevice *device) {
    if (!device) {
        // Hidden by the grid: no listener may stay on a camera that a flow
        // may delete next.
        if (_device)
            _device->removeResponseCallback(this);
        _device = nullptr;
        _ui->loadingView->stop();
        return;
    }
    if (device->type() != ZoDevice::KindYELM)
        return;
    // Also runs when the same camera is set again, so that the page is not registered twice.
    if (_device)
        _device->removeResponseCallback(this);
    _device = static_cast<ZoYELMDevice *>(device);
    for (QLabel *value : {_ui->modelValue, _ui->firmwareValue, _ui->networkNameValue, _ui->ipValue,
                          _ui->macValue, _ui->freeValue, _ui->totalValue})
        value->clear();
    // Local copies let the labels be set after the lock is released.
    QString shownName, shownUid;
    {
        QMutexLocker lock(&mutex);
        name = _device->displayName();
        uid = _device->uid();
        shownName = name;
        shownUid = uid;
    }
    // The listener is in place before the requests go out, so that a quick reply is not missed.
    _device->addResponseCallback(this, &ZoYELMDeviceInfoView::responseCallback);
    requestDeviceInfo();
    _ui->nameValue->setText(shownName);
    _ui->uidValue->setText(shownUid);
    _ui->loadingView->setText(QString());
    // Stays up until the first reply of either kind reaches _onUpdateDeviceInfo, which stops it.
    _ui->loadingView->start(_ui->content);
}

// QWidget::show is not virtual, so the fresh request is made only when the call goes through this
// class's type.
void ZoYELMDeviceInfoView::show() {
    QWidget::show();
    requestDeviceInfo();
}

// Sends two independent requests, each with four zero bytes as its body. Their replies may come in
// either order, and each one refreshes the whole page.
void ZoYELMDeviceInfoView::requestDeviceInfo() {
    if (!_device)
        return;
    const char zeros[4] = {};
    _device->sendIOCtrl(int(IOTYPE_USER_IPCAM_GETWIFI_REQ), zeros, 4);
    _device->sendIOCtrl(int(IOTYPE_USER_IPCAM_DEVICEINFO_REQ), zeros, 4);
}

// Takes the mutex itself. The mutex is not recursive, so a caller that already holds it would
// deadlock.
int ZoYELMDeviceInfoView::freeSize() {
    QMutexLocker lock(&mutex);
    return _freeSize;
}

int ZoYELMDeviceInfoView::totalSize() {
    QMutexLocker lock(&mutex);
    return _totalSize;
}

QString ZoYELMDeviceInfoView::versionText(uint32_t v) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((v >> 24) & 0xFF)
        .arg((v >> 16) & 0xFF)
        .arg((v >> 8) & 0xFF)
        .arg(v & 0xFF);
}

// Shifting by 10 divides by 1024 and rounds down, so 15193 gives "14G" and 1023 gives "0G".
// Negative sizes are shown as "0G".
QString ZoYELMDeviceInfoView::sizeText(int megabytes) {
    return QStringLiteral("%1G").arg(megabytes < 0 ? 0 : megabytes >> 10);
}

void ZoYELMDeviceInfoView::responseCallback(void *context, ZoYELMResponse *response) {
    auto *self = static_cast<ZoYELMDeviceInfoView *>(context);
    if (!response)
        return;
    const auto *data = reinterpret_cast<const uint8_t *>(response->data());
    const size_t size = size_t(response->size());
    switch (uint32_t(response->type())) {
    case IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB: {
        const SMsgAVIoctrlGetWifiResp_zeb r = SMsgAVIoctrlGetWifiResp_zeb::decode(data, size);
        {
            // The block ends before the emit. Were the slot run directly on this thread, it would
            // lock the same mutex and hang.
            QMutexLocker lock(&self->mutex);
            self->networkName = QString::fromStdString(r.ssid);
            self->ip = QString::fromStdString(r.ip);
            self->mac = QString::fromStdString(r.mac);
        }
        qDebug("SMsgAVIoctrlGetWifiResp_zeb ssid = %s, ip = %s, mac = %s", r.ssid.c_str(),
               r.ip.c_str(), r.mac.c_str());
        emit self->updateDeviceInfo();
        break;
    }
    case IOTYPE_USER_IPCAM_DEVICEINFO_RESP: {
        const SMsgAVIoctrlDeviceInfoResp r = SMsgAVIoctrlDeviceInfoResp::decode(data, size);
        {
            QMutexLocker lock(&self->mutex);
            self->model = QString::fromStdString(r.model);
            self->firmware = versionText(r.version);
            self->_freeSize = int(r.free);
            self->_totalSize = int(r.total);
        }
        // The model is printed from its bounded copy, never from the record.
        qDebug("SMsgAVIoctrlDeviceInfoResp model = %s, free = %d, total = %d, version = %d",
               r.model.c_str(), int(r.free), int(r.total), int(r.version));
        emit self->updateDeviceInfo();
        break;
    }
    case IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_RESP: {
        SMsgAVIoctrlFormatExtStorageResp r;
        // A reply too short to hold the result is dropped without a signal, so no outcome is
        // announced from missing bytes.
        if (!SMsgAVIoctrlFormatExtStorageResp::decodeAtLeast(
                data, size, SMsgAVIoctrlFormatExtStorageResp::kResultEnd, &r))
            return;
        qDebug("SMsgAVIoctrlFormatExtStorageResp result = %d", int(r.result));
        emit self->updateSDCardCleanupViewSignal(int(r.result));
        break;
    }
    default:
        break;
    }
}

void ZoYELMDeviceInfoView::_onUpdateDeviceInfo() {
    // Texts and labels are paired by index, so both arrays must keep the same order. The copies
    // keep the lock short and free of widget calls.
    QString texts[7];
    int freeMB, totalMB;
    {
        QMutexLocker lock(&mutex);
        texts[0] = name;
        texts[1] = model;
        texts[2] = uid;
        texts[3] = firmware;
        texts[4] = networkName;
        texts[5] = ip;
        texts[6] = mac;
        freeMB = _freeSize;
        totalMB = _totalSize;
    }
    QLabel *labels[7] = {_ui->nameValue,        _ui->modelValue, _ui->uidValue, _ui->firmwareValue,
                         _ui->networkNameValue, _ui->ipValue,    _ui->macValue};
    for (int i = 0; i < 7; ++i)
        labels[i]->setText(texts[i]);
    _ui->freeValue->setText(sizeText(freeMB));
    _ui->totalValue->setText(sizeText(totalMB));
    // Matches the check in the cleanup click slot: a total of zero or less means there is no card
    // to clean.
    _ui->setCleanupEnabledLook(totalMB >= 1);
    _ui->loadingView->stop();
}

void ZoYELMDeviceInfoView::_onClickUIBackButton(bool) {
    emit clickBackButton();
}

void ZoYELMDeviceInfoView::_onClickUISdcardCleanupButton(bool) {
    // The button can still be clicked while it looks disabled, so the card is checked here.
    if (totalSize() <= 0 || !_device)
        return;
    ZoAlertDialog dialog;
    dialog.setObjectName(QStringLiteral("cleanupConfirmDialog"));
    dialog.setText(tr_("sdcard_cleanup"));
    ZoDialog::centerOn(this, &dialog);
    // exec runs its own event loop, during which setDevice(nullptr) may arrive, so the camera is
    // checked again before use.
    if (dialog.exec() != 1 || !_device)
        return;
    const char zeros[8] = {};
    _device->sendIOCtrl(int(IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ), zeros, 8);
    _ui->loadingView->setText(QStringLiteral("%1...").arg(tr_("cleaning_up")));
    _ui->loadingView->start(_ui->content);
}

void ZoYELMDeviceInfoView::_doUpdateSDCardCleanupView(int result) {
    _ui->loadingView->stop();
    if (result == 0) {
        // After a successful format the free space is taken to be the whole card until the camera
        // answers the query below. The lock ends with this block because _onUpdateDeviceInfo takes
        // it again.
        QMutexLocker lock(&mutex);
        _freeSize = _totalSize;
    }
    _onUpdateDeviceInfo();
    // The card's real state either way: a failed format may still have
    // changed it.
    if (_device) {
        // Sent before the dialog opens, since exec holds this function until it closes. The reply
        // can still update the labels behind the dialog.
        const char zeros[4] = {};
        _device->sendIOCtrl(int(IOTYPE_USER_IPCAM_DEVICEINFO_REQ), zeros, 4);
    }
    ZoAlertDialog dialog;
    dialog.setObjectName(QStringLiteral("cleanupResultDialog"));
    dialog.setText(tr_(result == 0 ? "sdcard_cleanup_success" : "sdcard_cleanup_failed"));
    ZoDialog::centerOn(this, &dialog);
    dialog.exec();
}

void ZoYELMDeviceInfoView::_onClickUIUnbindButton(bool) {
    ZoAlertDialog dialog;
    dialog.setObjectName(QStringLiteral("unbindConfirmDialog"));
    dialog.setTitle(tr_("it_will_automatically_delete_all_local_information_after_the_camera_is_"
                        "unlinked"));
    ZoDialog::centerOn(this, &dialog);
    // The page only announces the wish to unbind and keeps its camera; the receiver of the signal
    // does the rest. The pointer is checked after exec for the same reason as in the cleanup slot.
    if (dialog.exec() == 1 && _device)
        emit unbindDevice(_device);
}

void ZoYELMDeviceInfoView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _ui->setGeometry(0, 0, width(), height());
}

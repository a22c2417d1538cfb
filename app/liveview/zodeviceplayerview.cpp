/*
 * Connects one device to a player and the on-screen controls: live playback, volume, pan and tilt,
 * snapshots and recording. start() opens a numbered session, and player, recorder and camera
 * callbacks turn events into signals that carry that number. The slots compare it with the current
 * session before touching the widgets, so events from a stopped or replaced stream are dropped. A
 * single-shot timer polls an offline or failed device and starts the stream again once it is
 * online. setDevice() ends the session, so start() has to follow it.
 */
#include "zodeviceplayerview.h"

#include "zoalertdialog.h"
#include "zoapplication.h"
#include "zoctrlmsg.h"
#include "zodeviceplayer.h"
#include "zodeviceplayerviewui.h"
#include "zodevicerecordview.h"
#include "zodialog.h"
#include "zodirectorydialog.h"
#include "zofileutils.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zoplayerrecorder.h"
#include "zopushbutton.h"
#include "zoutils.h"
#include "zovideoview.h"
#include "zoyelmdevice.h"
#include "zoyelmdeviceptzview.h"

#include "zoclicker.h"
#include <QDateTime>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

using namespace zoctrl;

namespace {
QString tr_(const char *key) {
    return ZoLanguage::translate(QLatin1String(key));
}
} // namespace

ZoDevicePlayerView::ZoDevicePlayerView(QWidget *parent)
    : QWidget(parent), _ui(new ZoDevicePlayerViewUI(this)), _player(new ZoDevicePlayer(this)),
      _checkTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("playerView"));
    _checkTimer->setObjectName(QStringLiteral("checkTimer"));
    _checkTimer->setSingleShot(true);
    connect(_checkTimer, &QTimer::timeout, this, &ZoDevicePlayerView::_invokeCheckPlayer);

    // The callbacks further down report through these signals. A default Qt connection queues the
    // call when the emitting thread is not the receiver's, so the slots run in this widget's
    // thread and may touch the controls.
    connect(this, &ZoDevicePlayerView::startSignal, this, &ZoDevicePlayerView::_doStart);
    connect(this, &ZoDevicePlayerView::hideLoadingSignal, this,
            &ZoDevicePlayerView::_doHideLoading);
    connect(this, &ZoDevicePlayerView::startCheckSignal, this, &ZoDevicePlayerView::_doStartCheck);
    connect(this, &ZoDevicePlayerView::updateResolutionSignal, this,
            &ZoDevicePlayerView::_doUpdateVideoResolution);
    connect(this, &ZoDevicePlayerView::updateRecordTimeSignal, this,
            &ZoDevicePlayerView::_doUpdateRecordTime);
    connect(this, &ZoDevicePlayerView::updateDeviceTypeSignal, this,
            &ZoDevicePlayerView::_doUpdateDeviceType);
    connect(this, &ZoDevicePlayerView::updateSpeedLabelSignal, this,
            &ZoDevicePlayerView::_doUpdateSpeedLabel);
    connect(this, &ZoDevicePlayerView::hideRecordView, this,
            &ZoDevicePlayerView::_doHideRecordView);

    connect(_ui->sdcardButton, &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickUISdcardButton);
    connect(_ui->closeButton, &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickUICloseButton);
    connect(_ui->playButton, &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickUIPlayButton);
    connect(_ui->recordButton, &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickUIRecordButton);
    connect(_ui->captureButton, &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickUICaptureButton);
    connect(_ui->ptzButton, &QPushButton::clicked, this, &ZoDevicePlayerView::_onClickUIPtzButton);
    connect(_ui->hdButton, &QPushButton::clicked, this, &ZoDevicePlayerView::_onClickUIHdButton);
    connect(_ui->volumeButton, &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickUIVolumeButton);
    connect(_ui->settingsButton, &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickUISettingsButton);
    connect(_ui->fullscreenButton, &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickUIFullscreenButton);
    connect(_ui->recordBar->cancelButton(), &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickCancelRecordButton);
    connect(_ui->recordBar->saveButton(), &QPushButton::clicked, this,
            &ZoDevicePlayerView::_onClickSaveRecordButton);
    setFocusPolicy(Qt::StrongFocus);
    connect(_ui->clicker, &ZoClicker::doubleClick, this,
            &ZoDevicePlayerView::_onDoubleClickVideoView);

    // Starts silent; setDevice() picks the real volume.
    _player->setVolume(0.0);
    _player->setVideoView(_ui->videoView);
    _player->setCallback(this, &ZoDevicePlayerView::playerCallback);
    _player->setRecordCallback(this, &ZoDevicePlayerView::recordCallback);
    setAttribute(Qt::WA_MouseTracking);
}

ZoDevicePlayerView::~ZoDevicePlayerView() {
    // The camera holds this object as its callback context, so it is unregistered before anything
    // is torn down.
    if (_camera)
        _camera->removeResponseCallback(this);
    _generation.store(0);
    stopCheckTimer();
    _player->stopPlay();
    // Deleted here although it is a child, so it goes while the video view it draws to still
    // exists. Qt takes it off the child list, so it is not deleted twice.
    delete _player;
}

// Zero means no session. If a signal was sent in session 4 and the view was stopped and started
// since, the current value is 5 and the signal is ignored.
bool ZoDevicePlayerView::current(int generation) const {
    return generation != 0 && generation == _generation.load();
}

// Ends the old session completely before the new device is wired in. A null device is allowed and
// leaves an empty, silent view. Playback does not begin here.
void ZoDevicePlayerView::setDevice(ZoDevice *device) {
    if (_camera)
        _camera->removeResponseCallback(this);
    // Cleared before the player stops, so signals already queued by the old stream no longer
    // match.
    _generation.store(0);
    _ui->speedLabel->hide();
    _ui->hidePtzPad();
    _ui->hideRecordBar();
    _player->stopPlay();

    _camera = nullptr;
    _device = device;
    // _camera is set only for the KindYELM type. For other devices it stays null, which turns off
    // stored volume, camera requests and the reported device type.
    if (!device || device->type() != ZoDevice::KindYELM) {
        _player->setVolume(0.0);
        _ui->volumeButton->setSelected(false);
        _player->setDevice(device);
        _ui->ptzPad->setDevice(device);
        if (!device) {
            _ui->setName(QString());
            _ui->setStatus(QString());
            _ui->loadingView->stop();
            _ui->setPlaying(true);
            _deviceType.store(0);
            applyDeviceType();
            return;
        }
    } else {
        _camera = static_cast<ZoYELMDevice *>(device);
        _camera->addResponseCallback(this, &ZoDevicePlayerView::responseCallback);
        // In group mode the stored volume is ignored and the view is muted. A selected volume
        // button means muted.
        const double volume = _groupMode ? 0.0 : _camera->volume();
        _ui->volumeButton->setSelected(volume == 0.0);
        qDebug("volume = %lf", volume);
        _player->setVolume(volume);
        _player->setDevice(device);
        _ui->ptzPad->setDevice(device);
    }
    _ui->setName(device->displayName());
    _ui->setStatus(tr_(device->isOnline() ? "online" : "offline"));
    _ui->loadingView->stop();
    _ui->setPlaying(true);
    // The camera's own mode() decides on the pan and tilt button until the reply to the device
    // type request replaces it.
    _deviceType.store(_camera ? _camera->mode() : 0);
    applyDeviceType();
    if (_camera) {
        // Replies arrive in responseCallback(). The quality reply is shown together with the
        // version from the device info reply, which is why that request goes out first.
        _camera->sendIOCtrl(int(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ));
        _camera->sendIOCtrl(int(IOTYPE_USER_IPCAM_DEVICEINFO_REQ));
        _camera->sendIOCtrl(int(IOTYPE_USER_IPCAM_GETQUALITY_REQ));
    }
}

void ZoDevicePlayerView::setMode(int mode) {
    _ui->setMode(mode);
}

void ZoDevicePlayerView::windDown() {
    _player->windDown();
}

void ZoDevicePlayerView::start() {
    _doStart();
}

// Also reached from the check timer through startSignal, so it first clears whatever an earlier
// attempt left behind.
void ZoDevicePlayerView::_doStart() {
    // A failed stream is no longer running but still holds its stages.
    _player->stopPlay();
    stopCheckTimer();
    if (!_device) {
        _generation.store(0);
        return;
    }
    // Takes the next session number and skips 0, which is reserved for no session: if the
    // increment lands on 0, it is incremented once more to 1.
    _generation.store(++_lastGeneration == 0 ? ++_lastGeneration : _lastGeneration);
    // An offline device keeps its new session number, since the check timer gives up when the
    // number is 0.
    if (!_device->isOnline()) {
        startCheckTimer();
        return;
    }
    // A negative result just takes the loading display away; no check is scheduled at this point.
    if (_player->play() < 0) {
        _ui->loadingView->stop();
        return;
    }
    qDebug("open > 0 showLoading");
    // Stays up until the play-started event or a stop of the loading view elsewhere takes it down.
    _ui->showLoading();
}

// The timer fires once per start, so every check that wants another one has to arm it again.
// Starting it while active restarts the interval.
void ZoDevicePlayerView::startCheckTimer() {
    _checkTimer->start(CheckIntervalMs);
}

void ZoDevicePlayerView::stopCheckTimer() {
    _checkTimer->stop();
}

bool ZoDevicePlayerView::isChecking() const {
    return _checkTimer->isActive();
}

// One polling step. Online ends the polling and restarts a player that is not running; offline
// stops the player and arms the next check. With no device or no session the polling simply ends.
void ZoDevicePlayerView::_invokeCheckPlayer() {
    qDebug("check play 2000ms");
    if (!_device || _generation.load() == 0)
        return;
    if (_device->isOnline()) {
        _ui->setStatus(tr_("online"));
        stopCheckTimer();
        if (!_player->isRunning())
            emit startSignal();
    } else {
        _ui->setStatus(tr_("offline"));
        _player->stopPlay();
        _ui->loadingView->stop();
        startCheckTimer();
    }
}

// Handles a failed open. It waits one interval before the next check, so a device that is online
// but keeps failing is retried at that pace and not in a tight loop.
void ZoDevicePlayerView::_doStartCheck(int generation) {
    if (!current(generation))
        return;
    _player->stopPlay();
    _ui->loadingView->stop();
    startCheckTimer();
}

void ZoDevicePlayerView::_doHideLoading(int generation) {
    if (current(generation))
        _ui->loadingView->stop();
}

// Ends the session but keeps the device, so start() can be called again. The number is cleared
// first to reject late signals, and the picture is blanked last, after the player has stopped.
void ZoDevicePlayerView::stop() {
    _generation.store(0);
    _ui->fullscreenButton->setSelected(false);
    _ui->hidePtzPad();
    stopCheckTimer();
    _player->stopPlay();
    _ui->videoView->displayFrame(nullptr);
}

void ZoDevicePlayerView::leaveFullscreen() {
    _ui->fullscreenButton->setSelected(false);
}

void ZoDevicePlayerView::updateLayout() {
    _ui->setGeometry(0, 0, width(), height());
    _ui->updateLayout();
}

void ZoDevicePlayerView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _ui->setGeometry(0, 0, width(), height());
    _ui->updateLayout();
}

// The point is in the parent's coordinates, hence the shift by pos(). With the video at (0, 30) in
// a view placed at (100, 50), the hit area starts at (100, 80).
bool ZoDevicePlayerView::containsVideoPoint(int x, int y) const {
    return _ui->videoView->geometry().translated(pos()).contains(x, y);
}

// Fills the target with black and stretches a current snapshot over it without keeping the aspect
// ratio. The snapshot passes through a temporary file in the device's cache folder. With no device
// or no snapshot the result is plain black, and the return value is 0 in every case.
int ZoDevicePlayerView::renderPreview(QPixmap *target) {
    if (!target)
        return 0;
    QPixmap picture;
    if (_device && ZoFileUtils::instance()) {
        const QString path = QStringLiteral("%1/tmp.jpg")
                                 .arg(ZoFileUtils::instance()->cacheDir(_device->deviceUid()));
        if (_ui->videoView->saveSnapshot(path))
            picture.load(path);
        // Removed whether or not the snapshot worked, so no old picture can be loaded next time.
        ZoFileUtils::removeFile(path);
    }
    QPainter painter(target);
    painter.fillRect(target->rect(), Qt::black);
    if (!picture.isNull())
        painter.drawPixmap(target->rect(), picture, picture.rect());
    return 0;
}

// Overwrites one fixed file per device. The path is returned even when the snapshot fails;
// playerViewThumbUpdate is what tells that a new picture was written.
QString ZoDevicePlayerView::saveThumbnail() {
    if (!_device || !ZoFileUtils::instance())
        return QString();
    const QString path =
        QStringLiteral("%1/thumb.jpg").arg(ZoFileUtils::instance()->cacheDir(_device->deviceUid()));
    if (_ui->videoView->saveSnapshot(path))
        emit playerViewThumbUpdate(this);
    return path;
}

// Divides by 1024 and rounds to a whole number: 204800 gives "200KB/s". Negative input is shown as
// 0.
QString ZoDevicePlayerView::speedText(int speed) {
    const int s = speed < 0 ? 0 : speed;
    char text[64];
    std::snprintf(text, sizeof text, "%.0lfKB/s", s / 1024.0);
    return QString::fromLatin1(text);
}

// The label is shown here and not at start, so it appears with the first measured value.
void ZoDevicePlayerView::_doUpdateSpeedLabel(int speed, int generation) {
    if (!current(generation))
        return;
    _ui->setSpeedText(speedText(speed));
    _ui->speedLabel->show();
}

void ZoDevicePlayerView::playerCallback(void *user, int event, double, double) {
    auto *self = static_cast<ZoDevicePlayerView *>(user);
    // Read when the event arrives, not when the slot runs; that difference is what lets the slots
    // recognise a late event.
    const int generation = self->_generation.load();
    switch (event) {
    case ZoBasePlayerOpenFailed:
        qDebug("ZoBasePlayerOpenFailed");
        emit self->startCheckSignal(generation);
        break;
    case ZoBasePlayerPlayStarted:
        emit self->hideLoadingSignal(generation);
        // No thumbnail is written for a stream whose session has already ended.
        if (generation != 0)
            self->saveThumbnail();
        break;
    case ZoBasePlayerPlayEnded:
        qDebug("ZoBasePlayerPlayEnded");
        break;
    case ZoBasePlayerTimeUpdated:
        emit self->updateSpeedLabelSignal(self->_player->speed(), generation);
        break;
    default:
        break;
    }
}

// Runs for each camera reply and checks the length before reading any payload byte. Replies that
// are too short or of another type are ignored. Values are stored in atomics or passed by signal,
// and no widget is touched here.
void ZoDevicePlayerView::responseCallback(void *context, ZoYELMResponse *response) {
    auto *self = static_cast<ZoDevicePlayerView *>(context);
    if (!response)
        return;
    const auto *data = reinterpret_cast<const uint8_t *>(response->data());
    const size_t size = size_t(response->size());
    const int generation = self->_generation.load();
    switch (uint32_t(response->type())) {
    case IOTYPE_USER_IPCAM_GETQUALITY_RESP: {
        // The quality is the fifth byte, so at least 5 bytes are needed.
        if (size < 5)
            return;
        const int quality = data[4];
        const int version = self->_version.load();
        qDebug("resp->quality = %d, version = %d", quality, version);
        emit self->updateResolutionSignal(quality, version, generation);
        break;
    }
    case IOTYPE_USER_IPCAM_DEVICEINFO_RESP: {
        SMsgAVIoctrlDeviceInfoResp info;
        if (!SMsgAVIoctrlDeviceInfoResp::decodeAtLeast(
                data, size, SMsgAVIoctrlDeviceInfoResp::kVersionEnd, &info))
            return;
        // Stored without a signal; the next quality reply picks it up.
        self->_version.store(int(info.version));
        qDebug("version = %d", int(info.version));
        break;
    }
    case IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP: {
        if (size < 4)
            return;
        // Assembles a little-endian 32-bit value: bytes 1, 2, 0, 0 give 1 + 512 = 513. The casts
        // to unsigned keep the shift by 24 out of the sign bit of an int.
        const int type = int(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                             uint32_t(data[3]) << 24);
        // Stored before the signal, because the slot reads it back from _deviceType.
        self->_deviceType.store(type);
        qDebug("device type = %d", type);
        emit self->updateDeviceTypeSignal(generation);
        break;
    }
    default:
        break;
    }
}

void ZoDevicePlayerView::_doUpdateVideoResolution(int quality, int version, int generation) {
    if (current(generation))
        _ui->updateResolution(quality, version);
}

void ZoDevicePlayerView::_doUpdateDeviceType(int generation) {
    if (current(generation))
        applyDeviceType();
}

void ZoDevicePlayerView::applyDeviceType() {
    if (_deviceType.load() == int(DEVICETYPE_PTZ))
        _ui->showPtzButton();
    else
        _ui->hidePtzButton();
}

bool ZoDevicePlayerView::mainWindowFullscreen() const {
    ZoApplication *app = ZoApplication::instance();
    // With no application object or main window the answer is not fullscreen.
    QMainWindow *window = app ? app->mainWindow() : nullptr;
    return window && window->isFullScreen();
}

void ZoDevicePlayerView::_onClickUISdcardButton(bool) {
    emit clickSDCardButton(this);
}

void ZoDevicePlayerView::_onClickUICloseButton(bool) {
    qDebug("_onClickUICloseButton");
    emit clickCloseButton(this);
}

void ZoDevicePlayerView::_onClickUISettingsButton(bool) {
    qDebug("_onClickUISettingsButton");
    emit clickSettingButton(this);
}

void ZoDevicePlayerView::_onClickUIHdButton(bool) {}

void ZoDevicePlayerView::_onClickUIPlayButton(bool) {
    if (_player->isPlaying()) {
        _player->pause();
        _ui->setPlaying(false);
    } else {
        _player->resume();
        _ui->setPlaying(true);
    }
}

// Toggles between silent and full volume, and does nothing unless the player is playing. Selected
// means muted, so a click on a selected button brings the sound back.
void ZoDevicePlayerView::_onClickUIVolumeButton(bool) {
    if (!_player->isPlaying())
        return;
    double volume;
    if (_ui->volumeButton->isSelected()) {
        qDebug("volume = 1");
        volume = 1.0;
        _player->setVolume(volume);
        _ui->volumeButton->setSelected(false);
    } else {
        qDebug("volume = 0");
        volume = 0.0;
        _player->setVolume(volume);
        _ui->volumeButton->setSelected(true);
    }
    // In group mode the change affects this player alone, so the camera's saved volume is not
    // overwritten by it.
    if (_camera && !_groupMode) {
        _camera->setVolume(volume);
        _camera->save();
    }
}

void ZoDevicePlayerView::_onClickUIPtzButton(bool) {
    if (!_player->isPlaying())
        return;
    if (_ui->ptzPad->isHidden())
        _ui->showPtzPad();
    else
        _ui->hidePtzPad();
}

// Decides by the main window's real state and not by the button, which could be out of step. The
// view does not resize the window itself; the receiver of clickFullButton has to act on the flag.
void ZoDevicePlayerView::_onClickUIFullscreenButton(bool) {
    if (mainWindowFullscreen()) {
        qDebug("full -> not full");
        _ui->fullscreenButton->setSelected(false);
        emit clickFullButton(this, false);
    } else {
        qDebug("not full -> full");
        _ui->fullscreenButton->setSelected(true);
        emit clickFullButton(this, true);
    }
}

void ZoDevicePlayerView::_onDoubleClickVideoView() {
    _onClickUIFullscreenButton(false);
}

void ZoDevicePlayerView::keyPressEvent(QKeyEvent *event) {
    QWidget::keyPressEvent(event);
    // The handler it calls is a toggle, so without the fullscreen test Escape would also enter
    // fullscreen.
    if (event->key() == Qt::Key_Escape && mainWindowFullscreen())
        _onClickUIFullscreenButton(false);
}

// ---- snapshot and recording

QString ZoDevicePlayerView::checkedFolder(const QString &folder, bool video) {
    // An existing folder is used as it is. Otherwise the user is asked to reset the media root,
    // and the folder is looked up again under it. An empty result means the user declined or the
    // new folder is missing too. Callers must have checked _device and the file utilities
    // beforehand.
    if (ZoFileUtils::dirExists(folder))
        return folder;
    ZoAlertDialog dialog;
    dialog.setObjectName(QStringLiteral("resetMediaRootDialog"));
    dialog.setText(tr_("directory_not_exists_reset_to_default_path"));
    ZoDialog::centerOn(this, &dialog);
    if (dialog.exec() != 1)
        return QString();
    ZoFileUtils::resetMediaRoot();
    ZoFileUtils *files = ZoFileUtils::instance();
    const QString uid = _device->deviceUid();
    const QString again = video ? files->videoDir(uid) : files->screenshotDir(uid);
    return ZoFileUtils::dirExists(again) ? again : QString();
}

// Returns the folder and not the file path, because the dialog shown afterwards displays the
// folder. Empty stands for every kind of failure, including a declined reset.
QString ZoDevicePlayerView::captureToFile(const QString &name) {
    if (!_device || !ZoFileUtils::instance())
        return QString();
    const QString folder =
        checkedFolder(ZoFileUtils::instance()->screenshotDir(_device->deviceUid()), false);
    if (folder.isEmpty())
        return QString();
    const QString path = QStringLiteral("%1/%2.jpg").arg(folder, name);
    // Only a written file is reported as saved.
    return _ui->videoView->saveSnapshot(path) ? folder : QString();
}

void ZoDevicePlayerView::_onClickUICaptureButton(bool) {
    // A paused player gives no snapshot.
    if (!_player->isPlaying())
        return;
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString folder = captureToFile(name);
    if (folder.isEmpty())
        return;
    ZoDirectoryDialog dialog;
    dialog.setObjectName(QStringLiteral("savedToDialog"));
    dialog.setTitle(tr_("the_screenshot_you_recorded_is_save_to"));
    dialog.setPath(folder);
    ZoDialog::centerOn(this, &dialog);
    dialog.exec();
}

// Shared by the record and save buttons. The recorder may already have ended by itself, so it is
// stopped only if still running, and the saved location is shown in either case.
void ZoDevicePlayerView::finishRecording() {
    if (_player->isRecording())
        _player->stopRecord();
    _ui->hideRecordBar();
    ZoDirectoryDialog dialog;
    dialog.setObjectName(QStringLiteral("savedToDialog"));
    dialog.setTitle(tr_("the_video_you_recorded_is_save_to"));
    dialog.setPath(ZoUtils::dirName(_recordPath));
    ZoDialog::centerOn(this, &dialog);
    dialog.exec();
}

void ZoDevicePlayerView::_onClickUIRecordButton(bool) {
    if (!_device || !_player->isPlaying() || !ZoFileUtils::instance())
        return;
    // The same button starts and ends a recording, so this test comes before any new path is
    // chosen.
    if (_player->isRecording()) {
        finishRecording();
        return;
    }
    const QString folder =
        checkedFolder(ZoFileUtils::instance()->videoDir(_device->deviceUid()), true);
    if (folder.isEmpty())
        return;
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    // Kept in a member because saving needs its folder and cancelling needs the file, both in
    // later calls.
    _recordPath = QStringLiteral("%1/%2.mp4").arg(folder, name);
    qDebug() << "start record path " << _recordPath;
    _player->startRecord(_recordPath, QStringLiteral("mp4"), 3600.0);
    _ui->showRecordBar();
}

// _recordPath is not cleared after a recording, so the visible bar is what separates an unsaved
// recording from one already dealt with.
void ZoDevicePlayerView::_onClickSaveRecordButton(bool) {
    // A recording the camera's drop ended is kept the same way.
    if (_player->isRecording() || (!_recordPath.isEmpty() && _ui->recordBar->isVisible()))
        finishRecording();
}

// Stops the recorder before removing the file, so that it is not deleted while still being
// recorded.
void ZoDevicePlayerView::_onClickCancelRecordButton(bool) {
    if (_player->isRecording())
        _player->stopRecord();
    _ui->hideRecordBar();
    if (!_recordPath.isEmpty())
        ZoFileUtils::removeFile(_recordPath);
}

// Forwards failure and progress with the session number and ignores other recorder events. For
// progress, the first value is the time shown on the bar.
void ZoDevicePlayerView::recordCallback(void *user, int event, double a, double) {
    auto *self = static_cast<ZoDevicePlayerView *>(user);
    const int generation = self->_generation.load();
    if (event == ZoPlayerRecorderFailed)
        emit self->hideRecordView(generation);
    else if (event == ZoPlayerRecorderProgress)
        emit self->updateRecordTimeSignal(a, generation);
}

void ZoDevicePlayerView::_doUpdateRecordTime(double time, int generation) {
    if (current(generation))
        _ui->recordBar->setTime(time);
}

// Once a failure has hidden the bar and the recorder has stopped, the save button's test no longer
// passes, so no saved-to dialog appears for that recording.
void ZoDevicePlayerView::_doHideRecordView(int generation) {
    if (current(generation))
        _ui->hideRecordBar();
}

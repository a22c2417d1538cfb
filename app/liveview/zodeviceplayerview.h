#pragma once

#include <QString>
#include <QWidget>

#include <atomic>

class QPixmap;
class QTimer;
class ZoDevice;
class ZoDevicePlayer;
class ZoDevicePlayerViewUI;
class ZoYELMDevice;
class ZoYELMResponse;

// One live tile of the preview grid: plays a camera into its panel, keeps
// polling an offline camera, asks the camera what it is, and carries its
// buttons either into the player or out to the grid.
//
// Player, recorder and camera events arrive on other threads; they reach the
// slots through the tile's own queued signals, stamped with the generation
// they belong to. start() opens a new generation, stop() and setDevice()
// close it, so a late event of an earlier stream or camera does nothing.
class ZoDevicePlayerView : public QWidget {
    Q_OBJECT
public:
    enum { CheckIntervalMs = 2000 };

    explicit ZoDevicePlayerView(QWidget *parent = nullptr);
    ~ZoDevicePlayerView() override;

    void setDevice(ZoDevice *device);
    ZoDevice *device() const { return _device; }
    void setGroupMode(bool groupMode) { _groupMode = groupMode; }
    bool groupMode() const { return _groupMode; }
    void setMode(int mode);
    void start();
    void stop();
    // Lets the player's threads begin to end ahead of stop, so that tiles
    // stopped together wait for theirs at the same time.
    void windDown();
    void updateLayout();
    bool containsVideoPoint(int x, int y) const;
    int renderPreview(QPixmap *target);

    // The snapshot of the picture on show into the camera's screenshot
    // folder; the folder, or empty when nothing was written.
    QString captureToFile(const QString &name);
    QString saveThumbnail();
    const QString &recordPath() const { return _recordPath; }

    static QString speedText(int speed);

    ZoDevicePlayerViewUI *ui() const { return _ui; }
    ZoDevicePlayer *player() const { return _player; }
    int version() const { return _version.load(); }
    int deviceType() const { return _deviceType.load(); }
    bool isChecking() const;
    // Closes the full-screen state the tile asked for, when the grid leaves it.
    void leaveFullscreen();

signals:
    void playerViewThumbUpdate(ZoDevicePlayerView *playerView);
    void clickCloseButton(ZoDevicePlayerView *playerView);
    void clickFullButton(ZoDevicePlayerView *playerView, bool fullscreen);
    void clickSettingButton(ZoDevicePlayerView *playerView);
    void clickSDCardButton(ZoDevicePlayerView *playerView);

    // Internal: from other threads to the GUI thread.
    void startSignal();
    void hideLoadingSignal(int generation);
    void startCheckSignal(int generation);
    void updateResolutionSignal(int quality, int version, int generation);
    void updateRecordTimeSignal(double time, int generation);
    void updateDeviceTypeSignal(int generation);
    void updateSpeedLabelSignal(int speed, int generation);
    void hideRecordView(int generation);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void _doStart();
    void _doHideLoading(int generation);
    void _doStartCheck(int generation);
    void _doUpdateVideoResolution(int quality, int version, int generation);
    void _doUpdateRecordTime(double time, int generation);
    void _doUpdateDeviceType(int generation);
    void _doUpdateSpeedLabel(int speed, int generation);
    void _doHideRecordView(int generation);
    void _invokeCheckPlayer();

    void _onClickUISdcardButton(bool click);
    void _onClickUICloseButton(bool click);
    void _onClickUIPlayButton(bool click);
    void _onClickUIRecordButton(bool click);
    void _onClickUICaptureButton(bool click);
    void _onClickUIPtzButton(bool click);
    void _onClickUIHdButton(bool click);
    void _onClickUIVolumeButton(bool click);
    void _onClickUISettingsButton(bool click);
    void _onClickUIFullscreenButton(bool click);
    void _onClickCancelRecordButton(bool checked);
    void _onClickSaveRecordButton(bool checked);
    void _onDoubleClickVideoView();

private:
    static void playerCallback(void *user, int event, double a, double b);
    static void recordCallback(void *user, int event, double a, double b);
    static void responseCallback(void *context, ZoYELMResponse *response);
    bool current(int generation) const;
    void startCheckTimer();
    void stopCheckTimer();
    void applyDeviceType();
    // The folder, or empty when it is gone and the user keeps it so.
    QString checkedFolder(const QString &folder, bool video);
    void finishRecording();
    bool mainWindowFullscreen() const;

    bool _groupMode = false;
    ZoDevice *_device = nullptr;
    ZoYELMDevice *_camera = nullptr;
    ZoDevicePlayerViewUI *_ui;
    ZoDevicePlayer *_player;
    QString _recordPath;
    QTimer *_checkTimer;
    std::atomic<int> _version{0};
    std::atomic<int> _deviceType{0};
    std::atomic<int> _generation{0};
    int _lastGeneration = 0;
};

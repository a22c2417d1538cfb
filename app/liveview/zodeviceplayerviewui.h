#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class ZoClicker;
class ZoDeviceRecordView;
class ZoLoadingView;
class ZoPushButton;
class ZoVideoView;
class ZoWidget;
class ZoYELMDevicePTZView;

// The panel that fills a player tile: the picture, the two bars with the
// camera's name, status, clock and buttons, the receive-rate label, the
// recording bar, the pan-and-tilt pad and the loading animation. Mode 1 is
// the large layout (one camera, or a tile in full screen), 0 the compact one.
class ZoDevicePlayerViewUI : public QWidget {
    Q_OBJECT
public:
    explicit ZoDevicePlayerViewUI(QWidget *parent = nullptr);
    ~ZoDevicePlayerViewUI() override;

    void setMode(int mode);
    int mode() const { return _mode; }
    void setName(const QString &name);
    void setStatus(const QString &status);
    void setPlaying(bool playing);
    void updateResolution(int quality, int version);
    void setSpeedText(const QString &text);
    void showLoading();
    void showPtzPad();
    void hidePtzPad();
    void showPtzButton();
    void hidePtzButton();
    void showRecordBar();
    void hideRecordBar();
    void updateLayout();

    // The quality icon for a camera's quality value and version word.
    static QString qualityImage(int quality, int version);

    ZoVideoView *videoView;
    ZoWidget *topBar;
    ZoWidget *bottomBar;
    QLabel *speedLabel;
    QLabel *nameLabel;
    QLabel *statusLabel;
    ZoWidget *topSeparator;
    QLabel *clockLabel;
    QPushButton *sdcardButton;
    QPushButton *closeButton;
    ZoPushButton *playButton;
    ZoPushButton *recordButton;
    QPushButton *captureButton;
    ZoPushButton *ptzButton;
    ZoWidget *bottomSeparator;
    QPushButton *hdButton;
    ZoPushButton *volumeButton;
    QPushButton *settingsButton;
    ZoPushButton *fullscreenButton;
    ZoYELMDevicePTZView *ptzPad;
    ZoLoadingView *loadingView;
    ZoClicker *clicker;
    ZoDeviceRecordView *recordBar;

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _invokeDateTimeTimer();

private:
    bool isLarge() const;
    void layoutCompact(int w, int h);
    void layoutLarge(int w, int h);
    void placeLoading(int w, int h);
    void fitName();
    void fitStatus();

    int _mode = 0;
    bool _ptzButtonShown = false;
    QTimer *clockTimer;
};

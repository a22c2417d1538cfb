#pragma once

#include <QMutex>
#include <QString>
#include <QWidget>

class ZoDevice;
class ZoYELMDevice;
class ZoYELMDeviceInfoViewUI;
class ZoYELMResponse;

// The settings page of one camera, shown by the grid over its tiles: asks
// the camera for its network settings and device information, shows them,
// and offers to clean the SD card and to unbind the camera.
class ZoYELMDeviceInfoView : public QWidget {
    Q_OBJECT
public:
    explicit ZoYELMDeviceInfoView(QWidget *parent = nullptr, ZoDevice *device = nullptr);
    ~ZoYELMDeviceInfoView() override;

    // A P2P camera is shown; null releases the page (its listener goes and
    // the camera is forgotten); any other device changes nothing.
    void setDevice(ZoDevice *device);
    ZoYELMDevice *device() const { return _device; }
    void show();
    void requestDeviceInfo();

    int freeSize();
    int totalSize();
    static QString versionText(uint32_t version);
    static QString sizeText(int megabytes);

    ZoYELMDeviceInfoViewUI *ui() const { return _ui; }

signals:
    void updateDeviceInfo();
    void updateSDCardCleanupViewSignal(int result);
    void clickBackButton();
    void unbindDevice(ZoDevice *device);

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onUpdateDeviceInfo();
    void _onClickUIBackButton(bool click);
    void _onClickUISdcardCleanupButton(bool click);
    void _onClickUIUnbindButton(bool click);
    void _doUpdateSDCardCleanupView(int result);

private:
    static void responseCallback(void *context, ZoYELMResponse *response);

    ZoYELMDevice *_device = nullptr;
    ZoYELMDeviceInfoViewUI *_ui;
    // Guards the texts and sizes: written on the camera's receive thread.
    QMutex mutex;
    QString name, model, uid, firmware, networkName, ip, mac;
    int _freeSize = 0;
    int _totalSize = 0;
};

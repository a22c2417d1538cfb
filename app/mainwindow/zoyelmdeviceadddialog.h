#pragma once

#include "zoworkdialog.h"

#include <QString>

#include <mutex>

class QPushButton;
class ZoDeviceGroup;
class ZoYELMDevice;
class ZoYELMResponse;

// Adds a camera by its device code: a worker decodes the code, refuses
// unknown and known cameras, connects it with the connect thread paused,
// and on success hands camera and entry to the device manager and saves
// both files.
class ZoYELMDeviceAddDialog : public ZoWorkDialog {
    Q_OBJECT
public:
    enum Result { None = -3, Added = 0, Cancelled = 1, Exists = 2, Failed = -1 };

    explicit ZoYELMDeviceAddDialog(QWidget *parent = nullptr);
    ~ZoYELMDeviceAddDialog() override;

    void start(const QString &code);
    // The modal run; returns once the worker has ended, whatever ended the
    // loop.
    int execUntilEnded();
    int result() const { return _result; }
    QPushButton *cancelButton() const { return cancel; }

    // "Camera" and 4 characters of the code: the last 4 of its first 21,
    // so a PIN after the code never shows. Control characters are dropped.
    static QString nameForCode(const QString &code);

    static void onConnectStatus(void *context, int status);
    static void onResponse(void *context, ZoYELMResponse *response);

signals:
    void updateDeviceStatusSignal(int status);

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _doUpdateDeviceStatus(int status);
    void _onClickCancelButton(bool checked);

private:
    void tryConnect();
    // Stops the worker; repeats cancelInit on its camera until it has ended.
    void stopWorker();
    void dropDeviceLocked();

    QString code;
    QPushButton *cancel;
    int _result = None;
    ZoWorkThread *thread = nullptr;
    // Guards device and group, which the worker creates and deletes and
    // the GUI thread cancels through.
    std::mutex deviceMutex;
    ZoYELMDevice *device = nullptr;
    ZoDeviceGroup *group = nullptr;
    bool handedOver = false;
};

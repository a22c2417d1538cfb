#pragma once

#include "zoworkdialog.h"

class ZoDeviceGroup;

// Removes one entry of the camera list on a worker: a group's file, or a
// camera with its entry, both files and its connection.
class ZoYELMDeviceDeleteDialog : public ZoWorkDialog {
    Q_OBJECT
public:
    explicit ZoYELMDeviceDeleteDialog(QWidget *parent = nullptr);
    ~ZoYELMDeviceDeleteDialog() override;

    void start(ZoDeviceGroup *group);
    // Returns once the worker has ended, whatever ended the modal loop.
    int execUntilEnded();

signals:
    void _removeThreadEndedSignal();

private slots:
    void _onRemoveThreadEnded();

private:
    void removeRoutine();
    void stopWorker();

    ZoDeviceGroup *group = nullptr;
    bool ended = false;
    ZoWorkThread *thread = nullptr;
};

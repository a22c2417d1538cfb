#pragma once

#include "zoworkdialog.h"

// Closing: a worker stops the connect thread and disconnects and deletes
// every camera while the dialog shows.
class ZoAppCancelDialog : public ZoWorkDialog {
    Q_OBJECT
public:
    explicit ZoAppCancelDialog(QWidget *parent = nullptr);
    ~ZoAppCancelDialog() override;

    // Returns once the worker has ended, whatever ended the modal loop.
    int execUntilEnded();

signals:
    void _appCancelThreadEndedSignal();

private slots:
    void _onAppCancelThreadEnded();

private:
    void exitRoutine();

    ZoWorkThread *thread = nullptr;
};

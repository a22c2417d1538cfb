#pragma once

#include "zothread.h"

#include <QList>
#include <QMutex>

// Worker of the older list: drains a queue of entries, one at a time,
// until it is empty, meets a null entry or is stopped. Its owner ends it
// with ZoThread::stopAndDelete.
class ZoDeviceInfoLoadThread : public ZoThread {
public:
    explicit ZoDeviceInfoLoadThread(QObject *parent = nullptr);

    void append(void *entry);
    int pending();

protected:
    void run() override;

private:
    QList<void *> entries; // not owned
    QMutex mutex;
};

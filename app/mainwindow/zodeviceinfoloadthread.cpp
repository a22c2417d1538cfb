/*
 * Holds a queue guarded by a mutex, filled through append and emptied first in, first out by run.
 * An entry appended after run has ended stays queued.
 */
#include "zodeviceinfoloadthread.h"

#include <QDebug>
#include <QMutexLocker>

ZoDeviceInfoLoadThread::ZoDeviceInfoLoadThread(QObject *parent) : ZoThread(parent) {}

void ZoDeviceInfoLoadThread::append(void *entry) {
    QMutexLocker lock(&mutex);
    entries.append(entry);
}

int ZoDeviceInfoLoadThread::pending() {
    QMutexLocker lock(&mutex);
    return entries.size();
}

void ZoDeviceInfoLoadThread::run() {
    qDebug("ZoDeviceInfoLoadThread %p began", static_cast<void *>(this));
    while (!isStopped()) {
        void *entry = nullptr;
        {
            // The lock covers just the take, so append and pending wait briefly at most.
            QMutexLocker lock(&mutex);
            if (entries.isEmpty())
                break;
            entry = entries.takeFirst();
        }
        if (!entry)
            break;
    }
    qDebug("ZoDeviceInfoLoadThread %p ended", static_cast<void *>(this));
}

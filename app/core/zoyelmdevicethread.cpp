/*
 * Each run() makes one call into the device, when one is set, and calls stop() once that call
 * returns.
 */
#include "zoyelmdevicethread.h"

#include "zoyelmdevice.h"

#include <QDebug>

void ZoYELMDeviceSendThread::run() {
    if (device)
        device->doSend();
    stop();
}

void ZoYELMDeviceRecvThread::run() {
    if (device)
        device->doRecv();
    stop();
    qDebug() << "ZoYELMDeviceRecvThread doRecv() Ended";
}

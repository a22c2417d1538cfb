/*
 * Ties each worker thread to one camera call, and makes a stop reach into the camera so that a
 * waiting send loop or a pending connect ends as well.
 */
#include "zoyelmdevicethread.h"

#include "zoyelmdevice.h"

#include <QDebug>

void ZoYELMDeviceSendThread::run() {
    if (device)
        device->doSend();
    stop();
}

void ZoYELMDeviceSendThread::stop() {
    // Stopped first, woken second: the loop rechecks its stop condition on waking.
    ZoThread::stop();
    if (device)
        device->wakeSendLoop();
}

void ZoYELMDeviceRecvThread::run() {
    if (device)
        device->doRecv();
    stop();
    qDebug() << "ZoYELMDeviceRecvThread doRecv() Ended";
}

void ZoYELMDeviceInitThread::stop() {
    ZoThread::stop();
    if (device)
        device->cancelInit();
}

void ZoYELMDeviceInitThread::run() {
    if (device)
        device->doInit();
}

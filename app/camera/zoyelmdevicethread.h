#pragma once

#include "zothread.h"

class ZoYELMDevice;

// A worker of one camera: its run calls one loop of the camera and then
// marks itself stopped, so that isThreadStopped reads true once the loop
// has ended.
class ZoYELMDeviceThread : public ZoThread {
public:
    explicit ZoYELMDeviceThread(ZoYELMDevice *device, QObject *parent = nullptr)
        : ZoThread(parent), device(device) {}

protected:
    ZoYELMDevice *device;
};

class ZoYELMDeviceSendThread : public ZoYELMDeviceThread {
public:
    using ZoYELMDeviceThread::ZoYELMDeviceThread;
    // Also wakes the loop waiting for requests.
    void stop() override;

protected:
    void run() override;
};

class ZoYELMDeviceRecvThread : public ZoYELMDeviceThread {
public:
    using ZoYELMDeviceThread::ZoYELMDeviceThread;

protected:
    void run() override;
};

// Connects its camera in the background; stopping it also cancels the
// connect.
class ZoYELMDeviceInitThread : public ZoYELMDeviceThread {
public:
    using ZoYELMDeviceThread::ZoYELMDeviceThread;
    void stop() override;

protected:
    void run() override;
};

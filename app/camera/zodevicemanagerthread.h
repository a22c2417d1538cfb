#pragma once

#include "zothread.h"

class ZoDeviceManager;

// The connect thread: runs the device manager's connect passes until stopped.
class ZoDeviceManagerThread : public ZoThread {
public:
    explicit ZoDeviceManagerThread(ZoDeviceManager *manager)
        : ZoThread(nullptr), manager(manager) {}

protected:
    void run() override;

private:
    ZoDeviceManager *manager;
};

#pragma once

#include "zodevice.h"

// A camera kind that only carries a UID, for model tests that must not
// depend on the P2P camera.
class FakeDevice : public ZoDevice {
public:
    explicit FakeDevice(const QString &uid = QString()) : uid(uid) {}
    int type() override { return 99; }
    int checkInit() override { return -1; }
    int init() override { return -1; }
    int uninit() override { return 0; }
    void cancelInit() override {}
    bool isOnline() override { return false; }
    bool isConnected() override { return false; }
    const QString &deviceUid() override { return uid; }
    ZoBasePlayerInput *createPreviewInput() override { return nullptr; }

    QString uid;
};

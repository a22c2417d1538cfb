#pragma once

#include "zocameraplayer.h"

class ZoDevice;

// Plays a camera's live stream in a tile: the input is whatever the camera
// makes for a preview.
class ZoDevicePlayer : public ZoCameraPlayer {
    Q_OBJECT
public:
    explicit ZoDevicePlayer(QObject *parent = nullptr);

    void setDevice(ZoDevice *device);
    ZoDevice *device() const { return camera; }

    ZoBasePlayerInput *createInput() override;
    void releaseInput() override;

private:
    ZoDevice *camera = nullptr;
    ZoBasePlayerInput *typedInput = nullptr;
};

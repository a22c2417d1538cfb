#pragma once

#include "zobaseplayer.h"

class ZoDevice;
class ZoPlayerDecoder;
class ZoPlayerOutputDefault;
class ZoVideoView;

// Plays a camera's live stream in a tile: the input is whatever the camera
// makes for a preview; view and volume wait in the player until the output
// exists.
class ZoDevicePlayer : public ZoBasePlayer {
    Q_OBJECT
public:
    explicit ZoDevicePlayer(QObject *parent = nullptr);
    ~ZoDevicePlayer() override;

    int play();
    void stopPlay();
    void setDevice(ZoDevice *device);
    ZoDevice *device() const { return camera; }
    void setVideoView(ZoVideoView *view);
    void setVolume(double volume);

    ZoBasePlayerInput *createInput() override;
    ZoBasePlayerDecoder *createDecoder() override;
    ZoBasePlayerOutput *createOutput() override;
    void releaseInput() override;
    void releaseDecoder() override;
    void releaseOutput() override;

private:
    ZoVideoView *view = nullptr;
    double volume = 1.0;
    ZoDevice *camera = nullptr;
    ZoBasePlayerInput *typedInput = nullptr;
    ZoPlayerDecoder *typedDecoder = nullptr;
    ZoPlayerOutputDefault *typedOutput = nullptr;
};

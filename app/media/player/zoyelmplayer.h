#pragma once

#include "zocameraplayer.h"

#include <QDateTime>

class ZoYELMCameraLink;
class ZoYELMDevice;
class ZoYELMPlaybackInput;

// Plays a camera's SD-card recording from a chosen date and time.
class ZoYELMPlayer : public ZoCameraPlayer {
    Q_OBJECT
public:
    explicit ZoYELMPlayer(QObject *parent = nullptr);

    void setDevice(ZoYELMDevice *device);
    // A camera of any kind (tests); not owned. Replaces the device.
    void setCameraLink(ZoYELMCameraLink *link);
    void setStartTime(const QDateTime &time);
    QDateTime startTime() const { return startAt; }

    int resume() override;
    void pause() override;
    ZoBasePlayerInput *createInput() override;
    void releaseInput() override;

private:
    ZoYELMDevice *camera = nullptr;
    ZoYELMCameraLink *link = nullptr;
    QDateTime startAt;
    ZoYELMPlaybackInput *typedInput = nullptr;
};

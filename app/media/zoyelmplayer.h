/*
 * Declares a player whose source is either a device or a camera link and whose stages are built
 * through the base class's virtual create and release methods. Choose the source and start time,
 * then call play(); the setters also pass changes to stages that already exist.
 */
#pragma once

#include "zobaseplayer.h"

#include <QDateTime>

class ZoPlayerDecoder;
class ZoPlayerOutputDefault;
class ZoVideoView;
class ZoYELMCameraLink;
class ZoYELMDevice;
class ZoYELMPlaybackInput;

// Plays a camera's SD-card recording from a chosen date and time.
class ZoYELMPlayer : public ZoBasePlayer {
    Q_OBJECT
public:
    explicit ZoYELMPlayer(QObject *parent = nullptr);
    ~ZoYELMPlayer() override;

    int play();
    void stopPlay();
    void setDevice(ZoYELMDevice *device);
    // A camera of any kind (tests); not owned. Replaces the device.
    void setCameraLink(ZoYELMCameraLink *link);
    void setVideoView(ZoVideoView *view);
    void setVolume(double volume);
    void setStartTime(const QDateTime &time);
    QDateTime startTime() const { return startAt; }

    int resume() override;
    void pause() override;
    ZoBasePlayerInput *createInput() override;
    ZoBasePlayerDecoder *createDecoder() override;
    ZoBasePlayerOutput *createOutput() override;
    void releaseInput() override;
    void releaseDecoder() override;
    void releaseOutput() override;

private:
    ZoVideoView *view = nullptr;
    double volume = 1.0;
    // At most one of camera and link is set: each setter clears the other, and with both null
    // createInput() returns null.
    ZoYELMDevice *camera = nullptr;
    ZoYELMCameraLink *link = nullptr;
    QDateTime startAt;
    ZoYELMPlaybackInput *typedInput = nullptr;
    ZoPlayerDecoder *typedDecoder = nullptr;
    ZoPlayerOutputDefault *typedOutput = nullptr;
};

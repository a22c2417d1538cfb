#pragma once

#include "zobaseplayer.h"

class ZoPlayerDecoder;
class ZoPlayerOutputDefault;
class ZoVideoView;

// What the live and the SD-card player share: the standard decoder and
// output, and the view and volume a screen gives before the output exists.
// Holds FFmpeg from construction to destruction.
class ZoCameraPlayer : public ZoBasePlayer {
    Q_OBJECT
public:
    explicit ZoCameraPlayer(QObject *parent = nullptr);
    ~ZoCameraPlayer() override;

    // Opens and starts; -1 (closed again) when the stages cannot be made.
    int play();
    void stopPlay();
    void setVideoView(ZoVideoView *view);
    void setVolume(double volume);

    ZoBasePlayerDecoder *createDecoder() override;
    ZoBasePlayerOutput *createOutput() override;
    void releaseDecoder() override;
    void releaseOutput() override;

private:
    void muteLiveSound();

    ZoVideoView *view = nullptr;
    double volume = 1.0;
    ZoPlayerDecoder *typedDecoder = nullptr;
    ZoPlayerOutputDefault *typedOutput = nullptr;
};

#pragma once

#include "zocameraplayer.h"

#include <QString>

class ZoPlayerInput;

// Plays a media file or URL through the player framework: the file input
// with the standard decoder and output.
class ZoPlayer : public ZoCameraPlayer {
    Q_OBJECT
public:
    explicit ZoPlayer(QObject *parent = nullptr);
    ~ZoPlayer() override;

    // 0 when the stages started; -1 (closed again) when they cannot be made.
    // An unopenable url is reported later, as player event 1.
    int play(const QString &url);
    ZoPlayerInput *fileInput() const { return typedInput; }

    ZoBasePlayerInput *createInput() override;
    void releaseInput() override;

private:
    QString source;
    ZoPlayerInput *typedInput = nullptr;
};

/*
 * Stores the url as a member before the inherited play runs, so that createInput, which takes no
 * argument, can hand it to the new file input.
 */
#include "zoplayer.h"

#include "zoplayerinput.h"

ZoPlayer::ZoPlayer(QObject *parent) : ZoCameraPlayer(parent) {}

ZoPlayer::~ZoPlayer() {
    stop();
    close();
}

int ZoPlayer::play(const QString &url) {
    source = url;
    return ZoCameraPlayer::play();
}

ZoBasePlayerInput *ZoPlayer::createInput() {
    typedInput = new ZoPlayerInput(this);
    typedInput->setUrl(source);
    return typedInput;
}

void ZoPlayer::releaseInput() {
    ZoCameraPlayer::releaseInput();
    typedInput = nullptr;
}

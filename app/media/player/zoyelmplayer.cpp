/*
 * Keeps one recording source, a device or a camera link, together with a start time, and gives
 * them to the playback input it creates. Setting either source clears the other. The setters also
 * forward to an input that already exists, so a value reaches playback whether it is set before or
 * after createInput.
 */
#include "zoyelmplayer.h"

#include "zoyelmplaybackinput.h"

ZoYELMPlayer::ZoYELMPlayer(QObject *parent) : ZoCameraPlayer(parent) {}

void ZoYELMPlayer::setDevice(ZoYELMDevice *d) {
    camera = d;
    link = nullptr;
    if (typedInput)
        typedInput->setDevice(d);
}

void ZoYELMPlayer::setCameraLink(ZoYELMCameraLink *l) {
    camera = nullptr;
    link = l;
    if (typedInput)
        typedInput->setCameraLink(l);
}

void ZoYELMPlayer::setStartTime(const QDateTime &t) {
    startAt = t;
    if (typedInput)
        typedInput->setStartTime(t);
}

int ZoYELMPlayer::resume() {
    return ZoBasePlayer::resume();
}

void ZoYELMPlayer::pause() {
    ZoBasePlayer::pause();
}

ZoBasePlayerInput *ZoYELMPlayer::createInput() {
    typedInput = nullptr;
    // With neither source set the result is null, and typedInput, cleared above, gives the setters
    // nothing to forward to.
    if (!camera && !link)
        return nullptr;
    typedInput = new ZoYELMPlaybackInput;
    if (camera)
        typedInput->setDevice(camera);
    else
        typedInput->setCameraLink(link);
    typedInput->setStartTime(startAt);
    return typedInput;
}

void ZoYELMPlayer::releaseInput() {
    ZoBasePlayer::releaseInput();
    typedInput = nullptr;
}

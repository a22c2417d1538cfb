/*
 * Feeds the shared camera player with the preview input that the set device creates; without a
 * device, createInput returns null, and releaseInput clears the typed copy.
 */
#include "zodeviceplayer.h"

#include "zodevice.h"
#include "zoplayerinput.h"
#include "zoyelminput.h"

ZoDevicePlayer::ZoDevicePlayer(QObject *parent) : ZoCameraPlayer(parent) {
    zoRegisterPreviewInput();
    zoRegisterFilePreviewInput();
}

void ZoDevicePlayer::setDevice(ZoDevice *d) {
    camera = d;
}

ZoBasePlayerInput *ZoDevicePlayer::createInput() {
    typedInput = camera ? camera->createPreviewInput() : nullptr;
    return typedInput;
}

void ZoDevicePlayer::releaseInput() {
    ZoBasePlayer::releaseInput();
    typedInput = nullptr;
}

/*
 * Runs a live preview through the base player's input, decoder and output stages. play opens the
 * stages, passes on the stored view and volume, and starts them; stopPlay stops and closes them.
 * The create methods keep typed pointers to what they return, and the release methods clear them
 * once the base has released the object, so the setters reach an output only while there is one.
 */
#include "zodeviceplayer.h"

#include "zodevice.h"
#include "zoplayerdecoder.h"
#include "zoplayeroutput.h"
#include "zoyelminput.h"

ZoDevicePlayer::ZoDevicePlayer(QObject *parent) : ZoBasePlayer(parent) {
    ffmpegInit();
    zoRegisterPreviewInput();
}

ZoDevicePlayer::~ZoDevicePlayer() {
    stop();
    close();
    ffmpegRelease();
}

int ZoDevicePlayer::play() {
    if (open() < 0) {
        // A failed open may have made some of the stages already, so they are closed before
        // returning.
        close();
        return -1;
    }
    if (typedOutput) {
        typedOutput->setVideoView(view);
        typedOutput->setVolume(volume);
    }
    start();
    return 0;
}

void ZoDevicePlayer::stopPlay() {
    stop();
    close();
}

void ZoDevicePlayer::setDevice(ZoDevice *d) {
    // Read only in createInput, so a change leaves an existing input as it is.
    camera = d;
}

void ZoDevicePlayer::setVideoView(ZoVideoView *v) {
    view = v;
    if (typedOutput)
        typedOutput->setVideoView(v);
}

void ZoDevicePlayer::setVolume(double v) {
    volume = v;
    if (typedOutput)
        typedOutput->setVolume(v);
}

ZoBasePlayerInput *ZoDevicePlayer::createInput() {
    // Without a camera the input is null.
    typedInput = camera ? camera->createPreviewInput() : nullptr;
    return typedInput;
}

ZoBasePlayerDecoder *ZoDevicePlayer::createDecoder() {
    typedDecoder = new ZoPlayerDecoder;
    return typedDecoder;
}

ZoBasePlayerOutput *ZoDevicePlayer::createOutput() {
    typedOutput = new ZoPlayerOutputDefault;
    return typedOutput;
}

void ZoDevicePlayer::releaseInput() {
    ZoBasePlayer::releaseInput();
    typedInput = nullptr;
}

void ZoDevicePlayer::releaseDecoder() {
    ZoBasePlayer::releaseDecoder();
    typedDecoder = nullptr;
}

void ZoDevicePlayer::releaseOutput() {
    ZoBasePlayer::releaseOutput();
    typedOutput = nullptr;
}

/*
 * Supplies the stages of the base player: a playback input, a decoder and an output, each made by
 * a create method and kept in a typed pointer. Settings are stored and also passed on at once if
 * their stage exists, so they can come before or during play. play() opens before it starts, and a
 * failed open is closed again.
 */
#include "zoyelmplayer.h"

#include "zoplayerdecoder.h"
#include "zoplayeroutput.h"
#include "zoyelmplaybackinput.h"

ZoYELMPlayer::ZoYELMPlayer(QObject *parent) : ZoBasePlayer(parent) {
    ffmpegInit();
}

ZoYELMPlayer::~ZoYELMPlayer() {
    // Done here because virtual calls from the base destructor would no longer reach the release
    // overrides below.
    stop();
    close();
    ffmpegRelease();
}

int ZoYELMPlayer::play() {
    if (open() < 0) {
        close();
        return -1;
    }
    // createOutput() leaves the view and volume unset, so the stored ones are handed over here,
    // before start().
    if (typedOutput) {
        typedOutput->setVideoView(view);
        typedOutput->setVolume(volume);
    }
    start();
    return 0;
}

void ZoYELMPlayer::stopPlay() {
    stop();
    close();
}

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

void ZoYELMPlayer::setVideoView(ZoVideoView *v) {
    view = v;
    if (typedOutput)
        typedOutput->setVideoView(v);
}

void ZoYELMPlayer::setVolume(double v) {
    volume = v;
    if (typedOutput)
        typedOutput->setVolume(v);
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

ZoBasePlayerDecoder *ZoYELMPlayer::createDecoder() {
    typedDecoder = new ZoPlayerDecoder;
    return typedDecoder;
}

ZoBasePlayerOutput *ZoYELMPlayer::createOutput() {
    typedOutput = new ZoPlayerOutputDefault;
    return typedOutput;
}

// The base releases the stage first; then the typed pointer is cleared so that later setter calls
// skip it.
void ZoYELMPlayer::releaseInput() {
    ZoBasePlayer::releaseInput();
    typedInput = nullptr;
}

void ZoYELMPlayer::releaseDecoder() {
    ZoBasePlayer::releaseDecoder();
    typedDecoder = nullptr;
}

void ZoYELMPlayer::releaseOutput() {
    ZoBasePlayer::releaseOutput();
    typedOutput = nullptr;
}

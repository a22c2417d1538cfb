/*
 * Binds the standard decoder and output to the base player and keeps a view and a volume that may
 * be set before an output exists. play() opens the stages, hands both settings to the output and
 * then starts. The typed pointers are set by the create methods and cleared by the release
 * methods, so a null typedOutput means there is nothing to forward to.
 */
#include "zocameraplayer.h"

#include "zoplayerdecoder.h"
#include "zoplayeroutput.h"
#include "zoyelminput.h"

ZoCameraPlayer::ZoCameraPlayer(QObject *parent) : ZoBasePlayer(parent) {
    ffmpegInit();
}

ZoCameraPlayer::~ZoCameraPlayer() {
    stop();
    close();
    // Comes last, as the stages must be closed before this player gives up its hold on FFmpeg.
    ffmpegRelease();
}

int ZoCameraPlayer::play() {
    if (open() < 0) {
        close();
        return -1;
    }
    if (typedOutput) {
        typedOutput->setVideoView(view);
        typedOutput->setVolume(volume);
    }
    muteLiveSound();
    start();
    return 0;
}

void ZoCameraPlayer::stopPlay() {
    stop();
    close();
}

void ZoCameraPlayer::setVideoView(ZoVideoView *v) {
    view = v;
    if (typedOutput)
        typedOutput->setVideoView(v);
}

void ZoCameraPlayer::setVolume(double v) {
    volume = v;
    if (typedOutput)
        typedOutput->setVolume(v);
    muteLiveSound();
}

void ZoCameraPlayer::muteLiveSound() {
    // The output drops muted sound anyway; a live input need not queue it.
    if (ZoYELMInput *live = qobject_cast<ZoYELMInput *>(input()))
        live->setAudioMuted(volume <= 0.0);
}

ZoBasePlayerDecoder *ZoCameraPlayer::createDecoder() {
    typedDecoder = new ZoPlayerDecoder;
    return typedDecoder;
}

ZoBasePlayerOutput *ZoCameraPlayer::createOutput() {
    typedOutput = new ZoPlayerOutputDefault;
    return typedOutput;
}

void ZoCameraPlayer::releaseDecoder() {
    ZoBasePlayer::releaseDecoder();
    typedDecoder = nullptr;
}

void ZoCameraPlayer::releaseOutput() {
    ZoBasePlayer::releaseOutput();
    // Without this, setVolume and setVideoView would go on forwarding to the released output.
    typedOutput = nullptr;
}

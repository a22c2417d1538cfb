/*
 * Gives the input, decoder and output stages of a player their common base: event reporting, the
 * link from a stage to the one before it, and defaults for the optional parts. An output reaches
 * its decoder through decoder() and a decoder its input through input(), while events go to the
 * (user, callback) pair set on the stage. The defaults suit a stage without queues or codecs of
 * its own: waiting sleeps one poll period, and codec requests return -1.
 */
#include "zoplayerstages.h"

#include "zothread.h"

void zoSleepPollPeriod(ZoThread *waiter) {
    if (waiter)
        waiter->sleepUnlessStopped(1);
    else
        QThread::msleep(1);
}

ZoBasePlayerInput::ZoBasePlayerInput(QObject *parent) : QObject(parent) {}

void ZoBasePlayerInput::setEventCallback(void *user, ZoBasePlayerInputCallback callback) {
    events.set(user, callback);
}

void ZoBasePlayerInput::doEvent(int code) {
    events.raise(code);
}

void ZoBasePlayerInput::setPacketCallback(void *user, ZoBasePlayerInputPacketCallback callback) {
    // Shares the lock with doPacketCallback, so user and callback change as a pair, and once this
    // returns no call to the earlier callback is still running.
    std::lock_guard<std::mutex> l(packetMutex);
    packetUser = user;
    packetCallback = callback;
}

void ZoBasePlayerInput::doPacketCallback(ZoBasePlayerInputPacket *packet) {
    // The callback runs under the lock, so it must not call setPacketCallback on this input:
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> l(packetMutex);
    if (packetCallback)
        packetCallback(packetUser, packet);
}

void ZoBasePlayerInput::resume() {}

void ZoBasePlayerInput::pause() {}

void ZoBasePlayerInput::freeVideoPacket(ZoBasePlayerInputPacket *packet) {
    delete packet;
}

void ZoBasePlayerInput::freeAudioPacket(ZoBasePlayerInputPacket *packet) {
    delete packet;
}

int ZoBasePlayerInput::getCodec(int, int, AVCodecContext **, const AVCodec **) {
    return -1;
}

int ZoBasePlayerInput::releaseCodec(int, AVCodecContext **, const AVCodec **) {
    return -1;
}

bool ZoBasePlayerInput::waitForPacket(int, int, ZoThread *waiter) {
    // With no queue to wait on, type and msec are ignored and false is returned after the pause;
    // the caller then polls.
    zoSleepPollPeriod(waiter);
    return false;
}

void ZoBasePlayerInput::wakePacketWaiters() {}

ZoBasePlayerDecoder::ZoBasePlayerDecoder(QObject *parent) : QObject(parent) {}

void ZoBasePlayerDecoder::setEventCallback(void *user, ZoBasePlayerDecoderCallback callback) {
    events.set(user, callback);
}

void ZoBasePlayerDecoder::doEvent(int code) {
    events.raise(code);
}

void ZoBasePlayerDecoder::setInput(ZoBasePlayerInput *i) {
    source = i;
}

ZoBasePlayerInput *ZoBasePlayerDecoder::input() const {
    return source;
}

bool ZoBasePlayerDecoder::waitForFrame(int, int, ZoThread *waiter) {
    zoSleepPollPeriod(waiter);
    return false;
}

void ZoBasePlayerDecoder::wakeFrameWaiters() {}

int ZoBasePlayerDecoder::copyStreamParameters(int, AVCodecParameters *) {
    return -1;
}

ZoBasePlayerOutput::ZoBasePlayerOutput(QObject *parent) : QObject(parent) {}

void ZoBasePlayerOutput::setEventCallback(void *user, ZoBasePlayerOutputCallback callback) {
    events.set(user, callback);
}

void ZoBasePlayerOutput::doEvent(int code) {
    events.raise(code);
}

void ZoBasePlayerOutput::setDecoder(ZoBasePlayerDecoder *d) {
    source = d;
}

ZoBasePlayerDecoder *ZoBasePlayerOutput::decoder() const {
    return source;
}

double ZoBasePlayerOutput::time() {
    return 0.0;
}

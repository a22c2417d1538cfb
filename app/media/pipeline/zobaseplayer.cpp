/*
 * Drives a chain in which the output reads from the decoder and the decoder from the input. open
 * makes the three stages and links them, start runs them from the source down, and stop and close
 * go the other way, so that no stage loses its source while it still reads. Stage events come back
 * through static functions that recover the player from the user pointer and pass on player
 * events. An optional recorder taps the input and decoder, and so has to end before either is
 * deleted.
 */
#include "zobaseplayer.h"

#include "zoplayerrecorder.h"

ZoBasePlayer::ZoBasePlayer(QObject *parent) : QObject(parent) {}

// Subclasses stop and close in their own destructors, while their factories
// still exist; this only frees what is left.
ZoBasePlayer::~ZoBasePlayer() {
    // The recorder holds the input and decoder pointers, so it goes first. Inside a destructor
    // this virtual call reaches the version of this class, not a subclass override.
    stopRecord();
    delete out;
    delete dec;
    delete in;
}

void ZoBasePlayer::setCallback(void *user, ZoBasePlayerCallback cb) {
    callbackUser = user;
    callback = cb;
}

void ZoBasePlayer::setRecordCallback(void *user, ZoBasePlayerCallback cb) {
    recordUser = user;
    recordCallback = cb;
}

void ZoBasePlayer::setInputEventObserver(void *user, ZoBasePlayerInputCallback observer) {
    inputObserver.set(user, observer);
}

void ZoBasePlayer::doCallback(int event, double a, double b) {
    if (callback)
        callback(callbackUser, event, a, b);
}

int ZoBasePlayer::speed() {
    return in ? in->speed() : 0;
}

// Stages that were not made are skipped, and the result is 0 even then.
int ZoBasePlayer::start() {
    if (in)
        in->start();
    if (dec)
        dec->start();
    if (out)
        out->start();
    return 0;
}

void ZoBasePlayer::stop() {
    stopRecord();
    // Both threads are told to end before the first wait below, so their shutdown times overlap
    // instead of adding up.
    windDown();
    if (out)
        out->stop();
    if (dec)
        dec->stop();
    if (in)
        in->stop();
}

// Undoes pause, and also restarts stages that ended by themselves. A decoder that is still running
// keeps its queues and is left alone.
int ZoBasePlayer::resume() {
    if (in)
        in->resume();
    if (dec && !dec->isRunning()) {
        // A start makes the decoder's queues anew; an output still taking
        // the last frames of the ended decoder must not be reading them.
        if (out && out->isRunning())
            out->stop();
        dec->start();
    }
    // Catches an output stopped just above as well as one stopped by pause.
    if (out && !out->isRunning())
        out->start();
    return 0;
}

void ZoBasePlayer::windDown() {
    // Output first: it tells a stop from a stream that ended by the
    // decoder's end, and must see its own stop by then.
    if (out)
        out->requestStop();
    if (dec)
        dec->requestStop();
}

// Unlike stop, this keeps the recorder and only pauses the input, so resume can carry on from the
// same source.
void ZoBasePlayer::pause() {
    windDown();
    if (out)
        out->stop();
    if (dec)
        dec->stop();
    if (in)
        in->pause();
}

// Only passes the request on. The old pictures and sound are dropped later, when the input reports
// the seek's outcome to onInputEvent.
void ZoBasePlayer::seek(double seconds) {
    if (in)
        in->seek(seconds);
}

// Goes from the source down, so a stage emptied here is not refilled with old data from the one
// before it.
void ZoBasePlayer::flush() {
    if (in)
        in->flush();
    if (dec)
        dec->flush();
    if (out)
        out->flush();
}

int ZoBasePlayer::open() {
    // All three are created even if an early one fails. On -1 the stages that were made stay in
    // place but unlinked, until close or the destructor frees them.
    const int ri = initInput();
    const int rd = initDecoder();
    const int ro = initOutput();
    if (ri < 0 || rd < 0 || ro < 0) {
        stop();
        return -1;
    }
    in->setEventCallback(this, &ZoBasePlayer::onInputEvent);
    dec->setEventCallback(this, &ZoBasePlayer::onDecoderEvent);
    out->setEventCallback(this, &ZoBasePlayer::onOutputEvent);
    dec->setInput(in);
    out->setDecoder(dec);
    return 0;
}

// Frees the readers before what they read: output, decoder, then input.
void ZoBasePlayer::close() {
    uninitOutput();
    uninitDecoder();
    uninitInput();
}

int ZoBasePlayer::startRecord(const QString &path, const QString &format, double seconds) {
    stopRecord();
    // The recorder gets the stages and the record callback as they are now, so open and
    // setRecordCallback come before this call. A later setRecordCallback affects the next
    // recording only.
    recorder = new ZoPlayerRecorder(in, dec);
    recorder->setCallback(recordUser, recordCallback);
    recorder->setParams(path, format, seconds);
    recorder->start();
    return 0;
}

void ZoBasePlayer::stopRecord() {
    if (!recorder)
        return;
    recorder->stop();
    delete recorder;
    recorder = nullptr;
}

bool ZoBasePlayer::isRecording() {
    return recorder && recorder->isRecording();
}

bool ZoBasePlayer::isRunning() {
    return in && in->isRunning();
}

bool ZoBasePlayer::isPlaying() {
    return dec && out && dec->isRunning() && out->isRunning();
}

double ZoBasePlayer::time() {
    return out ? out->time() : 0.0;
}

double ZoBasePlayer::duration() {
    return in ? in->duration() : 0.0;
}

int ZoBasePlayer::initInput() {
    in = createInput();
    return in ? 0 : -1;
}

int ZoBasePlayer::initDecoder() {
    dec = createDecoder();
    return dec ? 0 : -1;
}

int ZoBasePlayer::initOutput() {
    out = createOutput();
    return out ? 0 : -1;
}

// The uninit calls forward to the release calls, the counterparts of the create calls, so a
// subclass that makes a stage in a special way can override how it is given back.
void ZoBasePlayer::uninitInput() {
    releaseInput();
}

void ZoBasePlayer::uninitDecoder() {
    releaseDecoder();
}

void ZoBasePlayer::uninitOutput() {
    releaseOutput();
}

void ZoBasePlayer::releaseInput() {
    // A recorder reads the input and decoder it was given.
    stopRecord();
    delete in;
    in = nullptr;
}

void ZoBasePlayer::releaseDecoder() {
    stopRecord();
    delete dec;
    dec = nullptr;
}

void ZoBasePlayer::releaseOutput() {
    delete out;
    out = nullptr;
}

void ZoBasePlayer::onInputEvent(void *user, int code) {
    ZoBasePlayer *self = static_cast<ZoBasePlayer *>(user);
    switch (code) {
    // A failed seek flushes just like a successful one. Either stage may be absent here, hence the
    // tests.
    case ZoBasePlayerInputSeekDone:
    case ZoBasePlayerInputSeekFailed:
        if (self->dec)
            self->dec->flush();
        if (self->out)
            self->out->flush();
        break;
    case ZoBasePlayerInputOpenFailed:
    case ZoBasePlayerInputStreamError:
        self->doCallback(ZoBasePlayerOpenFailed, 0.0, 0.0);
        break;
    default:
        break;
    }
    // Runs for every code, including those the switch ignores.
    self->inputObserver.raise(code);
}

void ZoBasePlayer::onDecoderEvent(void *, int) {}

void ZoBasePlayer::onOutputEvent(void *user, int code) {
    ZoBasePlayer *self = static_cast<ZoBasePlayer *>(user);
    switch (code) {
    case ZoBasePlayerOutputFirstFrame:
        self->doCallback(ZoBasePlayerPlayStarted, 0.0, 0.0);
        break;
    // An output that ran out of stream and one that was told to stop reach the user as different
    // events, StreamEnded and PlayEnded.
    case ZoBasePlayerOutputFinished:
        self->doCallback(ZoBasePlayerStreamEnded, 0.0, 0.0);
        break;
    case ZoBasePlayerOutputStopped:
        self->doCallback(ZoBasePlayerPlayEnded, 0.0, 0.0);
        break;
    // The callback gets position first and length second: 12.5 s into a 60 s stream gives a = 12.5
    // and b = 60.
    case ZoBasePlayerOutputLaterFrame: {
        const double b = self->duration();
        const double a = self->time();
        self->doCallback(ZoBasePlayerTimeUpdated, a, b);
        break;
    }
    default:
        break;
    }
}

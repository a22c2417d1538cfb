/*
 * Plays PCM through a ZoPcmPlayer that exists only between open() and close(). open() turns an
 * FFmpeg sample format into a QAudioFormat and starts a new player with it; write() then hands
 * bytes on. The null pointer marks the closed state, in which writes fail and interrupts do
 * nothing. The volume is kept here and so outlives each player.
 */
#include "zoffaudiooutput.h"

#include "zoffmpeg.h"
#include "zopcmplayer.h"

#include <QAudioDeviceInfo>
#include <QDebug>

ZoFFAudioOutput::ZoFFAudioOutput() = default;

ZoFFAudioOutput::~ZoFFAudioOutput() {
    close();
}

QAudioFormat ZoFFAudioOutput::formatFor(int rate, int sampleFormat, int channels) {
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setCodec("audio/pcm");
    f.setByteOrder(QAudioFormat::LittleEndian);
    // Planar formats are folded into their packed form, so AV_SAMPLE_FMT_S16P also gives 16-bit
    // signed samples. The data written must therefore be interleaved.
    switch (av_get_packed_sample_fmt(AVSampleFormat(sampleFormat))) {
    case AV_SAMPLE_FMT_FLT:
        f.setSampleSize(32), f.setSampleType(QAudioFormat::Float);
        break;
    case AV_SAMPLE_FMT_DBL:
        f.setSampleSize(64), f.setSampleType(QAudioFormat::Float);
        break;
    case AV_SAMPLE_FMT_S16:
        f.setSampleSize(16), f.setSampleType(QAudioFormat::SignedInt);
        break;
    case AV_SAMPLE_FMT_S32:
        f.setSampleSize(32), f.setSampleType(QAudioFormat::SignedInt);
        break;
    case AV_SAMPLE_FMT_S64:
        f.setSampleSize(64), f.setSampleType(QAudioFormat::SignedInt);
        break;
    case AV_SAMPLE_FMT_U8:
        f.setSampleSize(8), f.setSampleType(QAudioFormat::UnSignedInt);
        break;
    default:
        // Sample size and type stay unset, which leaves the format invalid.
        break;
    }
    return f;
}

int ZoFFAudioOutput::open(int rate, int sampleFormat, int channels) {
    close();
    const QAudioFormat f = formatFor(rate, sampleFormat, channels);
    // A missing match is only logged; the same format still goes to the player, and its start
    // result decides.
    if (!QAudioDeviceInfo::defaultOutputDevice().isFormatSupported(f))
        qDebug("format not support, reformat");
    pcm = new ZoPcmPlayer;
    pcm->setVolume(vol);
    if (pcm->startWithFormat(f) < 0) {
        // Deletes the player that failed to start, so isOpen() and write() see a closed output.
        close();
        return -1;
    }
    return 0;
}

void ZoFFAudioOutput::close() {
    if (!pcm)
        return;
    pcm->interrupt();
    pcm->stop();
    delete pcm;
    pcm = nullptr;
}

void ZoFFAudioOutput::interrupt(bool on) {
    if (!pcm)
        return;
    if (on)
        pcm->interrupt();
    else
        pcm->resumeWrites();
}

void ZoFFAudioOutput::setVolume(float v) {
    // Stored even without a player, so that the next open() applies it.
    vol = v;
    if (pcm)
        pcm->setVolume(v);
}

int ZoFFAudioOutput::write(const char *data, int length) {
    if (!pcm || length < 0)
        return -1;
    // Any result that is not negative becomes 0, so callers learn of success but not of a byte
    // count.
    return pcm->write(data, length) < 0 ? -1 : 0;
}

QAudioFormat ZoFFAudioOutput::format() const {
    return pcm ? pcm->format() : QAudioFormat();
}

bool ZoFFAudioOutput::isOpen() const {
    // A player that has stopped counts as not open, though it is kept until close().
    return pcm && !pcm->isStopped();
}

#pragma once

#include <QAudioFormat>

class ZoPcmPlayer;

// The file player's sound: the default output device opened for an FFmpeg
// sample format, rate and channel count. The device lives on a thread of
// its own (ZoPcmPlayer) and write blocks while its buffer is full.
class ZoFFAudioOutput {
public:
    ZoFFAudioOutput();
    ~ZoFFAudioOutput();

    // 0, or -1 when there is no output device.
    int open(int sampleRate, int sampleFormat, int channels);
    void close();
    // on: a waiting write ends at once and later ones drop their sound, until
    // it is turned off again.
    void interrupt(bool on);
    void setVolume(float volume);
    float volume() const { return vol; }
    // Writes all bytes, waiting for room; 0 when written (or muted), -1 on
    // a closed output, an error, or a device that took nothing for the
    // player's stall time.
    int write(const char *data, int length);
    // The format the device was opened with (its nearest to the asked one).
    QAudioFormat format() const;
    bool isOpen() const;

    // The QAudioFormat of an FFmpeg sample format (invalid when unknown).
    static QAudioFormat formatFor(int sampleRate, int sampleFormat, int channels);

private:
    ZoFFAudioOutput(const ZoFFAudioOutput &) = delete;
    ZoFFAudioOutput &operator=(const ZoFFAudioOutput &) = delete;

    ZoPcmPlayer *pcm = nullptr;
    float vol = 1.0f;
};

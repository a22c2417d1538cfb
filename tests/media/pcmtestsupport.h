#pragma once

#include "zoffmpeg.h"

#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

// Mono signed 16-bit frames of a sine, continuing from sample `start`.
AVFrame *makeToneFrame(int rate, int samples, double hz, int64_t start, double amplitude = 12000);
// Strength of one frequency in mono 16-bit samples (Goertzel).
double toneLevel(const std::vector<int16_t> &samples, int rate, double hz);

// Ends a test program that used the sound server, with its result. Qt's
// sound backend closes its server connection at exit without the lock of
// the sound library's own thread, which aborts the process when it is
// handling an event just then; the results are written by then, so the
// process ends without that teardown.
[[noreturn]] void exitAfterSoundTests(int result);

// Records what reaches the null sink of scripts/test-env.sh, as 8 kHz mono
// 16-bit, from construction to finish().
class SinkCapture {
public:
    SinkCapture();
    // The samples; problem tells when the recorder did not end cleanly.
    std::vector<int16_t> finish();
    bool started = false;
    std::string problem;

private:
    QTemporaryDir dir;
    QProcess rec;
};

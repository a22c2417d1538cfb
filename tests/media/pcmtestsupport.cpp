/*
 * Makes test tones, measures how strong a frequency is in recorded samples, and records a sink's
 * monitor as 16-bit mono at 8000 Hz. SinkCapture starts recording in its constructor; the test
 * then plays, and finish() ends the recorder and returns what it wrote. Recorder failures are only
 * noted in started and problem, so callers must look there.
 */
#include "pcmtestsupport.h"

#include <QFile>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// start is the tone's sample position, so frames made with successive positions join without a
// jump. The caller frees the frame.
AVFrame *makeToneFrame(int rate, int samples, double hz, int64_t start, double amplitude) {
    AVFrame *f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = rate;
    f->nb_samples = samples;
    av_channel_layout_default(&f->ch_layout, 1);
    av_frame_get_buffer(f, 0);
    int16_t *d = reinterpret_cast<int16_t *>(f->data[0]);
    for (int i = 0; i < samples; ++i)
        d[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(start + i) / rate));
    return f;
}

// Goertzel filter: over many periods, a sine of amplitude A at hz gives about A / 2 whatever the
// length.
double toneLevel(const std::vector<int16_t> &s, int rate, double hz) {
    const double w = 2 * M_PI * hz / rate, k = 2 * std::cos(w);
    double a = 0, b = 0;
    for (int16_t x : s) {
        const double c = x + k * a - b;
        b = a;
        a = c;
    }
    const double power = a * a + b * b - k * a * b;
    return s.empty() ? 0.0 : std::sqrt(std::max(power, 0.0)) / double(s.size());
}

void exitAfterSoundTests(int result) {
    // _Exit skips destructors and exit handlers, so buffered output must be flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}

SinkCapture::SinkCapture() {
    rec.setStandardOutputFile(dir.filePath("capture.raw"));
    rec.start("parec", {"--device=quorral_null.monitor", "--format=s16le", "--rate=8000",
                        "--channels=1", "--raw", "--latency-msec=20"});
    started = rec.waitForStarted(3000);
    QThread::msleep(200);
}

std::vector<int16_t> SinkCapture::finish() {
    rec.terminate();
    if (!rec.waitForFinished(3000))
        problem = "recorder did not end";
    else if (rec.exitCode() != 0)
        problem = rec.readAllStandardError().toStdString();
    QFile file(dir.filePath("capture.raw"));
    file.open(QIODevice::ReadOnly);
    const QByteArray raw = file.readAll();
    std::vector<int16_t> s(size_t(raw.size()) / 2);
    memcpy(s.data(), raw.constData(), s.size() * 2);
    return s;
}

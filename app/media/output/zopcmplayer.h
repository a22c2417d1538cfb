#pragma once

#include "zoffmpeg.h"

#include <QAudioFormat>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QAudioOutput;
class QThread;
class ZoAudioConverter;
class ZoPcmRing;

// The device thread's side of a PCM player: runs the work handed to it, in
// order, on that thread. Work and its end pass through a lock of our own,
// not through the queued call itself, so the order between the threads is
// one a race checker can follow too.
class ZoPcmDeviceContext : public QObject {
    Q_OBJECT
public:
    ~ZoPcmDeviceContext() override;

    // Runs task on the context's thread; with wait, returns once it ran.
    // Never waits from the context's own thread.
    void post(std::function<void()> task, bool wait);

private:
    Q_INVOKABLE void runTasks();

    std::mutex mutex;
    std::condition_variable ran;
    std::deque<std::function<void()>> tasks;
    unsigned long long queued = 0;
    unsigned long long done = 0;
};

// Sound sink of a player: plays PCM on the default output device. The
// device object lives on a thread of its own with an event loop and pulls
// from a ring that write() fills, so the decoding thread never touches it.
// Volume is a mute switch: 0.0 drops all sound, anything else plays.
class ZoPcmPlayer : public QObject {
    Q_OBJECT
public:
    explicit ZoPcmPlayer(QObject *parent = nullptr);
    ~ZoPcmPlayer() override;

    int start();
    // Like start, but the default device is opened by the thread that writes
    // the first sound that is to be heard: a muted player never opens one,
    // and whoever starts the player does not wait for the sound system. A
    // device that cannot be opened then fails that write and every later one.
    void startOnFirstSound();
    // A start on first sound is waiting for that sound.
    bool isOpenPending() const { return openPending.load(); }
    // Opens the default device with this format (its nearest when it is not
    // supported; format() tells which); -1 without a device.
    int startWithFormat(const QAudioFormat &format);
    void stop();
    void interrupt();
    // Lets writes through again after an interrupt.
    void resumeWrites() { interrupted = false; }
    bool isInterrupted() const { return interrupted.load(); }
    bool isStopped() const { return stopped.load(); }
    void setVolume(float v) { vol.store(v); }
    float volume() const { return vol.load(); }
    // Blocks while the ring is full; returns size when muted, 0 when done or
    // interrupted, -1 without a device, while the device has stalled or for
    // a negative size.
    int write(const char *data, int size);
    int writeFrame(const AVFrame *frame);
    // Queued sound is kept; a flush drops nothing.
    void flush() {}
    QAudioFormat format() const { return fmt; }
    // Bytes written and not yet taken by the device.
    int pending() const;

    static int sampleFormatOf(int sampleSize, QAudioFormat::SampleType type);
    static int sampleFormatOf(const QAudioFormat &format);
    static int sampleSizeAndTypeOf(int sampleFormat, int *sampleSize,
                                   QAudioFormat::SampleType *type);

    // Sound buffered between write and the device.
    static constexpr int kRingMicroseconds = 200000;
    // Silence after which the device is paused until sound comes again, so
    // that a player without sound costs nothing.
    static constexpr int kIdleMicroseconds = 1000000;
    // A device that reads nothing for this long while the ring is full
    // counts as gone until it reads again.
    static constexpr int kStallMilliseconds = 2000;
    // The device is playing (not paused for lack of sound).
    bool isDeviceActive() const { return deviceActive.load(); }

private:
    int openDefault();
    int openOnFirstSound();
    int openWithFormat(QAudioFormat format, bool sixteenBits);
    void closeDevice();
    void wakeDevice();

    QThread *deviceThread = nullptr;
    ZoPcmDeviceContext *deviceContext = nullptr; // lives on deviceThread
    QAudioOutput *audioOutput = nullptr;
    // Also read by interrupt() while the writing thread opens the device.
    std::atomic<ZoPcmRing *> ring{nullptr};
    QAudioFormat fmt;
    std::atomic<float> vol{1.0f};
    ZoAudioConverter *converter = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<bool> interrupted{false};
    std::atomic<bool> deviceActive{false};
    std::atomic<bool> openPending{false};
};

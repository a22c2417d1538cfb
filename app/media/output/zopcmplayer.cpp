/*
 * Plays PCM through a QAudioOutput that lives on a thread made for each opening. Writers push
 * bytes into a ring and the device pulls them out; the device is created, started, stopped and
 * deleted in tasks posted to ZoPcmDeviceContext, so these steps run on its thread in the order
 * posted. It runs while there is sound: wakeDevice starts it after a push and the ring's idle
 * handler stops it. An opening can also be put off until the first audible write. The flags
 * openPending, interrupted and stopped decide what a write does.
 */
#include "zopcmplayer.h"

#include "zoaudioconverter.h"
#include "zopcmring.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QDebug>
#include <QThread>

ZoPcmDeviceContext::~ZoPcmDeviceContext() {
    // Orders this end after the thread's last look at the queue.
    std::lock_guard<std::mutex> lock(mutex);
}

// Each task gets a running number, and a waiting caller sleeps until that many have finished. With
// two tasks outstanding the next one is number 3, and its caller returns once done reaches 3.
// Never wait from the context's own thread: it would block the loop that has to run the task.
void ZoPcmDeviceContext::post(std::function<void()> task, bool wait) {
    unsigned long long mine;
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
        mine = ++queued;
    }
    // One call is queued per task, but runTasks empties the whole queue, so a later call may find
    // nothing and return.
    QMetaObject::invokeMethod(this, "runTasks", Qt::QueuedConnection);
    if (!wait)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    ran.wait(lock, [&] { return done >= mine; });
}

void ZoPcmDeviceContext::runTasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (tasks.empty())
                return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        // Run without the lock, so that other threads can post meanwhile and the task may post
        // itself.
        task();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Counted after the task has returned: a waiting caller may have lent it references to
            // its local variables.
            ++done;
        }
        ran.notify_all();
    }
}

ZoPcmPlayer::ZoPcmPlayer(QObject *parent) : QObject(parent) {}

ZoPcmPlayer::~ZoPcmPlayer() {
    closeDevice();
    delete converter;
}

int ZoPcmPlayer::openDefault() {
    const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
    return info.isNull() ? -1 : openWithFormat(info.preferredFormat(), true);
}

int ZoPcmPlayer::start() {
    openPending = false;
    closeDevice();
    const int r = openDefault();
    interrupted = false;
    stopped = r < 0;
    qDebug("ZoPcmPlayer start %d", stopped.load() ? 1 : 0);
    return r;
}

// Opens nothing yet. The first write or writeFrame with audible sound does, through
// openOnFirstSound; until then muted sound costs no device.
void ZoPcmPlayer::startOnFirstSound() {
    closeDevice();
    interrupted = false;
    stopped = false;
    openPending = true;
}

int ZoPcmPlayer::openOnFirstSound() {
    // Once only: a device that fails stays closed until the next start.
    openPending = false;
    const int r = openDefault();
    stopped = r < 0;
    qDebug("ZoPcmPlayer start %d", stopped.load() ? 1 : 0);
    return r;
}

int ZoPcmPlayer::startWithFormat(const QAudioFormat &format) {
    openPending = false;
    closeDevice();
    int r = -1;
    if (!QAudioDeviceInfo::defaultOutputDevice().isNull())
        r = openWithFormat(format, false);
    interrupted = false;
    stopped = r < 0;
    return r;
}

// Opens the default device with the given format or the nearest it supports, which fmt then
// records. Returns with the device checked but stopped, waiting for sound.
int ZoPcmPlayer::openWithFormat(QAudioFormat format, bool sixteenBits) {
    qDebug() << "PCM Player src format = " << format;
    if (sixteenBits)
        format.setSampleSize(16);
    qDebug() << "PCM Player format = " << format;
    const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
    if (!info.isFormatSupported(format)) {
        qDebug("format not support, reformat");
        format = info.nearestFormat(format);
        qDebug() << "PCM Player real format = " << format;
    }
    if (converter && fmt != format) {
        // Converted for another device format.
        delete converter;
        converter = nullptr;
    }
    fmt = format;
    deviceThread = new QThread;
    deviceThread->setObjectName(QStringLiteral("ZoPcmPlayer"));
    deviceContext = new ZoPcmDeviceContext;
    deviceContext->moveToThread(deviceThread);
    deviceThread->start();
    bool ok = false;
    // At 48000 Hz, 16 bits and two channels, each millisecond takes 192 bytes.
    const int capacity = format.bytesForDuration(kRingMicroseconds);
    // Capturing locals by reference works because this post waits for the task. The idle handler
    // inside outlives the call, so it captures by value.
    deviceContext->post(
        [&] {
            // Made here and not in the caller so that the ring and the output belong to the device
            // thread, where closeDevice also deletes them.
            ZoPcmRing *made = new ZoPcmRing(capacity);
            made->open(QIODevice::ReadOnly);
            ring = made;
            audioOutput = new QAudioOutput(info, format);
            audioOutput->start(made);
            // The device is started once just to learn whether it works; ok carries the answer
            // back to the waiting caller.
            ok = audioOutput->error() == QAudio::NoError &&
                 audioOutput->state() != QAudio::StoppedState;
            if (!ok)
                return;
            // Closed until the first sound; closed again after a second of
            // silence. The check of the fill runs where the device reads.
            // Stopped rather than suspended: the sound system aborts the
            // process when a stream of a lost server is paused or resumed,
            // while a stop closes it cleanly and a start reports the loss.
            audioOutput->stop();
            deviceActive = false;
            ZoPcmDeviceContext *context = deviceContext;
            // The handler must not wait for its task: should the device read on the context's own
            // thread, that thread would wait for itself.
            made->setIdleHandler(format.bytesForDuration(kIdleMicroseconds), [this, context] {
                context->post(
                    [this] {
                        // Looked at again because sound may have arrived, or the output gone,
                        // between the post and this run.
                        if (audioOutput && ring && ring.load()->fill() == 0) {
                            // Cleared before the fill is read again. A writer pushes first and
                            // tests the flag second, so either it sees false and posts a start, or
                            // its bytes show up in the fill here. The exchange lets just one side
                            // start the device.
                            deviceActive = false;
                            audioOutput->stop();
                            // A write that came in between did not post a
                            // restart: take it up here.
                            if (ring.load()->fill() > 0 && !deviceActive.exchange(true))
                                audioOutput->start(ring.load());
                        }
                    },
                    false);
            });
        },
        true);
    if (!ok) {
        closeDevice();
        stopped = true;
        return -1;
    }
    stopped = false;
    return 0;
}

void ZoPcmPlayer::closeDevice() {
    // No thread means nothing is open, so closing twice does no harm.
    if (!deviceThread)
        return;
    // Waits, so the output is gone before the ring it reads from, and both before their thread
    // ends.
    deviceContext->post(
        [this] {
            if (audioOutput) {
                audioOutput->stop();
                delete audioOutput;
                audioOutput = nullptr;
            }
            delete ring.exchange(nullptr);
        },
        true);
    deviceThread->quit();
    deviceThread->wait();
    // Its thread has ended: nothing runs on it any more.
    delete deviceContext;
    deviceContext = nullptr;
    delete deviceThread;
    deviceThread = nullptr;
}

void ZoPcmPlayer::stop() {
    stopped = true;
    openPending = false;
    closeDevice();
}

void ZoPcmPlayer::interrupt() {
    // Set before the wake, so a woken writer finds it and leaves its loop. It stays set until one
    // of the start functions clears it.
    interrupted = true;
    if (ZoPcmRing *r = ring.load())
        r->wakeWriters();
}

void ZoPcmPlayer::wakeDevice() {
    // The exchange makes one caller post the start; while the device runs, others return here.
    if (deviceActive.exchange(true))
        return;
    // A paused device reads nothing; its silence is not a stall.
    ring.load()->markRead();
    // Not waited for, so a close or an idle stop may come first; the task therefore checks the
    // state again.
    deviceContext->post(
        [this] {
            if (audioOutput && ring && deviceActive.load())
                audioOutput->start(ring.load());
        },
        false);
}

int ZoPcmPlayer::pending() const {
    const ZoPcmRing *r = ring.load();
    return r ? r->fill() : 0;
}

// Returns size for muted sound, 0 when written or interrupted, and -1 for a closed or stalled
// device or bad arguments. Blocks while the ring is full.
int ZoPcmPlayer::write(const char *data, int size) {
    if (openPending.load()) {
        if (size < 0 || !data)
            return size == 0 ? 0 : -1;
        if (vol.load() == 0.0f)
            return size;
        if (size == 0 || interrupted.load())
            return 0;
        if (openOnFirstSound() < 0)
            return -1;
    }
    if (!ring || !audioOutput || stopped.load())
        return -1;
    if (size < 0 || !data)
        return size == 0 ? 0 : -1;
    if (vol.load() == 0.0f)
        return size;
    int done = 0;
    while (done < size && !interrupted.load()) {
        // push takes what fits: with room for 100 bytes, a write of 250 hands over 100 and comes
        // back for the other 150.
        const int n = ring.load()->push(data + done, size - done);
        done += n;
        // After the push, so a device that starts finds sound to read. Also called when nothing
        // fitted, because a full ring empties only while the device runs.
        wakeDevice();
        if (n > 0)
            continue;
        // A device that takes nothing for this long has gone (a sound
        // server that went away does not say so): drop the sound until it
        // reads again instead of holding the audio thread.
        if (ring.load()->msecSinceRead() > kStallMilliseconds)
            return -1;
        // Waits in steps of 100, so the interrupt flag and the stall time are checked again even
        // if the device never reads.
        ring.load()->waitForRoom(100, interrupted);
    }
    return 0;
}

int ZoPcmPlayer::writeFrame(const AVFrame *frame) {
    if (openPending.load() && frame) {
        // Muted sound is dropped anyway: no device for it.
        if (vol.load() == 0.0f || interrupted.load())
            return 0;
        if (openOnFirstSound() < 0)
            return -1;
    }
    if (!fmt.isValid() || !frame)
        return -1;
    const int rate = fmt.sampleRate();
    const int channels = fmt.channelCount();
    const int deviceFormat = sampleFormatOf(fmt);
    // A frame that already matches the device needs no converter. sampleFormatOf yields
    // interleaved formats, so plane 0 holds all channels: 1024 samples of 16-bit stereo are 2 *
    // 1024 * 2 = 4096 bytes.
    if (frame->format == deviceFormat && frame->ch_layout.nb_channels == channels &&
        frame->sample_rate == rate) {
        const int bytes =
            av_get_bytes_per_sample(AVSampleFormat(deviceFormat)) * frame->nb_samples * channels;
        write(reinterpret_cast<const char *>(frame->data[0]), bytes);
        return 0;
    }
    // Made for the first frame that differs and then kept; openWithFormat drops it when the device
    // format changes, as its output side is fixed here.
    if (!converter)
        converter = new ZoAudioConverter(rate, ZoAudioConverter::layoutOf(channels), channels,
                                         deviceFormat);
    converter->convert(frame);
    uint8_t chunk[1024];
    while (!interrupted.load() && converter->read(chunk, int(sizeof chunk)) > 0)
        write(reinterpret_cast<const char *>(chunk), int(sizeof chunk));
    return 0;
}

// The type matters at 32 bits alone, where float and integer share a size. Sizes not listed, such
// as 24, give AV_SAMPLE_FMT_NONE.
int ZoPcmPlayer::sampleFormatOf(int size, QAudioFormat::SampleType type) {
    switch (size) {
    case 8:
        return AV_SAMPLE_FMT_U8;
    case 16:
        return AV_SAMPLE_FMT_S16;
    case 32:
        return type == QAudioFormat::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32;
    case 64:
        return AV_SAMPLE_FMT_DBL;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

int ZoPcmPlayer::sampleFormatOf(const QAudioFormat &f) {
    return sampleFormatOf(f.sampleSize(), f.sampleType());
}

// The reverse mapping, for interleaved formats. A planar one such as AV_SAMPLE_FMT_FLTP returns -1
// and leaves size and type untouched; either pointer may be null.
int ZoPcmPlayer::sampleSizeAndTypeOf(int sampleFormat, int *size, QAudioFormat::SampleType *type) {
    int s = 0;
    QAudioFormat::SampleType t = QAudioFormat::Unknown;
    switch (sampleFormat) {
    case AV_SAMPLE_FMT_U8:
        s = 8, t = QAudioFormat::UnSignedInt;
        break;
    case AV_SAMPLE_FMT_S16:
        s = 16, t = QAudioFormat::SignedInt;
        break;
    case AV_SAMPLE_FMT_S32:
        s = 32, t = QAudioFormat::SignedInt;
        break;
    case AV_SAMPLE_FMT_FLT:
        s = 32, t = QAudioFormat::Float;
        break;
    case AV_SAMPLE_FMT_DBL:
        s = 64, t = QAudioFormat::Float;
        break;
    default:
        return -1;
    }
    if (size)
        *size = s;
    if (type)
        *type = t;
    return 0;
}

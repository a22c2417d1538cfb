#pragma once

#include "zobaseplayer.h"
#include "zorecordermuxer.h"

#include "zothread.h"

#include <QObject>
#include <QString>

class MutexQueue;
class ZoPlayerRecorder;

enum ZoPlayerRecorderEvent {
    ZoPlayerRecorderOpened = 0,
    ZoPlayerRecorderFinished = 1,
    ZoPlayerRecorderFailed = 2,
    ZoPlayerRecorderProgress = 3,
};

class ZoPlayerRecoderThread : public ZoThread {
public:
    explicit ZoPlayerRecoderThread(ZoPlayerRecorder *owner) : owner(owner) {}

protected:
    void run() override;

private:
    ZoPlayerRecorder *owner;
};

// Writes the compressed stream a player receives into a container file,
// without decoding it: the input's packet tap copies every packet into the
// recorder's queue, and the recorder thread writes them from the first
// video key frame on (once the decoder knows the picture), time stamps
// rebased to the first packet of each kind. The streams are described by
// copies of the decoder's parameters, never by its live contexts.
class ZoPlayerRecorder : public QObject {
    Q_OBJECT
public:
    ZoPlayerRecorder(ZoBasePlayerInput *input, ZoBasePlayerDecoder *decoder);
    ~ZoPlayerRecorder() override;

    void setParams(const QString &path, const QString &format, double seconds);
    void setCallback(void *user, ZoBasePlayerCallback callback);
    void setInputDecoder(ZoBasePlayerInput *input, ZoBasePlayerDecoder *decoder);
    QString path() const { return filePath; }
    int start();
    void stop();
    bool isRecording();
    void doCallback(int code, double a, double b);

    void recordLoop();

    // The parameter sets in front of the first picture unit of an H.264 or
    // H.265 key packet (start-code form); 0 when there are none.
    static int extradataLength(const uint8_t *data, int size, int codecId);

private:
    static void onInputPacket(void *user, ZoBasePlayerInputPacket *packet);
    // 0 opened, 1 not yet (the decoder has no picture size), < 0 failed.
    int openOutput(ZoBasePlayerInputPacket *first);

    QString filePath;
    QString format;
    double seconds = 0.0;
    ZoBasePlayerInput *input;
    ZoBasePlayerDecoder *decoder;
    ZoRecorderMuxer muxer;
    MutexQueue *queue = nullptr;
    ZoPlayerRecoderThread *thread = nullptr;
    void *callbackUser = nullptr;
    ZoBasePlayerCallback callback = nullptr;
};

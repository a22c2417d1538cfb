#pragma once

#include "zoplayerstages.h"

#include <QObject>
#include <QString>

class ZoPlayerRecorder;

// (user, event, a, b): player events, and recorder events with the same shape.
typedef void (*ZoBasePlayerCallback)(void *user, int event, double a, double b);

enum ZoBasePlayerEvent {
    ZoBasePlayerOpenFailed = 1,
    ZoBasePlayerPlayStarted = 2,
    ZoBasePlayerStreamEnded = 3,
    ZoBasePlayerPlayEnded = 4,
    ZoBasePlayerTimeUpdated = 5,
};

// Owns one input, one decoder and one output made by its subclass, drives
// them in a fixed order and turns their events into player events. It has
// no thread and no lock: call it from the owning screen's thread.
class ZoBasePlayer : public QObject {
    Q_OBJECT
public:
    explicit ZoBasePlayer(QObject *parent = nullptr);
    ~ZoBasePlayer() override;

    void setCallback(void *user, ZoBasePlayerCallback callback);
    void setRecordCallback(void *user, ZoBasePlayerCallback callback);
    // Also hears the input's own events, after the player has acted on
    // them (the player keeps the input's callback). Set before open().
    void setInputEventObserver(void *user, ZoBasePlayerInputCallback observer);

    ZoBasePlayerInput *input() const { return in; }
    ZoBasePlayerDecoder *decoder() const { return dec; }
    ZoBasePlayerOutput *output() const { return out; }

    virtual int speed();
    virtual int start();
    virtual void stop();
    // Tells the output's and the decoder's threads to end without waiting
    // for them; stop then waits. Whoever stops many players at once lets
    // all their threads end together this way.
    void windDown();
    virtual int resume();
    virtual void pause();
    virtual void seek(double seconds);
    virtual void flush();
    virtual int open();
    virtual void close();
    virtual int startRecord(const QString &path, const QString &format, double seconds);
    virtual void stopRecord();
    virtual bool isRecording();
    virtual bool isRunning();
    virtual bool isPlaying();
    virtual double time();
    virtual double duration();
    virtual int initInput();
    virtual int initDecoder();
    virtual int initOutput();
    virtual void uninitInput();
    virtual void uninitDecoder();
    virtual void uninitOutput();
    virtual ZoBasePlayerInput *createInput() = 0;
    virtual ZoBasePlayerDecoder *createDecoder() = 0;
    virtual ZoBasePlayerOutput *createOutput() = 0;
    virtual void releaseInput();
    virtual void releaseDecoder();
    virtual void releaseOutput();

protected:
    void doCallback(int event, double a, double b);

private:
    static void onInputEvent(void *user, int code);
    static void onDecoderEvent(void *user, int code);
    static void onOutputEvent(void *user, int code);

    ZoBasePlayerInput *in = nullptr;
    ZoBasePlayerDecoder *dec = nullptr;
    ZoBasePlayerOutput *out = nullptr;
    ZoPlayerRecorder *recorder = nullptr;
    void *callbackUser = nullptr;
    ZoBasePlayerCallback callback = nullptr;
    ZoStageEvents<ZoBasePlayerInputCallback> inputObserver;
    void *recordUser = nullptr;
    ZoBasePlayerCallback recordCallback = nullptr;
};

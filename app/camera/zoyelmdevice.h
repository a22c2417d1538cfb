#pragma once

#include "zodevice.h"
#include "zoyelmchannelguard.h"
#include "zoyelmrequest.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

class QXmlStreamWriter;
class ZoTimer;
class ZoYELMDeviceSendThread;
class ZoYELMDeviceRecvThread;

// The camera reached peer to peer: a UID and a password, a session of the
// session layer and one AV client channel on session channel 0. Once
// connected it runs one send thread and one receive thread for control
// messages; replies go to its listeners on the receive thread.
//
// Locks, outermost first:
//  - lifeMutex: one connect or disconnect at a time, held across the
//    connect and across joining the loops; a cancel never takes it.
//  - under it, one at a time: queueMutex (the request queue, also taken
//    alone by senders), sessionMutex (session id and its close against a
//    cancel; held while the AV library and the session layer are told to
//    stop, so their locks come after it) and the channel guard's lock
//    (waits for the readers to leave, released while it nudges them).
//  - listenerMutex: held while listeners run on the receive thread; a
//    listener may queue requests (queueMutex) but not change listeners.
//  - callbackMutex: held while the connect callback runs.
// A cancel (abortConnect, cancelInit) never takes lifeMutex: only
// sessionMutex, the queue's and the guard's lock, each briefly and alone,
// so it can come from the device manager's current-camera lock.
class ZoYELMDevice : public ZoDevice {
public:
    typedef void (*ConnectCallback)(void *context, int status);
    typedef void (*ResponseCallback)(void *context, ZoYELMResponse *response);
    // Makes the live-stream input of a camera; set by the media layer.
    typedef ZoBasePlayerInput *(*PreviewInputFactory)(ZoYELMDevice *device);

    enum { ConnectTimeoutMs = 20000, LoginTimeoutSec = 3, MaxRequestSize = 1020 };

    ZoYELMDevice();
    ZoYELMDevice(const ZoYELMDevice &other);
    // From a device code: UID and password decoded by the device-code library.
    explicit ZoYELMDevice(const QString &code);
    ~ZoYELMDevice() override;

    int type() override;
    int checkInit() override;
    int init() override;
    int uninit() override;
    void cancelInit() override;
    bool isOnline() override;
    bool isConnected() override;
    const QString &displayName() override;
    const QString &deviceUid() override;
    void setDisplayName(const QString &name) override;
    void setDeviceUid(const QString &uid) override;
    bool isEqual(ZoDevice *other) override;
    int remove() override;
    int save() override;
    ZoBasePlayerInput *createPreviewInput() override;

    // Ends a connect attempt in progress (or the next one, when it has not
    // started yet) and leaves a connected camera alone. Never waits.
    void abortConnect();
    // Forgets an abort left from an earlier attempt; the connect thread calls
    // it before each attempt.
    void clearAbort();
    bool isConnectAborted() const { return abortRequested.load(); }

    static void setPreviewInputFactory(PreviewInputFactory factory);
    // Test seam: called on the connecting thread after the session is up,
    // just before the AV login; null removes it.
    typedef void (*LoginHook)(ZoYELMDevice *device);
    static void setBeforeLoginHook(LoginHook hook);

    // Control messages.
    void sendIOCtrl(int type, const char *data, int size);
    void sendIOCtrl(int type);
    void pushRequest(const ZoYELMRequest &request);
    int queuedRequests();
    void addResponseCallback(void *context, ResponseCallback function);
    // How many listeners are registered now; not from a listener.
    int listenerCount();
    void removeResponseCallback(void *context);
    void dispatchResponse(ZoYELMResponse *response);
    void handleResponse(ZoYELMResponse *response);
    void doSend();
    void doRecv();
    // Wakes the send loop to look at its queue and flags again.
    void wakeSendLoop();
    // Asynchronous connect (ZoYELMDeviceInitThread): connects as init does,
    // then stays until both loops have ended and closes the session.
    void doInit();

    // Held shared around every AV library call on this camera's session or
    // channels (see ZoYELMChannelUse).
    ZoYELMChannelGuard &channelGuard() { return guard; }

    // Camera file (one XML file per camera).
    int writeToFile(const QString &path);
    int readFromFile(const QString &path);
    void writeXml(QXmlStreamWriter &writer);
    void setAttribute(const QString &tag, const QString &text);
    // The file of this camera in the camera folder; empty for an unsafe UID.
    QString filePath();

    // A UID is used in file and folder names: 1 to 32 ASCII letters and
    // digits, nothing else.
    static bool isSafeUid(const QString &uid);
    static bool isValidDeviceCode(const QString &code);

    int deviceId() const { return _deviceId; }
    void setDeviceId(int id) { _deviceId = id; }
    const QString &name() const { return _name; }
    const QString &ip() const { return _ip; }
    const QString &uid() const { return _uid; }
    const QString &password() const { return _password; }
    int port() const { return _port; }
    int mode() const { return _mode.load(); }
    double volume() const { return _volume; }
    int sid() const { return _sid.load(); }
    int avIndex() const { return _avIndex.load(); }
    unsigned char channel() const { return _channel.load(); }
    void setName(const QString &name) { _name = name; }
    void setIp(const QString &ip) { _ip = ip; }
    void setUid(const QString &uid) { _uid = uid; }
    void setPassword(const QString &password) { _password = password; }
    void setPort(int port) { _port = port; }
    void setMode(int mode) { _mode.store(mode); }
    void setVolume(double volume) { _volume = volume; }
    void setConnectCallback(void *context, ConnectCallback callback);

private:
    int connectDevice();
    void closeSession();
    void reportConnect(int status);
    bool aborted() const { return abortRequested.load(); }
    void stopWatchdog();
    static void watchdogTimeout(void *context);
    void leaveLoops();

    int _deviceId = -1;
    QString _name;
    QString _ip;
    QString _uid;
    QString _password;
    int _port = 0;
    std::atomic<int> _mode{-1};
    double _volume = 1.0;

    std::atomic<bool> connecting{false};
    std::atomic<bool> abortRequested{false};
    std::atomic<bool> online{false};
    std::atomic<int> _sid{-1};
    std::atomic<int> _avIndex{-1};
    std::atomic<unsigned char> _channel{255};
    std::atomic<bool> sendLoop{false};
    std::atomic<bool> recvLoop{false};
    // Orders handing out and closing the session against a cancel that
    // aborts it: held only for those short steps, never across a wait.
    std::mutex sessionMutex;
    // One connect or disconnect at a time; never taken by a cancel.
    std::mutex lifeMutex;
    ZoYELMChannelGuard guard;
    ZoTimer *watchdog = nullptr;
    ZoYELMDeviceSendThread *sendThread = nullptr;
    ZoYELMDeviceRecvThread *recvThread = nullptr;

    std::mutex queueMutex;
    // A request queued, the send loop's end asked for or its thread stopped.
    std::condition_variable requestReady;
    std::deque<ZoYELMRequest> requests;
    std::mutex listenerMutex;
    std::vector<void *> listenerContexts;
    std::vector<ResponseCallback> listenerFunctions;

    std::mutex callbackMutex;
    void *connectContext = nullptr;
    ConnectCallback connectCallback = nullptr;
};

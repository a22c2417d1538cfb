// Connecting a P2P camera: session by UID, AV login under a watchdog, the
// cancel paths and the disconnect.
#include "zoyelmdevice.h"

#include "morvik.h"
#include "tolvane.h"
#include "vexolink.h"
#include "zoctrlmsg.h"
#include "zotimer.h"
#include "zoutils.h"
#include "zoyelmdevicethread.h"
#include "zoyelmrules.h"

#include <QDebug>

#include <cstring>

namespace {

constexpr size_t kCodeBufferSize = 1024;
const char kAccount[] = "admin";

std::atomic<ZoYELMDevice::LoginHook> beforeLogin{nullptr};

constexpr int kLastSessionChannel = 255;
constexpr int kCloseNudgeMs = 20;

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

ZoYELMDevice::ZoYELMDevice(const QString &code) : ZoDevice(nullptr) {
    char uidBuffer[kCodeBufferSize] = {};
    char passwordBuffer[kCodeBufferSize] = {};
    const QByteArray text = code.toUtf8();
    if (GetDeUIDPasswd(text.constData(), uidBuffer, passwordBuffer) != 0)
        return;
    // The library promises terminated text; read no further than the buffers.
    const size_t uidLength = strnlen(uidBuffer, kCodeBufferSize);
    bool plain = true;
    for (size_t i = 0; i < uidLength; ++i)
        plain = plain && isAsciiAlnum(uidBuffer[i]);
    if (plain)
        _uid = QString::fromLatin1(uidBuffer, int(uidLength));
    // One 8-bit encoding both ways: the bytes read here are the bytes the
    // login sends.
    _password = QString::fromLatin1(passwordBuffer, int(strnlen(passwordBuffer, kCodeBufferSize)));
    qDebug() << "uid = " << _uid;
}

int ZoYELMDevice::connectDevice() {
    const int sid = VEXO_Get_SessionID();
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        _sid.store(sid);
    }
    if (sid < 0 || aborted())
        return -1;
    const QByteArray uid = _uid.toUtf8();
    const int r = VEXO_Connect_ByUID_Parallel(uid.constData(), sid);
    if (r < 0 || aborted())
        return -1;
    st_VexoSessInfo info;
    VEXO_Session_Check(sid, &info);
    _channel.store(0);
    if (const LoginHook hook = beforeLogin.load())
        hook(this);
    const QByteArray password = _password.toLatin1();
    uint32_t serviceType = 0;
    int resendGranted = 0;
    const int index = avClientStart2(sid, kAccount, password.constData(), LoginTimeoutSec,
                                     &serviceType, 0, &resendGranted);
    _avIndex.store(index);
    if (index < 0)
        return index;
    // An abort that came during the login: the new session is not wanted.
    return aborted() ? AV_ER_CLIENT_EXIT : 0;
}

void ZoYELMDevice::setBeforeLoginHook(LoginHook hook) {
    beforeLogin.store(hook);
}

void ZoYELMDevice::watchdogTimeout(void *context) {
    static_cast<ZoYELMDevice *>(context)->cancelInit();
}

void ZoYELMDevice::stopWatchdog() {
    if (!watchdog)
        return;
    watchdog->stop();
    delete watchdog;
    watchdog = nullptr;
}

void ZoYELMDevice::reportConnect(int status) {
    std::lock_guard<std::mutex> lock(callbackMutex);
    if (connectCallback)
        connectCallback(connectContext, status);
}

void ZoYELMDevice::setConnectCallback(void *context, ConnectCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex);
    connectContext = context;
    connectCallback = callback;
}

int ZoYELMDevice::init() {
    ZoYELMRules::checkMayWait("a camera connects from a listener or a cancel");
    std::lock_guard<std::mutex> life(lifeMutex);
    stopWatchdog();
    watchdog = new ZoTimer(this, watchdogTimeout);
    watchdog->start(ConnectTimeoutMs);
    connecting.store(true);
    int r = connectDevice();
    stopWatchdog();
    if (r >= 0) {
        guard.open();
        // Ahead of anything queued while the camera was away.
        const char zeros[8] = {};
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            requests.emplace_front(int(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ), zeros,
                                   int(sizeof zeros));
        }
        sendLoop.store(true);
        recvLoop.store(true);
        // A cancel after this point clears the loop flags itself.
        if (aborted()) {
            sendLoop.store(false);
            recvLoop.store(false);
            r = AV_ER_CLIENT_EXIT;
        }
    }
    if (r < 0) {
        closeSession();
        reportConnect(r == AV_ER_WRONG_ACCPWD ? -2 : -1);
        connecting.store(false);
        abortRequested.store(false);
        return -1;
    }
    reportConnect(0);
    sendThread = new ZoYELMDeviceSendThread(this);
    sendThread->start();
    recvThread = new ZoYELMDeviceRecvThread(this);
    recvThread->start();
    online.store(true);
    // A loop that already ended clears the flags before it clears online.
    if (!sendLoop.load() || !recvLoop.load())
        online.store(false);
    connecting.store(false);
    abortRequested.store(false);
    return 0;
}

int ZoYELMDevice::checkInit() {
    if (!sendLoop.load() && !recvLoop.load() && _sid.load() >= 0 && _avIndex.load() >= 0)
        uninit();
    if (isConnected()) {
        ZoUtils::log("%s device inited\n", 3, _uid.toUtf8().constData());
        return -1;
    }
    const int r = init();
    if (r < 0)
        uninit();
    return r;
}

void ZoYELMDevice::leaveLoops() {
    online.store(false);
    sendLoop.store(false);
    recvLoop.store(false);
    wakeSendLoop();
}

void ZoYELMDevice::abortConnect() {
    ZoYELMRules::CancelScope scope;
    abortRequested.store(true);
    std::lock_guard<std::mutex> lock(sessionMutex);
    const int sid = _sid.load();
    if (!connecting.load() || sid < 0)
        return;
    // A login may be pending whatever avIndex says: it is set only when the
    // login call returns.
    avClientExit(sid, 0);
    VEXO_Connect_Stop_BySID(sid);
}

void ZoYELMDevice::clearAbort() {
    abortRequested.store(false);
}

void ZoYELMDevice::cancelInit() {
    ZoYELMRules::CancelScope scope;
    const bool wasOnline = online.load();
    leaveLoops();
    // Running loops are all there is to end; otherwise a connect may be in
    // progress or about to start.
    if (!wasOnline)
        abortConnect();
    // A connected camera: a send waiting for its acknowledgement gives up.
    ZoYELMChannelUse use(this);
    if (use)
        avSendIOCtrlExit(use.avIndex());
}

int ZoYELMDevice::uninit() {
    ZoYELMRules::checkMayWait("a camera disconnects from a listener or a cancel");
    if (ZoYELMRules::inLoopOf(this)) {
        ZoYELMRules::violated("a camera thread joins itself");
        return -1;
    }
    online.store(false);
    // Waits for a connect running on another thread to finish.
    std::lock_guard<std::mutex> life(lifeMutex);
    leaveLoops();
    if (recvThread) {
        recvThread->stop();
        recvThread->join();
        delete recvThread;
        recvThread = nullptr;
    }
    if (sendThread) {
        sendThread->stop();
        // The send may wait for an acknowledgement without a time limit.
        const int index = _avIndex.load();
        while (sendThread->isRunning()) {
            if (index >= 0)
                avSendIOCtrlExit(index);
            sendThread->join(20);
        }
        sendThread->join();
        delete sendThread;
        sendThread = nullptr;
    }
    closeSession();
    return 0;
}

void ZoYELMDevice::closeSession() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        requests.clear();
    }
    // Readers see the camera closing, then the last one inside leaves before
    // the channel and the session go.
    const int index = _avIndex.load();
    if (index >= 0)
        _avIndex.store(-1);
    // A reader may be inside a login on another channel of this session (the
    // playback channel waits for its camera for hours): only an exit request
    // ends it, and the session is going anyway.
    const int closingSid = _sid.load();
    guard.close(
        [closingSid] {
            if (closingSid < 0)
                return;
            for (int ch = 0; ch <= kLastSessionChannel; ++ch)
                avClientExit(closingSid, uint8_t(ch));
        },
        kCloseNudgeMs);
    std::lock_guard<std::mutex> lock(sessionMutex);
    const int sid = _sid.load();
    if (sid >= 0) {
        if (index >= 0) {
            avClientExit(sid, _channel.load());
            avClientStop(index);
        }
        VEXO_Connect_Stop_BySID(sid);
        VEXO_Session_Close(sid);
        _sid.store(-1);
    }
    _channel.store(0);
}

bool ZoYELMDevice::isOnline() {
    return online.load();
}

bool ZoYELMDevice::isConnected() {
    return _sid.load() >= 0 && _avIndex.load() >= 0;
}

void ZoYELMDevice::doInit() {
    const int r = init();
    if (r < 0) {
        qDebug() << "init failed " << r;
        return;
    }
    const QByteArray uid = _uid.toUtf8();
    ZoUtils::log("%s init thread wait for join\n", 3, uid.constData());
    // The loops end on an error or a cancel (stopping the init thread
    // cancels); uninit then joins them and closes the session.
    while (sendLoop.load() || recvLoop.load())
        QThread::msleep(10);
    uninit();
    ZoUtils::log("%s init thread ended\n", 3, uid.constData());
}

/*
 * Runs one test connection from start to close on a thread of its own. start() reads the settings
 * and launches doInit(), which connects, starts the receive and send loops, waits for both and
 * then closes the session. stop() may come from another thread at any moment: it clears the loop
 * flags and aborts library calls in progress, while sessionMutex keeps close() from taking the
 * session away meanwhile. Negative session and channel numbers mean there is none.
 */
#include "zoyelmsettings.h"

#include "morvik.h"
#include "vexolink.h"
#include "zobytes.h"
#include "zoconfigure.h"
#include "zoctrlmsg.h"
#include "zothread.h"
#include "zoyelmutils.h"

#include <QDebug>

namespace {

constexpr int kRecvBufferSize = 1388;
// As seconds this is about five and a half hours, so a pending login has to be aborted rather than
// waited out.
constexpr uint32_t kLoginTimeoutSec = 20000;
constexpr int kVersionOffset = 32;
constexpr int kRestopMs = 20;

class ZoYELMSettingsThread : public ZoThread {
public:
    ZoYELMSettingsThread(ZoYELMSettings *owner, void (ZoYELMSettings::*work)())
        : ZoThread(nullptr), owner(owner), work(work) {}

protected:
    void run() override { (owner->*work)(); }

private:
    ZoYELMSettings *owner;
    void (ZoYELMSettings::*work)();
};

// Clears out the slot's earlier thread before a new one takes its place.
void startThread(ZoThread *&thread, ZoYELMSettings *owner, void (ZoYELMSettings::*work)()) {
    ZoThread::stopAndDelete(thread);
    thread = new ZoYELMSettingsThread(owner, work);
    thread->start();
}

// Any mode other than relay or LAN is shown as P2P.
const char *modeName(unsigned mode) {
    return mode == VEXO_MODE_RELAY ? "RLY" : mode == VEXO_MODE_LAN ? "LAN" : "P2P";
}

} // namespace

const char *const ZoYELMSettings::UidKey = "test_camera_uid";
const char *const ZoYELMSettings::PasswordKey = "test_camera_password";
const char *const ZoYELMSettings::Account = "guest";

ZoYELMSettings::ZoYELMSettings(QObject *parent) : QObject(parent) {}

ZoYELMSettings::~ZoYELMSettings() {
    // The first thread starts the other two and uses this object's members, so it must have ended
    // before anything is deleted.
    stop();
    join();
    ZoThread::stopAndDelete(initThread);
    ZoThread::stopAndDelete(sendThread);
    ZoThread::stopAndDelete(recvThread);
}

void ZoYELMSettings::start(const QString &first, const QString &second, const QString &third) {
    strings[0] = first;
    strings[1] = second;
    strings[2] = third;
    start();
}

void ZoYELMSettings::start() {
    if (ZoThread::isThreadRunning(initThread))
        return;
    ZoConfigure settings;
    uid = settings.stringValue(QString::fromLatin1(UidKey), QString());
    password = settings.stringValue(QString::fromLatin1(PasswordKey), QString());
    // Cleared before the thread starts: left set, it would make connect() give up at its first
    // check, and cleared later it could wipe out a new stop.
    stopping.store(false);
    startThread(initThread, this, &ZoYELMSettings::doInit);
}

void ZoYELMSettings::join() {
    // Called on the test thread itself, this would wait for its own end.
    if (!initThread || QThread::currentThread() == initThread)
        return;
    // A stop that came after the last check but before the login took its
    // exit mark is not seen by that login (which waits for hours): ask again.
    while (initThread->isRunning()) {
        // Waits in slices of 20 ms so that a stop can be repeated between them until the thread is
        // done.
        initThread->join(kRestopMs);
        if (stopping.load())
            stop();
    }
    initThread->join();
}

void ZoYELMSettings::stop() {
    // The flags change before the aborts, so a loop released by an abort finds them already
    // cleared.
    stopping.store(true);
    sendRunning.store(false);
    recvRunning.store(false);
    std::lock_guard<std::mutex> lock(sessionMutex);
    const int sid = _sid.load();
    if (sid >= 0) {
        avClientExit(sid, 0);
        VEXO_Connect_Stop_BySID(sid);
    }
    const int index = _avIndex.load();
    if (index >= 0)
        avSendIOCtrlExit(index);
}

void ZoYELMSettings::startSendThread() {
    sendRunning.store(true);
    startThread(sendThread, this, &ZoYELMSettings::doSend);
}

void ZoYELMSettings::startRecvThread() {
    recvRunning.store(true);
    startThread(recvThread, this, &ZoYELMSettings::doRecv);
}

// Nothing is signalled, since doSend() polls. Requests queued before the connection is up wait
// until the send loop starts.
void ZoYELMSettings::enqueue(const ZoYELMRequest &request) {
    std::lock_guard<std::mutex> lock(queueMutex);
    queue.push_back(request);
}

void ZoYELMSettings::enqueue(int type, const char *data, int size) {
    enqueue(ZoYELMRequest(type, data, size));
}

void ZoYELMSettings::doInit() {
    qDebug("doInit began");
    const int r = connect();
    _connectResult.store(r);
    if (r < 0) {
        // connect() returns at the failing step without cleaning up; close() releases whatever had
        // been opened by then.
        close();
        qDebug("doInit failed");
        return;
    }
    startRecvThread();
    startSendThread();
    // When the receive loop ends it also clears the send flag and aborts a blocked send, so the
    // second wait can finish. Closing comes last because both loops use the channel.
    recvThread->join();
    sendThread->join();
    close();
    qDebug("doInit ended");
}

int ZoYELMSettings::connect() {
    ZoYELMUtils::initVEXO();
    ZoYELMUtils::initAV(32);
    if (uid.isEmpty()) {
        qDebug("no test camera in the settings (%s)", UidKey);
        return -1;
    }
    const int sid = VEXO_Get_SessionID();
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        // Published before the check of stopping below: a stop that came earlier found no session
        // but is caught by that check, and a later one finds the session and aborts it.
        _sid.store(sid);
    }
    qDebug("VEXO_Get_SessionID = %d\n", sid);
    if (sid < 0)
        return sid;
    if (stopping.load())
        return -1;
    const QByteArray uidText = uid.toLatin1();
    int r = VEXO_Connect_ByUID_Parallel(uidText.constData(), sid);
    qDebug("VEXO_Connect_ByUID_Parallel(%s) = %d\n", uidText.constData(), r);
    if (r < 0)
        return r;
    st_VexoSessInfo info;
    // Only for the debug output; a failed check does not fail the connect.
    if (VEXO_Session_Check(sid, &info) >= 0) {
        // The length is capped at the field size, as the text may fill it without a closing zero.
        const QByteArray ip = QByteArray(info.RemoteIP, int(qstrnlen(info.RemoteIP, 16)));
        const QByteArray peer = QByteArray(info.UID, int(qstrnlen(info.UID, VEXO_UID_LEN)));
        qDebug("Device is from %s:%d[%s] Mode=%s", ip.constData(), int(info.RemotePort),
               peer.constData(), modeName(info.Mode));
        qDebug("Device info VER[%X] NAT[%d]", info.PeerLibraryVersion, int(info.NatType));
    }
    if (stopping.load())
        return -1;
    const QByteArray secret = password.toLatin1();
    uint32_t serviceType = 0;
    int resend = 0;
    const int index = avClientStart2(sid, Account, secret.constData(), kLoginTimeoutSec,
                                     &serviceType, 0, &resend);
    // A failure code may be stored here because users treat any negative value as no channel.
    // Channel 0 is valid.
    _avIndex.store(index);
    return index < 0 ? index : 0;
}

void ZoYELMSettings::close() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    // Swapping in -1 makes a second close skip the handle. The channel is stopped before the
    // session that carries it.
    const int index = _avIndex.exchange(-1);
    if (index >= 0)
        avClientStop(index);
    const int sid = _sid.exchange(-1);
    if (sid >= 0) {
        VEXO_Connect_Stop_BySID(sid);
        VEXO_Session_Close(sid);
    }
    ZoYELMUtils::deinitAV();
    ZoYELMUtils::deinitVEXO();
}

void ZoYELMSettings::doRecv() {
    qDebug("doRecv began");
    char buffer[kRecvBufferSize + 1];
    int r = 0;
    while (recvRunning.load()) {
        uint32_t type = 0;
        r = avRecvIOCtrl(_avIndex.load(), &type, buffer, kRecvBufferSize, 1000);
        if (r == AV_ER_TIMEOUT)
            continue;
        if (r < 0)
            break;
        buffer[r] = 0;
        qDebug("avRecvIOCtrl = %d", r);
        // The version takes bytes 32 to 35, so a reply needs at least 36 bytes.
        if (type == zoctrl::IOTYPE_USER_IPCAM_DEVICEINFO_RESP && r >= kVersionOffset + 4)
            qDebug("version = %d", int(zoctrl::bytes::getU32(
                                       reinterpret_cast<const uint8_t *>(buffer), kVersionOffset)));
    }
    qDebug("avRecvIOCtrl = %d", r);
    recvRunning.store(false);
    // Without replies the channel is gone: the send loop ends too, and a
    // send waiting for its acknowledgement gives up.
    sendRunning.store(false);
    const int index = _avIndex.load();
    if (index >= 0)
        avSendIOCtrlExit(index);
}

void ZoYELMSettings::doSend() {
    qDebug("doSend began");
    while (sendRunning.load()) {
        ZoYELMRequest request;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (!queue.empty()) {
                request = queue.front();
                queue.pop_front();
            }
        }
        if (!request.isValid()) {
            // Polls an empty queue every 10 ms, which also bounds how late a cleared flag is seen
            // while idle.
            QThread::msleep(10);
            continue;
        }
        const int r = avSendIOCtrl(_avIndex.load(), uint32_t(request.type()), request.data(),
                                   uint32_t(request.size()));
        qDebug("avSendIOCtrl request = %d", r);
        // A result of -13 does not end the loop; the request has already left the queue and is not
        // sent again.
        if (r < 0 && r != -13) {
            qDebug("avSendIOCtrl = %d (break)", r);
            break;
        }
    }
    sendRunning.store(false);
    qDebug("doSend ended");
}

// The exported C calls: thin wrappers over the core.
#include "core.h"
#include "faults.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <cstdio>
#include <thread>

using vexolink::Core;

extern "C" {

// Fails with VEXO_ER_ALREADY_INITIALIZED on a second call while the layer is up, and with
// VEXO_ER_NOT_INITIALIZED while a de-initialisation is still under way.
int VEXO_Initialize2(unsigned short port) {
    return Core::get().initialize(port);
}
// Blocks until the calls counted by enterCall have left and the network thread has been joined.
// From a callback on the network thread it returns VEXO_ER_INVALID_ARG, since that thread cannot
// join itself.
int VEXO_DeInitialize(void) {
    return Core::get().deinitialize();
}

void VEXO_Get_Version(unsigned int *version) {
    if (version)
        *version = VEXO_LIBRARY_VERSION;
}

// The core clamps n to 1..VEXO_MAX_SESSIONS, so 0 becomes 1 and too large a number becomes the
// maximum.
void VEXO_Set_Max_Session_Number(unsigned int n) {
    Core::get().setMaxSessions(n);
}
int VEXO_Get_SessionID(void) {
    return Core::get().newSessionId();
}
int VEXO_Connect_ByUID_Parallel(const char *uid, int sid) {
    return Core::get().connect(uid, sid);
}

// Runs the blocking connect on a detached thread. A bad session or UID pointer is returned
// directly and cb is then not called; after VEXO_ER_NoERROR the outcome comes through cb alone,
// perhaps even before this call has returned.
int VEXO_Connect_ByUID_ParallelNB(const char *uid, int sid, VEXO_ConnectCallback cb, void *user) {
    const int st = Core::get().status(sid);
    if (st == VEXO_ER_NOT_INITIALIZED || st == VEXO_ER_INVALID_SID)
        return st;
    if (!uid)
        return VEXO_ER_INVALID_ARG;
    // The thread works on its own copy, since the caller may free uid as soon as this call
    // returns.
    std::string u(uid);
    // Counted before the thread exists. If the thread counted itself, deinitialize could find
    // activeCalls_ at 0 between its creation and its first step and tear the core down under it.
    Core::get().enterCall();
    try {
        std::thread([u, sid, cb, user] {
            const int r = Core::get().connect(u.c_str(), sid);
            // Given up before cb runs, so that a cb calling VEXO_DeInitialize does not wait for
            // this very count. It also means that cb can run after a de-initialisation has
            // finished.
            Core::get().leaveCall();
            // Results of 0 and above are folded to 0: a connect that returns 3 reports 0, while a
            // negative error code is passed on as it is.
            if (cb)
                cb(r >= 0 ? 0 : r, user);
        }).detach();
    } catch (...) {
        // No thread was started to give the count back, and deinitialize would wait for it for
        // good.
        Core::get().leaveCall();
        return VEXO_ER_FAIL_CREATE_THREAD;
    }
    return VEXO_ER_NoERROR;
}

int VEXO_Connect_Stop_BySID(int sid) {
    return Core::get().connectStop(sid);
}
int VEXO_Session_Close(int sid) {
    return Core::get().close(sid);
}
int VEXO_Session_Check(int sid, struct st_VexoSessInfo *info) {
    return Core::get().check(sid, info);
}
int VEXO_Check_Session_Status(int sid) {
    return Core::get().status(sid);
}
int VEXO_Get_Remote_ProtocolVersion(int sid) {
    return Core::get().remoteProtocol(sid);
}

int VEXO_Session_Write(int sid, const char *buf, int size, unsigned char channel) {
    return Core::get().write(sid, buf, size, channel);
}

int VEXO_Session_Channel_ON(int sid, unsigned char channel) {
    return Core::get().channelOnOff(sid, channel, true);
}
int VEXO_Session_Channel_OFF(int sid, unsigned char channel) {
    return Core::get().channelOnOff(sid, channel, false);
}

int VEXO_Session_Set_Channel_RcvCb(int sid, unsigned char channel, VEXO_RecvCallback fn,
                                   unsigned int guard) {
    (void)guard;
    // guard has no effect: runCallbacks holds the API lock around receive callbacks whatever is
    // passed here.
    return Core::get().setRecvCb(sid, channel, fn);
}

int VEXO_Session_Set_CloseCb(int sid, unsigned char channel, VEXO_CloseCallback fn,
                             unsigned int guard) {
    (void)guard;
    return Core::get().setCloseCb(sid, channel, fn);
}

// Takes the recursive mutex that callbacks run under, so a callback may call this too, and
// callbacks of other threads are held off meanwhile. Do not call VEXO_DeInitialize with it held:
// that joins the network thread, which may itself be waiting for this lock.
void VEXO_Session_Lock(void) {
    Core::get().apiLock().lock();
}
// Must come from the thread that locked, once for each lock it took.
void VEXO_Session_unLock(void) {
    Core::get().apiLock().unlock();
}

int VEXO_SendErrorCode(int sid, int code, const char *name, int reserved1, int reserved2) {
    (void)reserved1;
    (void)reserved2;
    return Core::get().sendErrorCode(sid, code, name);
}

int VEXO_Device_Login(const char *uid, const char *deviceKey, const char *reserved2) {
    (void)reserved2;
    return Core::get().deviceLogin(uid, deviceKey);
}

int VEXO_Device_Logout(const char *uid) {
    return Core::get().deviceLogout(uid);
}
int VEXO_Get_Device_Status(struct st_VexoDeviceStatus *out) {
    // A null UID means that no particular device was named. This is why the ByUID variant below
    // refuses null instead of passing it on.
    return Core::get().deviceStatus(nullptr, out);
}
int VEXO_Get_Device_Status_ByUID(const char *uid, struct st_VexoDeviceStatus *out) {
    if (!uid)
        return VEXO_ER_INVALID_ARG;
    return Core::get().deviceStatus(uid, out);
}

int VEXO_Accept(int *sid) {
    // Names no UID, passes a fixed timeout of 1000 ms and does not ask which UID was reached.
    return Core::get().accept(nullptr, sid, 1000, nullptr);
}
int VEXO_Accept_ByUID(const char *uid, int *sid, int timeoutMs, char *uidOut) {
    return Core::get().accept(uid, sid, timeoutMs, uidOut);
}

// ---- Test hooks -----------------------------------------------------------

int VEXO_Test_SetServiceSecret(const char *hex) {
    // Stays empty when hex is null, so null clears the test secret. Text that parseSecret rejects
    // leaves the settings as they were.
    std::vector<uint8_t> secret;
    if (hex && !vexolink::crypto::parseSecret(hex, &secret))
        return VEXO_ER_INVALID_ARG;
    // updateSettings takes a plain function pointer, so the lambda cannot capture and gets its
    // data through arg. Pointing at a local is fine because the function has run by the time
    // updateSettings returns.
    vexolink::updateSettings(
        [](vexolink::Settings &s, const void *arg) {
            s.testServiceSecret = *static_cast<const std::vector<uint8_t> *>(arg);
        },
        &secret);
    // The core works from its own copy of the settings, so a change in the store has no effect
    // there until this call.
    Core::get().refreshSettings();
    return VEXO_ER_NoERROR;
}

int VEXO_Test_DeviceKey(const char *secretHex, const char *uid, char *out) {
    std::vector<uint8_t> secret;
    if (!secretHex || !uid || !out || !vexolink::crypto::parseSecret(secretHex, &secret) ||
        !vexolink::wire::validUid(uid))
        return VEXO_ER_INVALID_ARG;
    const vexolink::crypto::Key k = vexolink::crypto::deviceKey(secret, uid);
    // out must have room for 65 bytes: at most 64 characters and the terminating zero.
    snprintf(out, 65, "%s", vexolink::crypto::toHex(k.data(), k.size()).c_str());
    return VEXO_ER_NoERROR;
}

int VEXO_Test_SetServer(const char *hostPort) {
    // setServer stores nothing unless the text parses, so a refused address leaves the previous
    // server in use.
    if (!hostPort || !vexolink::setServer(hostPort))
        return VEXO_ER_INVALID_ARG;
    Core::get().refreshSettings();
    return VEXO_ER_NoERROR;
}

// Expects a local called value at the place of use; body sees the settings as s and the address of
// value as a. Body is a single macro argument, so a comma outside parentheses would split it.
#define VEXO_SETTING_HOOK(body)                                                                    \
    do {                                                                                           \
        vexolink::updateSettings([](vexolink::Settings &s, const void *a) { body; }, &value);      \
        Core::get().refreshSettings();                                                             \
    } while (0)

void VEXO_Test_ForceMode(int mode) {
    const int value = mode;
    VEXO_SETTING_HOOK(s.forceMode = *static_cast<const int *>(a));
}

void VEXO_Test_SetLocalVersions(unsigned int libraryVersion, unsigned int protocolVersion) {
    // Zero stands for the built-in library version, but the protocol falls back only when both are
    // 0: (0, 0) gives both defaults, (0, 5) the default library with protocol 5, and (7, 0)
    // library 7 with protocol 0.
    const unsigned value[2] = {libraryVersion ? libraryVersion : VEXO_LIBRARY_VERSION,
                               libraryVersion || protocolVersion ? protocolVersion
                                                                 : VEXO_PROTOCOL_VERSION};
    VEXO_SETTING_HOOK(s.libraryVersion = static_cast<const unsigned *>(a)[0];
                      s.protocolVersion = static_cast<const unsigned *>(a)[1]);
}

void VEXO_Test_SetNatType(int natType) {
    const int value = natType;
    VEXO_SETTING_HOOK(s.natType = *static_cast<const int *>(a));
}

void VEXO_Test_BlockDirect(int on) {
    const bool value = on != 0;
    VEXO_SETTING_HOOK(s.blockDirect = *static_cast<const bool *>(a));
}

void VEXO_Test_SetPeerTimeout(int ms) {
    // Zero or a negative time restores the default from Settings.
    const int value = ms > 0 ? ms : 10000;
    VEXO_SETTING_HOOK(s.peerTimeoutMs = *static_cast<const int *>(a));
}

void VEXO_Test_SetConnectTimeout(int ms) {
    const int value = ms > 0 ? ms : 8000;
    VEXO_SETTING_HOOK(s.connectTimeoutMs = *static_cast<const int *>(a));
}

void VEXO_Test_SetLanPort(unsigned short port) {
    const unsigned short value = port;
    VEXO_SETTING_HOOK(s.lanPort = *static_cast<const unsigned short *>(a));
}

void VEXO_Test_SetLanTarget(const char *ipv4) {
    // Null or empty text goes back to the broadcast address.
    const std::string value = ipv4 && *ipv4 ? ipv4 : "255.255.255.255";
    VEXO_SETTING_HOOK(s.lanTarget = *static_cast<const std::string *>(a));
}

void VEXO_Test_StopHeartbeats(const char *uid, int on) {
    struct Change {
        std::string uid;
        bool on;
    };
    // A null uid becomes the empty string, which the function below takes as every device.
    const Change value{uid ? uid : "", on != 0};
    vexolink::updateSettings(
        [](vexolink::Settings &s, const void *a) {
            const Change &c = *static_cast<const Change *>(a);
            if (c.uid.empty()) {
                s.heartbeatsOffAll = c.on;
                // Switching everything back on also forgets UIDs stopped one by one. Stopping
                // everything leaves that set alone.
                if (!c.on)
                    s.heartbeatsOffUids.clear();
            } else if (c.on) {
                s.heartbeatsOffUids.insert(c.uid);
            } else {
                // Leaves heartbeatsOffAll as it is, so this does not lift a stop set for every
                // device.
                s.heartbeatsOffUids.erase(c.uid);
            }
        },
        &value);
    Core::get().refreshSettings();
}

void VEXO_Test_SetFaults(const struct VexoFaultConfig *config) {
    if (config)
        vexolink::Faults::instance().configure(*config);
}

void VEXO_Test_GetFaults(struct VexoFaultConfig *config) {
    if (config)
        *config = vexolink::Faults::instance().config();
}

void VEXO_Test_GetCounters(struct VexoTestCounters *out) {
    if (!out)
        return;
    // The counters are read one after another, so under traffic the values belong to slightly
    // different moments.
    const vexolink::Counters &c = vexolink::counters();
    out->txPackets = c.txPackets;
    out->rxPackets = c.rxPackets;
    out->txDropped = c.txDropped;
    out->rxDropped = c.rxDropped;
    out->txDuplicated = c.txDuplicated;
    out->rxDuplicated = c.rxDuplicated;
    out->sendFull = c.sendFull;
    out->unopened = c.unopened;
    out->recvBatches = c.recvBatches;
    out->sendBatches = c.sendBatches;
    out->sentInBatches = c.sentInBatches;
    out->unsentInBatches = c.unsentInBatches;
}

void VEXO_Test_ResetCounters(void) {
    vexolink::Counters &c = vexolink::counters();
    c.txPackets = c.rxPackets = c.txDropped = c.rxDropped = 0;
    c.txDuplicated = c.rxDuplicated = c.sendFull = c.unopened = 0;
    c.recvBatches = c.sendBatches = c.sentInBatches = c.unsentInBatches = 0;
}

} // extern "C"

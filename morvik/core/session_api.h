// The session-layer calls this library makes, behind one seam: the shared
// library forwards them to the session layer; unit tests put an in-process
// fake behind it. Signatures and results are those of the session layer.
#pragma once

#include <cstdint>

namespace morvik {

// Session layer result codes the library reacts to.
constexpr int kSessNotInitialized = -1;
constexpr int kSessInvalidSid = -14;
constexpr int kSessNotConnected = -12;
constexpr int kSessClosedByRemote = -22;
constexpr int kSessRemoteTimeout = -23;
constexpr int kSessNoFreeId = -26;

constexpr uint8_t kModeP2P = 0;
constexpr uint8_t kModeRelay = 1;
constexpr uint8_t kModeLan = 2;

// Passed with every callback registration and removal.
constexpr unsigned kCallbackGuard = 0x4D56434Bu;

constexpr int kCloseReasonDeinit = 1;
constexpr int kCloseReasonClosed = 2;

struct SessionInfo {
    uint8_t mode = 0;
    uint32_t peerLibraryVersion = 0;
    char remoteIp[16] = {}; // the peer's IPv4 address as text
    char uid[21] = {};      // the session's device UID, terminated
};

using RecvFn = void (*)(int sid, unsigned char channel, char *buf, int size, int status);
using CloseFn = void (*)(int sid, unsigned char channel, int reason);

class SessionApi {
public:
    virtual ~SessionApi() = default;
    virtual int check(int sid, SessionInfo *info) = 0;
    virtual int checkStatus(int sid) = 0;
    virtual int remoteProtocolVersion(int sid) = 0;
    virtual int write(int sid, const uint8_t *buf, int size, uint8_t channel) = 0;
    virtual int channelOn(int sid, uint8_t channel) = 0;
    virtual int channelOff(int sid, uint8_t channel) = 0;
    virtual int setRecvCb(int sid, uint8_t channel, RecvFn fn, unsigned guard) = 0;
    virtual int setCloseCb(int sid, uint8_t channel, CloseFn fn, unsigned guard) = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual int sendErrorCode(int sid, int code, const char *name) = 0;
    virtual uint32_t random() = 0;
    // The session library's own version, highest byte the major number.
    virtual uint32_t libraryVersion() { return 0; }

    // Periodic tasks: fn(context) every periodMs; a handle > 0, or 0 on
    // failure. Once deleteTask returns fn never runs again (called from
    // inside fn, the current run completes).
    virtual int createTask(uint32_t periodMs, void (*fn)(void *), void *context) {
        (void)periodMs;
        (void)fn;
        (void)context;
        return 0;
    }
    virtual void deleteTask(int handle) { (void)handle; }

    // Device side, for the second-generation server.
    virtual int initialize(int argument) {
        (void)argument;
        return 0;
    }
    virtual int deinitialize() { return 0; }
    virtual void setMaxSessions(int n) { (void)n; }
    virtual int deviceLogin(const char *uid) {
        (void)uid;
        return -2;
    }
    // Fills (login state, sessions in use, connections waiting, maximum).
    virtual int deviceStatus(int out[4]) {
        (void)out;
        return -1;
    }
    virtual int accept(int *sid) {
        (void)sid;
        return -4;
    }
    virtual int close(int sid) {
        (void)sid;
        return 0;
    }
    // Client sessions of the second-generation layer: a free session id and
    // a connect by UID that reports once through done(result, user) on a
    // thread of the session layer.
    using ConnectDoneFn = void (*)(int result, void *user);
    virtual int newSessionId() { return kSessNotInitialized; }
    virtual int connectByUid(const char *uid, int sid, ConnectDoneFn done, void *user) {
        (void)uid;
        (void)sid;
        (void)done;
        (void)user;
        return kSessNotInitialized;
    }
};

// The session layer in use; null until one is installed.
SessionApi *sessionApi();
void setSessionApi(SessionApi *api);

// Holds the session layer's process-wide lock for a scope.
class SessionLock {
public:
    explicit SessionLock(SessionApi &s) : s_(s) { s_.lock(); }
    ~SessionLock() { s_.unlock(); }
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

private:
    SessionApi &s_;
};

} // namespace morvik

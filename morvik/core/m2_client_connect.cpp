// Second-generation client canals: connecting (by UID without blocking, or
// on an open session), the canal for receiving, and their release.
#include "clock.h"
#include "library.h"
#include "log.h"
#include "m2_client.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

namespace morvik {
namespace {

constexpr uint32_t kDefaultLoginWaitMs = 10000;
constexpr uint32_t kReceiveLoginSec = 30;

// A timeout of 0 seconds selects 10000 ms, and the multiplication is done in 64 bits so large
// timeouts do not wrap before deadlineAfter sees them.
uint32_t loginDeadline(uint32_t timeoutSec) {
    return deadlineAfter(nowMs(), timeoutSec ? uint64_t{timeoutSec} * 1000 : kDefaultLoginWaitMs);
}

bool empty(const char *s) {
    return !s || !*s;
}

// MORVIK2_ClientConnect_Inner. beforeThread (may be empty) runs once the
// channel is up and before its thread starts; a negative result undoes it.
int connectInner(int sid, const char *account, const char *password, uint32_t timeoutSec,
                 uint32_t *serviceType, uint8_t channel, int *resendGranted,
                 MORVIK2_ErrorCB errorCb, bool async,
                 const std::function<int(int canal)> &beforeThread) {
    // A null string counts as empty, so both credentials must be present before any session state
    // is touched.
    if (sid < 0 || empty(account) || empty(password))
        return AV_ER_INVALID_ARG;
    if (lib().state.load() != kInitialized || !sessionApi())
        return AV_ER_NOT_INITIALIZED;
    if (!asyncLoginSidOk(sid))
        return AV_ER_INVALID_ARG;
    // The flag is up only for the duration of the start call. Left on, it would turn a later
    // ordinary login on the same session id into a non-blocking one.
    setAsyncLogin(sid, async);
    MV_LOG("MORVIK2_ClientConnect nSID[%d] avClientStart2 start", sid);
    const int canal =
        avClientStart2(sid, account, password, timeoutSec, serviceType, channel, resendGranted);
    setAsyncLogin(sid, false);
    if (canal < 0)
        return canal;
    Record *r = recordAt(canal);
    if (!r)
        return AV_ER_INVALID_ARG;
    {
        // These fields are set before the receive thread exists, so its first pass already sees
        // the error callback and the login deadline.
        SessionLock lock(*sessionApi());
        r->canal.errorCb = errorCb;
        startAudioReader(*r);
        // A blocking start has finished its login by now, so only the non-blocking one needs a
        // deadline for the thread to watch.
        if (async)
            r->m2c.loginDeadline = loginDeadline(timeoutSec);
    }
    if (beforeThread) {
        const int rc = beforeThread(canal);
        if (rc < 0) {
            // No receive thread exists yet, so the channel is stopped directly instead of through
            // stopRecvThread.
            avClientStop(canal);
            return rc;
        }
    }
    if (!startRecvThread(*r)) {
        avClientStop(canal);
        return AV_ER_FAIL_CREATE_THREAD;
    }
    MV_LOG("MORVIK2_ClientConnect nSID[%d] avClientStart2 done nAVCanal[%d]", sid, canal);
    return canal;
}

// What a connect by UID keeps until the session layer calls back.
struct ConnectJob {
    // The strings are copies because the connect call returns before the session layer calls back,
    // when the caller's buffers may be gone.
    int sid = -1;
    std::string uid;
    std::string account;
    std::string password;
    uint32_t timeoutSec = 0;
    uint8_t channel = 0;
    MORVIK2_ErrorCB errorCb = nullptr;
    MORVIK2_StatusCB statusCb = nullptr;
    void *userData = nullptr;
};

// Closes the session before reporting, so the caller is told of a session that is already given
// up. The status carries canal -1, also when the failure came after a canal had been made.
void failConnect(const ConnectJob &job, int code) {
    if (SessionApi *s = sessionApi())
        s->close(job.sid);
    if (job.statusCb)
        job.statusCb(-6, code, -1, job.channel, nullptr, job.userData);
}

void connectDone(int result, void *user) {
    // Takes ownership of the job, so it is freed on each return path below.
    std::unique_ptr<ConnectJob> job(static_cast<ConnectJob *>(user));
    if (result < 0) {
        failConnect(*job, result);
        return;
    }
    // Connection progress: the session is up (the information is the UID).
    if (job->statusCb)
        job->statusCb(0, result, -1, job->channel, const_cast<char *>(job->uid.c_str()),
                      job->userData);
    // The callbacks are in place and status 2 is out before the thread
    // starts, so the thread's login status always follows it.
    const int canal =
        connectInner(job->sid, job->account.c_str(), job->password.c_str(), job->timeoutSec,
                     nullptr, job->channel, nullptr, job->errorCb, true, [&job](int c) {
                         // User data is registered before the status callback, so no status can
                         // reach the callback with the user pointer still unset.
                         int rc = MORVIK2_RegUserData(c, job->userData);
                         if (rc < 0) {
                             MV_LOG("MORVIK2_RegUserData ret[%d]", rc);
                             return rc;
                         }
                         rc = MORVIK2_RegClientStatusCB(c, job->statusCb);
                         if (rc < 0) {
                             MV_LOG("MORVIK2_RegClientStatusCB ret[%d]", rc);
                             return rc;
                         }
                         if (job->statusCb)
                             job->statusCb(2, 0, c, job->channel, nullptr, job->userData);
                         return 0;
                     });
    // By this point connectInner has stopped any canal whose set-up or thread start failed, which
    // leaves the session to close.
    if (canal < 0) {
        MV_LOG("MORVIK2_ClientConnect_Inner ret[%d]", canal);
        failConnect(*job, canal);
    }
}

// The canal of a record that a second-generation client thread serves.
int clientCanal(const CallScope &scope, int canal, Record *&r) {
    if (int code = openCall(scope, canal, r, false, kRecordInUse))
        return code;
    // A server canal, or a client canal without a receive thread, is refused as an invalid
    // argument, so these calls cannot stop a canal started another way.
    return r->ident.role == kRoleClient && hasRecvThread(*r) ? 0 : AV_ER_INVALID_ARG;
}

// Release and disconnect: wait for the thread to run, then stop it.
int disconnect(int canal, bool removeCloseCb, int *sidOut) {
    int sid = -1;
    Record *r = nullptr;
    {
        CallScope scope;
        if (int code = clientCanal(scope, canal, r))
            return code;
        // A thread still starting is given time to reach its running or ended state, checked every
        // 30 ms, before it is asked to stop.
        while (r->m2c.run.load() == kRecvStarting)
            sleepMs(kRecvPeriodMs);
        // The session id is read while the scope holds, because the record may be reset once the
        // thread has stopped.
        sid = r->sid.load();
        // The close callback is taken off before the thread stops, so that closing the session
        // later does not call it for this canal.
        if (removeCloseCb && sid >= 0)
            sessionApi()->setCloseCb(sid, r->ident.channel, nullptr, kCallbackGuard);
    }
    // Outside the call scope: the thread ends its own scope as it stops.
    stopRecvThread(*r);
    if (sidOut)
        *sidOut = sid;
    return 0;
}

} // namespace

} // namespace morvik

using namespace morvik;

extern "C" {

MORVIK_API int MORVIK2_ClientConnectByUID(const char *uid, const char *account,
                                          const char *password, uint32_t timeoutSec,
                                          uint8_t sessionChannel, MORVIK2_ErrorCB errorCb,
                                          MORVIK2_StatusCB statusCb, void *userData) {
    if (empty(uid) || empty(account) || empty(password))
        return AV_ER_INVALID_ARG;
    SessionApi *s = sessionApi();
    if (!s)
        return AV_ER_NOT_INITIALIZED;
    const int sid = s->newSessionId();
    if (sid < 0)
        return sid;
    auto *job = new (std::nothrow) ConnectJob;
    if (!job)
        return AV_ER_MEM_INSUFF;
    job->sid = sid;
    // At most 20 bytes of the UID and 256 of each credential are kept; strnlen stops there even if
    // the text has no terminator.
    job->uid.assign(uid, strnlen(uid, 20));
    job->account.assign(account, strnlen(account, 256));
    job->password.assign(password, strnlen(password, 256));
    job->timeoutSec = timeoutSec;
    job->channel = sessionChannel;
    job->errorCb = errorCb;
    job->statusCb = statusCb;
    job->userData = userData;
    // Once this succeeds the job belongs to connectDone and must not be touched here. On a
    // negative result it is still owned by this function and deleted below.
    const int rc = s->connectByUid(job->uid.c_str(), sid, connectDone, job);
    if (rc < 0) {
        MV_LOG("VEXO_Connect_ByUID_ParallelNB nSID[%d]", sid);
        delete job;
        return rc;
    }
    return 0;
}

MORVIK_API int MORVIK2_ClientConnect(int sessionId, const char *account, const char *password,
                                     uint32_t timeoutSec, uint32_t *serviceType,
                                     uint8_t sessionChannel, int *resendGranted,
                                     MORVIK2_ErrorCB errorCb) {
    // Logs in within the call: async is false, and the empty function means no step runs between
    // the login and the thread start.
    return connectInner(sessionId, account, password, timeoutSec, serviceType, sessionChannel,
                        resendGranted, errorCb, false, {});
}

MORVIK_API int MORVIK2_CreateChannelForReceive(int sessionId, uint8_t sessionChannel, int resend,
                                               uint32_t cleanTimeoutSec, MORVIK2_StatusCB statusCb,
                                               MORVIK2_ErrorCB errorCb, MORVIK2_IoCtrlCB ioctrlCb,
                                               MORVIK2_VideoCB videoCb, MORVIK2_AudioCB audioCb) {
    if (sessionId < 0 || !asyncLoginSidOk(sessionId))
        return AV_ER_INVALID_ARG;
    SessionApi *s = sessionApi();
    if (lib().state.load() != kInitialized || !s)
        return AV_ER_NOT_INITIALIZED;
    // The login is non-blocking, so the canal is returned before the other side has answered; the
    // receive thread finishes the login within the deadline set below.
    setAsyncLogin(sessionId, true);
    // Switching the channel off and on again makes it start afresh before the client uses it.
    s->channelOff(sessionId, sessionChannel);
    s->channelOn(sessionId, sessionChannel);
    int granted = 0;
    const int canal =
        resend
            ? avClientStart2(sessionId, "", "", kReceiveLoginSec, nullptr, sessionChannel, &granted)
            : avClientStart(sessionId, "", "", kReceiveLoginSec, nullptr, sessionChannel);
    setAsyncLogin(sessionId, false);
    if (canal < 0)
        return canal;
    Record *r = recordAt(canal);
    if (!r)
        return AV_ER_INVALID_ARG;
    {
        SessionLock lock(*s);
        r->canal.statusCb = statusCb;
        r->canal.errorCb = errorCb;
        r->m2c.ioctrlCb = ioctrlCb;
        startAudioReader(*r);
        // cleanTimeoutSec sets how long the stored login may take, with 0 giving 10 seconds; the
        // start call itself is passed a fixed 30.
        r->m2c.loginDeadline = loginDeadline(cleanTimeoutSec);
    }
    // The slots have their own locks, so they are filled outside the session lock, yet still
    // before the thread can deliver a frame.
    r->m2c.video.set(videoCb);
    r->m2c.audio.set(audioCb);
    if (!startRecvThread(*r)) {
        avClientStop(canal);
        return AV_ER_FAIL_CREATE_THREAD;
    }
    MV_LOG("MORVIK2_CreateChannelForReceive SID[%d] CH[%d] Create Canal[%d]", sessionId,
           sessionChannel, canal);
    return canal;
}

// Stops the canal but keeps the session open and its close callback registered, unlike the two
// disconnect calls below.
MORVIK_API int MORVIK2_ReleaseChannelForReceive(int canal) {
    return disconnect(canal, false, nullptr);
}

MORVIK_API int MORVIK2_ClientDisconnect(int canal) {
    return disconnect(canal, true, nullptr);
}

MORVIK_API int MORVIK2_ClientDisconnectAndCloseVEXO(int canal) {
    int sid = -1;
    const int rc = disconnect(canal, true, &sid);
    // The session is closed only after the thread has ended, and not at all when the disconnect
    // failed or the record had no session.
    if (rc == 0 && sid >= 0)
        sessionApi()->close(sid);
    return rc;
}

// Disconnects each client canal that has a receive thread, closing its session, and then stops the
// server side, whose result is returned. Failures of single canals do not end the loop.
MORVIK_API int MORVIK2_ClientStop(void) {
    int count = 0;
    {
        CallScope scope;
        if (scope.ok())
            count = lib().count;
    }
    for (int i = 0; i < count; ++i) {
        Record *r = nullptr;
        {
            // This scope ends before the disconnect, because waiting for a receive thread inside a
            // call scope could block that thread from finishing.
            CallScope scope;
            if (clientCanal(scope, i, r) != 0)
                continue;
        }
        MORVIK2_ClientDisconnectAndCloseVEXO(i);
    }
    return MORVIK2_ServerStop();
}

MORVIK_API void MORVIK2_ClientExit(int sessionId, uint8_t sessionChannel) {
    MV_LOG("MORVIK2_ClientExit SID[%d] CH[%d]", sessionId, sessionChannel);
    avClientExit(sessionId, sessionChannel);
}

} // extern "C"

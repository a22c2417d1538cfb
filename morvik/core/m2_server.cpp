// Set-up and life of the second-generation server: initialisation of the
// session layer and the channel table, the device login thread, the listen
// task that accepts sessions and opens a canal with a send task for each,
// channels created for sending, and the stops.
#include "m2_server.h"
#include "clock.h"
#include "library.h"
#include "log.h"
#include "m2_client.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace morvik {
namespace {

// A pass accepts at most one session, so this period also bounds how fast sessions can be taken
// in: about 33 a second.
constexpr uint32_t kListenPeriodMs = 30;
constexpr uint32_t kBackOffMs = 1000;
constexpr uint32_t kLoginRetryMs = 5000;
constexpr int kDefaultSessions = 128;
constexpr int kDefaultCanals = 16;
constexpr int kDeviceReady = 4;
constexpr int kDeviceReadyToo = 5;
// Handled both as a result of accept and as the code listenPass itself reports when it finds the
// limit reached beforehand.
constexpr int kSessAtLimit = -18;
constexpr int kSessAlreadyInitialised = -3;
constexpr std::size_t kUidLen = 20;
// The largest timeout loginWaitOf converts; times 1000 it gives 4294966000, which still fits in 32
// bits.
constexpr uint64_t kNoLimitSec = 4294966;

using IoctrlFn = void (*)(uint32_t, int, uint32_t, const char *, int, void *);

// State shared by the exported calls, the login thread and the listen task. The atomics are read
// by the tasks without mtx; uid, the set-up flags and the listenTask handle are used under it.
// Code that joins the login thread must not hold mtx if that thread may still want it for its copy
// of uid.
struct M2Lib {
    std::mutex mtx; // set-up, start and stop
    bool initialised = false;
    int maxSessions = 0;
    // This flag and didTableInit are set only when this code did the initialising itself, so that
    // MORVIK2_ServerStop leaves alone what the application had set up before.
    bool didSessionInit = false;
    bool didTableInit = false;
    std::atomic<bool> accepted[kMaxSessionIds] = {};
    std::string uid;
    std::atomic<uint32_t> serviceType{0};
    std::atomic<int> sessionChannel{0};
    std::atomic<avServAuthFn> auth{nullptr};
    std::atomic<StatusCallback> status{nullptr};
    std::atomic<ErrorCallback> error{nullptr};
    std::atomic<IoctrlFn> ioctrl{nullptr};
    // Canals whose counted flag is set. Each place that lowers it clears that flag first, so a
    // canal is taken off once.
    std::atomic<int> clients{0};
    int listenTask = 0;
    uint32_t backOffUntil = 0; // listen task only
    bool backingOff = false;
    // Device login thread.
    std::thread loginThread;
    // Stays set after a successful login, although the thread has ended, so a further start does
    // not log in again until a stop clears it.
    std::atomic<bool> loginRun{false};
    std::mutex loginMtx;
    std::condition_variable loginCv;
    bool startReported = false; // under loginMtx: the login waits to report
};

M2Lib &m2() {
    static M2Lib l;
    return l;
}

// Tries to log in until it succeeds or loginRun is cleared, reporting 1 on success and -1 with the
// code on each failure. The thread is created while serverStart holds mtx, so copying uid waits
// until serverStart has returned.
void loginThread() {
    M2Lib &l = m2();
    std::string uid;
    {
        std::lock_guard<std::mutex> g(l.mtx);
        uid = l.uid;
    }
    while (l.loginRun) {
        const int rc = sessionApi()->deviceLogin(uid.c_str());
        {
            // Status 0 (started) comes first.
            std::unique_lock<std::mutex> lk(l.loginMtx);
            // Only the report waits; the login itself has already been made. A stop also ends the
            // wait, and then nothing is reported.
            l.loginCv.wait(lk, [&l] { return l.startReported || !l.loginRun; });
            if (!l.loginRun)
                return;
        }
        if (rc == 0) {
            reportServerStatus(1, 0);
            return;
        }
        // loginMtx was released at the end of the block above, so the callback does not run under
        // it.
        reportServerStatus(-1, rc);
        std::unique_lock<std::mutex> lk(l.loginMtx);
        // Sleeps 5 s before the next try, but a stop wakes it at once.
        l.loginCv.wait_for(lk, std::chrono::milliseconds(kLoginRetryMs),
                           [&l] { return !l.loginRun; });
    }
}

void stopLoginThread() {
    M2Lib &l = m2();
    {
        // Changed under loginMtx so that the thread cannot test the condition, miss the
        // notification and then go to sleep.
        std::lock_guard<std::mutex> g(l.loginMtx);
        l.loginRun = false;
    }
    l.loginCv.notify_all();
    if (l.loginThread.joinable())
        l.loginThread.join();
}

// The sum may wrap past 32 bits; listenPass allows for that by comparing the signed difference.
void backOff(M2Lib &l, uint32_t now) {
    l.backingOff = true;
    l.backOffUntil = now + kBackOffMs;
}

// Opens a server canal for a session the listen task accepted.
void openListenedSession(int sid) {
    M2Lib &l = m2();
    SessionApi *s = sessionApi();
    // Set before the channel is started and taken back on failure, so a closed session leaves no
    // flag behind for a later one with the same number.
    setAcceptedByListen(sid, true);
    int granted = 0;
    const int canal = avServStart3(sid, l.auth.load(), 0, l.serviceType.load(),
                                   static_cast<uint8_t>(l.sessionChannel.load()), &granted);
    if (canal < 0) {
        MV_LOG("MORVIK2_ServerListenTask avServStart3 SID[%d] ret[%d]", sid, canal);
        setAcceptedByListen(sid, false);
        s->close(sid);
        reportServerStatus(-2, canal);
        return;
    }
    Record &r = *recordAt(canal);
    // Counted before status 2 is reported, so a stop made from that callback finds the flag and
    // lowers the count correctly.
    r.m2s.counted = true;
    addConnectedClients(1);
    // The canal keeps the callbacks in force now; a later start that sets others does not change
    // the ones stored here.
    r.canal.errorCb = l.error.load();
    r.canal.statusCb = l.status.load();
    r.m2s.ioctrlCb = l.ioctrl.load();
    const uint32_t gen = r.generation.load();
    reportStatus(r, 2, 0);
    // The owner may have stopped the canal from the report: a task made for
    // it would outlive it.
    if (r.generation.load() != gen)
        return;
    // The owner may stop the canal from the -3 report and so take it off the count already; the
    // exchange keeps it from being taken off twice.
    if (!startSendTask(r)) {
        reportStatus(r, -3, AV_ER_FAIL_CREATE_THREAD);
        if (r.m2s.counted.exchange(false))
            addConnectedClients(-1);
    }
}

// One pass of the listen task: check the back-off, the device state and the session limit, then
// accept at most one waiting session. Server-wide failures are reported as status -2.
void listenPass(void *) {
    M2Lib &l = m2();
    SessionApi *s = sessionApi();
    const uint32_t now = nowMs();
    // The signed difference survives the clock's wrap. A back-off begun at 4294967000 ends at 704;
    // at 4294967200 the difference is -800, so 800 ms are left.
    if (l.backingOff && static_cast<int32_t>(now - l.backOffUntil) < 0)
        return;
    l.backingOff = false;
    int st[4] = {0, 0, 0, 0};
    const int rc = s->deviceStatus(st);
    if (rc < 0) {
        MV_LOG("MORVIK2_ServerListenTask VEXO_Get_Device_Status error ret[%d]", rc);
        return;
    }
    if (st[0] != kDeviceReady && st[0] != kDeviceReadyToo)
        return;
    // A positive st[3] takes precedence over the maxSessions given at set-up.
    const int limit = st[3] > 0 ? st[3] : l.maxSessions;
    // With st[3] at 0, maxSessions 128 and st[1] at 128, the pass reports -18 and pauses for a
    // second. Without the pause the owner would get the same report every 30 ms.
    if (limit > 0 && st[1] >= limit) {
        backOff(l, now);
        reportServerStatus(-2, kSessAtLimit);
        return;
    }
    if (st[2] <= 0)
        return;
    int sid = -1;
    const int a = s->accept(&sid);
    if (a < 0) {
        MV_LOG("MORVIK2_ServerListenTask VEXO_Accept error ret[%d]", a);
        // Other accept errors are tried again on the next pass, 30 ms later.
        if (a == kSessAtLimit)
            backOff(l, now);
        reportServerStatus(-2, a);
        return;
    }
    // The sid indexes the accepted flags, so one outside the table cannot be served.
    if (sid < 0 || sid >= kMaxSessionIds) {
        MV_LOG("MORVIK2_ServerListenTask VEXO_Accept error nSID[%d]", sid);
        if (sid >= 0)
            s->close(sid); // beyond the table of flags
        return;
    }
    openListenedSession(sid);
}

// Returns the number of canals, or a negative code. The defaults, 128 sessions of 16 canals, give
// 2048.
int initial(int maxSessions, int canalsPerSession, int argument) {
    if (maxSessions < 1 || canalsPerSession < 1)
        return AV_ER_INVALID_ARG;
    // Multiplied in 64 bits: 65536 times 65536 would overflow an int before the range check could
    // see it.
    const int64_t canals = int64_t{maxSessions} * canalsPerSession;
    if (canals > INT32_MAX)
        return AV_ER_INVALID_ARG;
    M2Lib &l = m2();
    std::lock_guard<std::mutex> g(l.mtx);
    if (l.initialised)
        return AV_ER_ALREADY_INITIALIZED;
    for (auto &f : l.accepted)
        f = false;
    SessionApi *s = sessionApi();
    s->setMaxSessions(maxSessions);
    if (!l.didSessionInit) {
        const int rc = s->initialize(argument);
        // A session layer that is already running is accepted as it is, but not marked as ours to
        // shut down.
        if (rc != 0 && rc != kSessAlreadyInitialised)
            return rc;
        l.didSessionInit = rc == 0;
    }
    if (!l.didTableInit) {
        // Must be read before avInitialize, after which it could no longer tell whether the table
        // existed earlier.
        const bool before = lib().state.load() == kInitialized;
        const int rc = avInitialize(static_cast<int>(canals));
        if (rc < 0)
            return rc;
        l.didTableInit = !before;
    }
    l.maxSessions = maxSessions;
    // Set last, so a set-up that failed halfway can be called again; steps already done are
    // skipped by their flags.
    l.initialised = true;
    return static_cast<int>(canals);
}

// Stops a canal and closes its session.
void stopCanal(int canal) {
    Record *r = recordAt(canal);
    if (!r || !r->inUse)
        return;
    // Copied first, because the session is closed after the channel has been stopped, when the
    // record can no longer be relied on.
    const int sid = r->sid;
    if (r->ident.role == kRoleServer) {
        // The send task works on this record, so it goes before avServStop gives the channel up.
        stopSendTask(*r);
        if (r->m2s.counted.exchange(false))
            addConnectedClients(-1);
        avServStop(canal);
    } else {
        stopRecvThread(*r); // a client canal: its thread stops the channel
    }
    setAcceptedByListen(sid, false);
    if (sid >= 0)
        sessionApi()->close(sid);
}

} // namespace

bool acceptedByListen(int sid) {
    return sid >= 0 && sid < kMaxSessionIds && m2().accepted[sid].load();
}

void setAcceptedByListen(int sid, bool on) {
    if (sid >= 0 && sid < kMaxSessionIds)
        m2().accepted[sid] = on;
}

int connectedClients() {
    return m2().clients.load();
}

void addConnectedClients(int delta) {
    m2().clients += delta;
}

// The canal's own callback wins, with the server-wide one as fallback; with neither, the report is
// dropped. The callback may stop the canal, so callers must compare the generation before they use
// the record again.
void reportStatus(Record &r, int code, int value, void *info) {
    StatusCallback fn = r.canal.statusCb ? r.canal.statusCb : m2().status.load();
    if (fn)
        fn(code, value, r.index, r.ident.channel, info, r.canal.userData);
}

// For events that belong to no canal, hence the index of -1 and the null user data.
void reportServerStatus(int code, int value) {
    if (StatusCallback fn = m2().status.load())
        fn(code, value, -1, static_cast<uint8_t>(m2().sessionChannel.load()), nullptr, nullptr);
}

void reportError(Record &r, int code) {
    ErrorCallback fn = r.canal.errorCb ? r.canal.errorCb : m2().error.load();
    if (fn)
        fn(r.index, code, r.ident.channel, nullptr, r.canal.userData);
}

// Hands the queued control messages to the owner on the calling thread. The generation is checked
// before each one, since the callback may stop the canal and the queue would then no longer be
// this canal's. Without a callback the messages stay queued.
void deliverIoctrl(Record &r) {
    IoctrlFn fn = r.m2s.ioctrlCb.load();
    if (!fn)
        return;
    const uint32_t gen = r.generation.load();
    while (r.generation.load() == gen) {
        NodePtr msg = r.ioQueue.get();
        if (!msg)
            break;
        // Too short to hold the type, so it is skipped.
        if (msg->size() < 4)
            continue;
        const uint32_t ioType = wire::getU32(msg->data.data());
        // A message of 12 bytes gives a type and 8 bytes of data; one of exactly 4 gives a null
        // pointer and length 0.
        const int len = static_cast<int>(msg->size() - 4);
        fn(ioType, r.index, ioType,
           len ? reinterpret_cast<const char *>(msg->data.data() + 4) : nullptr, len,
           r.canal.userData);
    }
}

// Seconds to milliseconds: 30 becomes 30000. Values above kNoLimitSec become 0, as a timeout of 0
// does; 4294968 times 1000 would otherwise wrap round to a wait of under a second.
uint32_t loginWaitOf(uint32_t timeoutSec) {
    return timeoutSec == 0 || timeoutSec > kNoLimitSec ? 0 : timeoutSec * 1000;
}

} // namespace morvik

using namespace morvik;

namespace {

// May be called again on a running server: it then replaces the settings and callbacks but leaves
// the login thread and listen task as they are. errorCb and ioctrlCb may be null.
int serverStart(const char *uid, int sessionChannel, uint32_t serviceType, avServAuthFn auth,
                MORVIK2_StatusCB statusCb, MORVIK2_ErrorCB errorCb, MORVIK2_IoCtrlCB ioctrlCb) {
    if (!uid || !*uid || !auth || !statusCb)
        return AV_ER_INVALID_ARG;
    M2Lib &l = m2();
    bool ready;
    {
        // Released before initial, which locks the same mutex itself. Another thread may finish
        // the set-up in between, which is why AV_ER_ALREADY_INITIALIZED is accepted below.
        std::lock_guard<std::mutex> g(l.mtx);
        ready = l.initialised;
    }
    if (!ready) {
        const int rc = initial(kDefaultSessions, kDefaultCanals, 0);
        if (rc < 0 && rc != AV_ER_ALREADY_INITIALIZED)
            return rc;
    }
    std::lock_guard<std::mutex> g(l.mtx);
    // Keeps at most 20 characters, and reads no further when uid has no terminator within them.
    l.uid.assign(uid, strnlen(uid, kUidLen));
    // A negative channel keeps the previous one; others are cut to a byte, so 300 becomes 44.
    if (sessionChannel >= 0)
        l.sessionChannel = sessionChannel & 0xFF;
    l.serviceType = serviceType;
    l.auth = auth;
    l.status = statusCb;
    l.error = errorCb;
    l.ioctrl = ioctrlCb;
    if (!l.loginRun) {
        if (l.loginThread.joinable())
            l.loginThread.join(); // a login that ended
        // Set before the thread exists, because its loop ends at once when it finds the flag
        // clear.
        l.loginRun = true;
        {
            std::lock_guard<std::mutex> lk(l.loginMtx);
            l.startReported = false;
        }
        try {
            l.loginThread = std::thread(loginThread);
        } catch (const std::system_error &) {
            l.loginRun = false;
            MV_LOG("MORVIK2_CreateLoginThread failed ret[%d]", AV_ER_FAIL_CREATE_THREAD);
            return AV_ER_FAIL_CREATE_THREAD;
        }
    }
    if (l.listenTask == 0) {
        l.listenTask = sessionApi()->createTask(kListenPeriodMs, listenPass, nullptr);
        if (l.listenTask <= 0) {
            // Back to 0, which means no task, so that a later start tries again.
            l.listenTask = 0;
            return AV_ER_FAIL_CREATE_THREAD;
        }
    }
    return 0;
}

} // namespace

extern "C" {

MORVIK_API int MORVIK2_ServerInitial(int maxSessions, int canalsPerSession, int argument) {
    return initial(maxSessions, canalsPerSession, argument);
}

// The same set-up with argument 0. Once the server is initialised it returns
// AV_ER_ALREADY_INITIALIZED, so limits must be set before the first start or after a stop.
MORVIK_API int MORVIK2_SetCanalLimit(int maxSessions, int canalsPerSession) {
    return initial(maxSessions, canalsPerSession, 0);
}

MORVIK_API int MORVIK2_ServerStart(const char *uid, int sessionChannel, uint32_t serviceType,
                                   avServAuthFn auth, MORVIK2_StatusCB statusCb,
                                   MORVIK2_ErrorCB errorCb, MORVIK2_IoCtrlCB ioctrlCb) {
    const int rc = serverStart(uid, sessionChannel, serviceType, auth, statusCb, errorCb, ioctrlCb);
    // Reported with no lock held: the callback may stop the server again.
    if (rc == 0)
        reportServerStatus(0, 0);
    M2Lib &l = m2();
    {
        // Done after a failed start too: if only the listen task could not be made, the login
        // thread is already running and waits for this.
        std::lock_guard<std::mutex> lk(l.loginMtx);
        l.startReported = true;
    }
    l.loginCv.notify_all();
    return rc;
}

// The order matters: first the listen task, so that no new session comes in, then the canals, then
// the login thread, and last the table and session layer they all use.
MORVIK_API int MORVIK2_ServerStop(void) {
    MV_LOG("MORVIK2_ServerStop");
    M2Lib &l = m2();
    SessionApi *s = sessionApi();
    int task;
    {
        std::lock_guard<std::mutex> g(l.mtx);
        task = l.listenTask;
        l.listenTask = 0;
    }
    if (task > 0)
        s->deleteTask(task);
    {
        CallScope scope;
        if (scope.ok())
            for (int i = 0; i < lib().count; ++i)
                if (hasSendTask(*recordAt(i)))
                    stopCanal(i);
    }
    // Joined before mtx is taken: the thread may still be waiting for mtx to copy uid, and holding
    // it here would deadlock.
    stopLoginThread();
    std::lock_guard<std::mutex> g(l.mtx);
    int rc = 0;
    if (l.didTableInit)
        rc = avDeInitialize();
    if (l.didSessionInit)
        rc = s->deinitialize();
    // With these cleared, the next start goes through the whole set-up again, with the default
    // limits unless others are set first.
    l.didTableInit = false;
    l.didSessionInit = false;
    l.initialised = false;
    l.clients = 0;
    l.backingOff = false;
    return rc;
}

// Also closes the session under the canal, unlike MORVIK2_ReleaseChannelForSend, which leaves it
// open.
MORVIK_API int MORVIK2_ServerStopCanal(int canal) {
    MV_LOG("MORVIK2_ServerStopCanal [%d]", canal);
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, false, kRecordInUse))
        return code;
    stopCanal(canal);
    return 0;
}

MORVIK_API void MORVIK2_ServerExitCanal(int sessionId, uint8_t sessionChannel) {
    MV_LOG("MORVIK2_ServerExitCanal SID[%d] CH[%d]", sessionId, sessionChannel);
    avServExit(sessionId, sessionChannel);
}

// Opens a server canal on a session the caller already has, without the listen task. A nonzero
// resend selects avServStart3. The session stays the caller's: no failure path here closes it.
MORVIK_API int MORVIK2_CreateChannelForSend(int sessionId, uint32_t timeoutSec,
                                            uint32_t serviceType, uint8_t sessionChannel,
                                            int resend, MORVIK2_StatusCB statusCb,
                                            MORVIK2_ErrorCB errorCb) {
    if (sessionId < 0 || sessionId >= kMaxSessionIds)
        return AV_ER_INVALID_ARG;
    {
        CallScope scope;
        if (!scope.ok())
            return AV_ER_NOT_INITIALIZED;
    }
    SessionApi *s = sessionApi();
    s->channelOff(sessionId, sessionChannel);
    s->channelOn(sessionId, sessionChannel);
    setAcceptedByListen(sessionId, true);
    int granted = 0;
    const int canal =
        resend ? avServStart3(sessionId, nullptr, timeoutSec, serviceType, sessionChannel, &granted)
               : avServStart(sessionId, nullptr, nullptr, timeoutSec, serviceType, sessionChannel);
    if (canal < 0) {
        setAcceptedByListen(sessionId, false);
        return canal;
    }
    CallScope scope;
    Record *r = recordAt(canal);
    if (!scope.ok() || !r)
        return AV_ER_NOT_INITIALIZED;
    // Null callbacks are allowed; reports then go to the server-wide ones, if set.
    r->canal.statusCb = statusCb;
    r->canal.errorCb = errorCb;
    r->m2s.counted = true;
    addConnectedClients(1);
    if (!startSendTask(*r)) {
        r->m2s.counted = false;
        addConnectedClients(-1);
        setAcceptedByListen(sessionId, false);
        avServStop(canal);
        return AV_ER_FAIL_CREATE_THREAD;
    }
    MV_LOG("MORVIK2_CreateChannelForSend SID[%d] CH[%d] nTimeout[%u] nResend[%d] nNewCanal[%d]",
           sessionId, sessionChannel, timeoutSec, resend, canal);
    return canal;
}

MORVIK_API int MORVIK2_ReleaseChannelForSend(int canal) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, false, kRecordInUse))
        return code;
    // The task goes first here too, as in stopCanal, and r->sid is read before avServStop.
    stopSendTask(*r);
    if (r->m2s.counted.exchange(false))
        addConnectedClients(-1);
    // A later first-generation start on the session waits for its login again.
    setAcceptedByListen(r->sid, false);
    avServStop(canal);
    return 0;
}

} // extern "C"

/*
 * Owns the record table and decides when its entries may be touched. Exported calls count
 * themselves through CallScope and find their record with openCall; avDeInitialize refuses new
 * calls, wakes the waiting ones and frees the table only once the count is zero and the tasks are
 * stopped. A session close merely marks a record and wakes its waiters, and the record returns to
 * the free pool when stopChannel runs. Changes to a record's allocation happen under the session
 * lock, and the generation number tells a waiter that its record was freed meanwhile.
 */
#include "library.h"

#include "clean_task.h"
#include "clock.h"
#include "log.h"
#include "login_limit.h"
#include "m2_client.h"
#include "m2_server.h"

#include <algorithm>

#include <new>
#include <vector>

namespace morvik {
namespace {

// The release store pairs with the acquire load, so a thread that sees the pointer also sees what
// was written to the object before it was set.
std::atomic<SessionApi *> g_session{nullptr};

// The channel takes the low 8 bits: session 3, channel 2 gives 0x302.
uint32_t exitKey(int sid, uint8_t channel) {
    return (static_cast<uint32_t>(sid) << 8) | channel;
}

} // namespace

SessionApi *sessionApi() {
    return g_session.load(std::memory_order_acquire);
}
void setSessionApi(SessionApi *api) {
    g_session.store(api, std::memory_order_release);
}

Library &lib() {
    static Library l;
    return l;
}

CallScope::CallScope() {
    Library &l = lib();
    std::lock_guard<std::mutex> g(l.callMtx);
    // The state test and the increment share callMtx with avDeInitialize, so a call is either
    // refused or counted before the wait begins, never missed between the two.
    ok_ = l.state.load() == kInitialized && sessionApi() != nullptr;
    if (ok_)
        ++l.calls;
}

CallScope::~CallScope() {
    // A refused scope was not counted, so it must not lower the count.
    if (!ok_)
        return;
    Library &l = lib();
    std::lock_guard<std::mutex> g(l.callMtx);
    if (--l.calls == 0)
        l.callCv.notify_all();
}

int openCall(const CallScope &scope, int avIndex, Record *&r, bool badArgs, RecordNeed need) {
    if (!scope.ok())
        return AV_ER_NOT_INITIALIZED;
    r = recordAt(avIndex);
    if (!r || badArgs)
        return AV_ER_INVALID_ARG;
    return need == kRecordInUse && !r->inUse ? AV_ER_INVALID_ARG : 0;
}

Record *recordAt(int avIndex) {
    Library &l = lib();
    if (avIndex < 0 || avIndex >= l.count || !l.table)
        return nullptr;
    return &l.table[avIndex];
}

int closeCode(const Record &r) {
    switch (r.closeStatus.load()) {
    case kClosedDeinit:
        return AV_ER_VEXO_DEINITIALIZED;
    case kClosedSession:
        return AV_ER_VEXO_SESSION_CLOSED;
    default:
        return 0;
    }
}

int flagCode(const Record &r) {
    if (r.remoteClosed.load())
        return AV_ER_SESSION_CLOSE_BY_REMOTE;
    if (r.remoteTimeout.load())
        return AV_ER_REMOTE_TIMEOUT_DISCONNECT;
    if (r.invalidSid.load())
        return AV_ER_INVALID_SID;
    return 0;
}

// The flag is set before the notify, so a woken waiter finds the reason. Other codes, including
// ordinary write errors, return 0 and leave the record untouched.
int noteSessionFailure(Record &r, int sessionCode) {
    int code = 0;
    switch (sessionCode) {
    case kSessClosedByRemote:
        r.remoteClosed = true;
        code = AV_ER_SESSION_CLOSE_BY_REMOTE;
        break;
    case kSessRemoteTimeout:
        r.remoteTimeout = true;
        code = AV_ER_REMOTE_TIMEOUT_DISCONNECT;
        break;
    case kSessInvalidSid:
        r.invalidSid = true;
        code = AV_ER_INVALID_SID;
        break;
    default:
        return 0;
    }
    r.events.notify();
    return code;
}

// flag is 1 when the record had already noted the failure and 0 when only the session's status
// shows it. With no failure, what and flag are left as they were.
int sessionFailure(Record &r, const char *&what, int &flag) {
    const int st = sessionApi()->checkStatus(r.sid);
    if (r.remoteClosed || st == kSessClosedByRemote) {
        what = "m_bExit";
        flag = r.remoteClosed ? 1 : 0;
        return AV_ER_SESSION_CLOSE_BY_REMOTE;
    }
    if (r.remoteTimeout || st == kSessRemoteTimeout) {
        what = "m_bAbortedSess";
        flag = r.remoteTimeout ? 1 : 0;
        return AV_ER_REMOTE_TIMEOUT_DISCONNECT;
    }
    if (r.invalidSid || st == kSessInvalidSid) {
        what = "m_bInvalidSID";
        flag = r.invalidSid ? 1 : 0;
        return AV_ER_INVALID_SID;
    }
    return 0;
}

int waitAbortCode(const Record &r, uint32_t generation) {
    if (lib().state.load() != kInitialized)
        return AV_ER_NOT_INITIALIZED;
    // Catches a record that was freed and opened again during the wait. A waiter that began at
    // generation 4 finds 5, although the close status of the new use reads open.
    if (r.generation.load() != generation)
        return AV_ER_SESSION_CLOSE_BY_REMOTE;
    return closeCode(r);
}

int findBySidChannel(int sid, uint8_t channel) {
    Library &l = lib();
    for (int i = 0; i < l.count; ++i) {
        Record &r = l.table[i];
        if (r.inUse && r.sid == sid && r.ident.channel == channel)
            return i;
    }
    return -1;
}

// Returns -2 when the pair already has a record and -1 when no record is free.
int allocFreeIndex(int sid, uint8_t channel) {
    if (findBySidChannel(sid, channel) >= 0)
        return -2;
    Library &l = lib();
    for (int i = 0; i < l.count; ++i) {
        Record &r = l.table[i];
        // A closed record waits for its owner's stop before it is reused.
        if (!r.inUse && r.sid == -1 && r.closeStatus == kOpen)
            return i;
    }
    return -1;
}

namespace {

// Leaves index, generation and inUse alone; freeRecord changes the last two itself once the fields
// are clean.
void resetFields(Record &r) {
    r.sid = -1;
    r.closeStatus = kOpen;
    r.ident = {};
    r.invalidSid = false;
    r.remoteClosed = false;
    r.remoteTimeout = false;
    r.clientForceExit = false;
    r.serverForceExit = false;
    r.loginResult = -1;
    r.loginAccepted = false;
    r.resend = false;
    r.peerVer = -1;
    r.loginRefusals = 0;
    r.login = {};
    r.audioV2Possible = false;
    r.audioWithVideo = false;
    r.rtt = 100;
    r.ioctrlInterval = 50;
    r.resendTimeout = 100;
    r.sendSeq = 0;
    r.awaitingSeq = 0;
    r.ackedSeq = 0;
    r.busy = false;
    r.exitRequested = false;
    r.recv = {};
    r.ioQueue.clear();
    r.innerAckedSeq = 0;
    r.innerSendSeq = 0;
    r.innerAwaiting = 0;
    r.sendDelay = 0;
    for (Prebuffer *p : {&r.videoPre, &r.audioPre, &r.ioctrlPre}) {
        p->clean();
        p->setLimitKiB(0);
    }
    r.congestionMode = 0;
    r.canal = {};
    r.ioctrlByPass = false;
    r.ioctrlOut.reset();
    // The exchange reads and clears the mark in one step, so a client is subtracted once even if
    // avDeInitialize gets here too.
    if (r.m2s.counted.exchange(false))
        addConnectedClients(-1);
    r.m2s.reset();
    r.m2c.reset();
    r.videoQueue.clear();
    r.resendQueue.clear();
    r.completeQueue.clear();
    r.video = {};
    r.videoResetPending = false;
    r.audioResetPending = false;
    r.slots.resetAll();
    r.audioCompleteQueue.clear();
    r.audio = {};
    r.audioV2InUse = false;
    r.cleanRunning = false;
    r.clean = {};
    r.stats.reset();
    std::lock_guard<std::mutex> g(r.stats.mtx);
    r.adaptive = {};
}

} // namespace

void initRecord(Record &r) {
    MV_LOG("[_initAVInfo] avIndex=%d\n", r.index);
    resetFields(r);
}

void freeRecord(Record &r) {
    // An already free record is left alone, so its generation does not move. A closed one passes
    // this test because its closeStatus is not kOpen.
    if (!r.inUse && r.closeStatus == kOpen && r.sid < 0)
        return;
    resetFields(r);
    r.generation.fetch_add(1);
    r.inUse = false;
    r.events.notify();
    MV_LOG("[_unInitAVInfo] free avIndex=%d\n", r.index);
}

void detachRecord(SessionApi &s, Record &r) {
    // Needs the sid, so it has to run before freeRecord or anything else sets it to -1. For a
    // record closed by its session there is nothing left to detach.
    const int sid = r.sid;
    if (sid < 0)
        return;
    s.setCloseCb(sid, r.ident.channel, nullptr, kCallbackGuard);
    s.setRecvCb(sid, r.ident.channel, nullptr, kCallbackGuard);
    s.channelOff(sid, r.ident.channel);
}

void stopChannel(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (openCall(scope, avIndex, r, false, kRecordInUse) != 0)
        return;
    SessionApi *s = sessionApi();
    // Raised before the tasks are stopped, so code that checks the flag can give up early.
    r->remoteClosed = true;
    stopCleanTask(*r);
    // Not under the session lock: a pass that runs now may be waiting for it.
    stopSendTask(*r);
    SessionLock lock(*s);
    // Callbacks come off first, while the sid is still known; freeing then bumps the generation
    // and wakes the waiters.
    detachRecord(*s, *r);
    freeRecord(*r);
}

// For example, 250 used of 1000 gives 0.25 and 1500 of 1000 gives 1.0. Failures come back as
// negative values, so callers must test the sign first.
float usageRate(int avIndex,
                const std::function<std::pair<uint64_t, uint64_t>(const Record &)> &fill) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r))
        return static_cast<float>(code);
    const auto [used, limit] = fill(*r);
    if (limit == 0) {
        MV_LOG("avResendBufRate()=[0], avIndex=[%d], ResendQueueSize=[0]\n", avIndex);
        return 0.0f;
    }
    return static_cast<float>(std::min(static_cast<double>(used) / limit, 1.0));
}

// Estimates from the connection mode alone, with no measurement; a negative result is an error
// code.
int rttByMode(int sid) {
    SessionApi *s = sessionApi();
    if (!s)
        return AV_ER_NOT_INITIALIZED;
    SessionInfo info;
    int rc = s->check(sid, &info);
    if (rc < 0)
        return rc;
    switch (info.mode) {
    case kModeRelay:
        return 400;
    case kModeLan:
        return 50;
    default:
        return 100;
    }
}

uint32_t rttOrDefault(int sid) {
    // Errors are negative, so they also fall back to 100.
    int rtt = rttByMode(sid);
    return rtt < 1 ? 100u : static_cast<uint32_t>(rtt);
}

void reportToPeer(int sid, int code, const char *name) {
    SessionApi *s = sessionApi();
    if (!s || sid < 0 || lib().state.load() != kInitialized)
        return;
    s->sendErrorCode(sid, code, name);
}

int writePacket(Record &r, const wire::Bytes &pkt) {
    SessionApi *s = sessionApi();
    if (!s)
        return kSessInvalidSid;
    // One read serves both the check and the write, since sessionClosed can set the field to -1 in
    // between. The result is a raw session code for noteSessionFailure to translate.
    const int sid = r.sid;
    if (sid < 0)
        return kSessInvalidSid;
    return s->write(sid, pkt.data(), static_cast<int>(pkt.size()), r.ident.channel);
}

uint32_t nextLoginId() {
    Library &l = lib();
    // Zero means not yet seeded. Up to ten random draws look for a non-zero start, with 1 as the
    // fallback. After 0xFFFFFFFF is handed out the counter wraps to 0 and the next call seeds
    // again, so 0 is never returned.
    if (l.loginId == 0) {
        SessionApi *s = sessionApi();
        for (int i = 0; i < 10 && l.loginId == 0 && s; ++i)
            l.loginId = s->random();
        if (l.loginId == 0)
            l.loginId = 1;
    }
    return l.loginId++;
}

uint32_t exitCount(int sid, uint8_t channel) {
    Library &l = lib();
    std::lock_guard<std::mutex> lock(l.exitMtx);
    // Uses find so that a query adds no entry; a pair with no exits counts as 0.
    auto it = l.exits.find(exitKey(sid, channel));
    return it == l.exits.end() ? 0 : it->second;
}

void addExit(int sid, uint8_t channel) {
    Library &l = lib();
    std::lock_guard<std::mutex> lock(l.exitMtx);
    ++l.exits[exitKey(sid, channel)];
}

void sessionClosed(int sid, unsigned char /*channel*/, int reason) {
    if (reason != kCloseReasonDeinit && reason != kCloseReasonClosed)
        return;
    SessionApi *s = sessionApi();
    if (!s)
        return;
    SessionLock lock(*s);
    Library &l = lib();
    // Tested under the session lock, because avDeInitialize frees the table under that same lock.
    if (l.state.load() != kInitialized)
        return;
    const int code =
        reason == kCloseReasonDeinit ? AV_ER_VEXO_DEINITIALIZED : AV_ER_VEXO_SESSION_CLOSED;
    // No early exit: several channels of one session can each have a record.
    for (int i = 0; i < l.count; ++i) {
        Record &r = l.table[i];
        if (!r.inUse || r.sid != sid)
            continue;
        detachRecord(*s, r);
        // The record stays allocated: its waiters see the close status and
        // return; its owner's stop frees it.
        r.ident.closedSid = sid;
        // The reason is stored as it came and closeCode switches on it later, so the close reasons
        // and close states must share values. It is set before the sid becomes -1, so the record
        // does not look free to allocFreeIndex.
        r.closeStatus = reason;
        r.sid = -1;
        r.events.notify();
        // Runs with the session lock still held, after the record already shows its closed state.
        if (r.canal.errorCb)
            r.canal.errorCb(r.index, code, r.ident.channel, nullptr, r.canal.userData);
        if (reason == kCloseReasonClosed)
            MV_LOG("VEXO session closed, but av channel %d is still used!", r.index);
        else
            MV_LOG("VEXO deinitialized, but av channel %d is still used!", r.index);
    }
}

} // namespace morvik

using namespace morvik;

extern "C" {

// A repeated call returns the existing count and ignores its argument. Zero or a negative
// maxChannels gives one channel.
MORVIK_API int avInitialize(int maxChannels) {
    Library &l = lib();
    std::lock_guard<std::mutex> lock(l.initMtx);
    if (l.state.load() == kInitialized)
        return l.count;
    const int n = maxChannels <= 0 ? 1 : maxChannels;
    Record *table = new (std::nothrow) Record[static_cast<std::size_t>(n)];
    if (!table) {
        MV_LOG("avInitialize(.), malloc error\n");
        return AV_ER_MEM_INSUFF;
    }
    for (int i = 0; i < n; ++i)
        table[i].index = i;
    l.table.reset(table);
    l.count = n;
    l.serverStarted = false;
    resetLoginLimits();
    // Stored last, so a call that sees kInitialized finds the table and count in place.
    l.state.store(kInitialized);
    return n;
}

// Must not be called from inside a counted call, for example from a callback that one runs: that
// call's own count would keep the wait from ending.
MORVIK_API int avDeInitialize(void) {
    Library &l = lib();
    std::lock_guard<std::mutex> lock(l.initMtx);
    {
        std::unique_lock<std::mutex> g(l.callMtx);
        if (l.state.load() != kInitialized)
            return AV_ER_NOT_INITIALIZED;
        // From here on new calls are refused; pending blocking calls see the
        // state and return. Wait for every call in progress.
        l.state.store(kDeinitializing);
        for (int i = 0; i < l.count; ++i)
            l.table[i].events.notify();
        // The wait releases callMtx, which lets finishing calls take it and lower the count.
        l.callCv.wait(g, [&l] { return l.calls == 0; });
    }
    // Tasks end before any record is detached, and without the session lock, since a running pass
    // may be waiting for it.
    for (int i = 0; i < l.count; ++i) {
        stopCleanTask(l.table[i]);
        stopRecvThread(l.table[i]);
        stopSendTask(l.table[i]);
        if (l.table[i].m2s.counted.exchange(false))
            addConnectedClients(-1);
    }
    SessionApi *s = sessionApi();
    if (s) {
        SessionLock sl(*s);
        for (int i = 0; i < l.count; ++i)
            if (l.table[i].inUse)
                detachRecord(*s, l.table[i]);
    }
    // No task of the library outlives this point; free under the lock so a
    // callback already inside sees the state before the table goes.
    if (s) {
        SessionLock sl(*s);
        l.table.reset();
        l.count = 0;
        l.state.store(kNotInitialized);
    } else {
        l.table.reset();
        l.count = 0;
        l.state.store(kNotInitialized);
    }
    {
        // Exit counts start again from zero with the next initialisation.
        std::lock_guard<std::mutex> el(l.exitMtx);
        l.exits.clear();
    }
    return 0;
}

MORVIK_API uint32_t avGetMorvikVer(void) {
    return kMorvikVersion;
}

} // extern "C"

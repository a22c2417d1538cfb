/*
 * Drives a client's video buffer clean from one thread per record: it resends the stored request
 * until that is acknowledged, times out or fails. Each pass runs under the session lock and only
 * records what to tell the application; the callbacks go out after that lock is released.
 * startCleanTask and stopCleanTask guard the thread handle with taskMtx, and the cleanTaskStop
 * flag with its wake-up ends the loop between passes.
 */
#include "clean_task.h"

#include "clock.h"
#include "library.h"
#include "log.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

namespace morvik {

// Checks in order of priority: the session, then the client's forced exit, then the channel's
// close status. what and flag give the cause for the log.
int channelFailure(Record &r, const char *&what, int &flag) {
    if (int code = sessionFailure(r, what, flag))
        return code;
    if (r.clientForceExit) {
        what = "bForceExitClient";
        flag = 1;
        return AV_ER_CLIENT_EXIT;
    }
    if (int code = closeCode(r)) {
        what = "eVEXOChannelStatus";
        flag = r.closeStatus;
        return code;
    }
    return 0;
}

namespace {

void endClean(Record &r) {
    r.cleanRunning = false;
    r.clean.pendingInner.clear();
    r.clean.pendingInner.shrink_to_fit();
}

void runTask(Record *r) {
    pthread_setname_np(pthread_self(), "av_clean_video");
    int lastFailure = 0;
    while (!r->cleanTaskStop.load()) {
        CleanReport rep;
        {
            SessionLock lock(*sessionApi());
            const char *what = "";
            int flag = 0;
            const int failure = channelFailure(*r, what, flag);
            // Logged once per failure, not on every pass.
            if (failure && failure != lastFailure)
                MV_LOG("avClientCleanVideoBuf_Task [%d] SID[%d] %s[%d] error[%d]", r->index,
                       r->sid.load(), what, flag, failure);
            // A good pass sets this back to 0, so the same failure is logged again if it returns.
            lastFailure = failure;
            if (!failure)
                cleanTaskPass(*r, rep);
        }
        rep.send();
        std::unique_lock<std::mutex> l(r->cleanTaskWake.m);
        r->cleanTaskWake.cv.wait_for(l, std::chrono::milliseconds(kCleanTaskPeriodMs),
                                     [r] { return r->cleanTaskStop.load(); });
    }
}

} // namespace

// Uses only values copied into the report, so it needs no access to the record.
void CleanReport::send() const {
    if (timedOut && status)
        status(-3, AV_ER_TIMEOUT, canal, channel, nullptr, user);
    if (errorCode && error)
        error(canal, errorCode, channel, nullptr, user);
}

int clientCheckResetBuffer(Record &r, CleanReport &rep) {
    rep.status = r.canal.statusCb;
    rep.error = r.canal.errorCb;
    rep.user = r.canal.userData;
    rep.canal = r.index;
    rep.channel = r.ident.channel;
    const uint32_t now = nowMs();
    // The signed difference works across the wrap: deadline 0xFFFFFFF0 and now 0x10 give 32, so it
    // has passed. Tested before the ack, so an ack seen after the deadline still counts as a
    // time-out.
    if (static_cast<int32_t>(now - r.clean.cleanDeadline) > 0) {
        rep.timedOut = true;
        MV_LOG("avClientCheckResetBuffer [%d] Clean buffer timeout", r.index);
        return kResetTimedOut;
    }
    const bool acked = r.innerAckedSeq.load() == r.innerAwaiting.load();
    MV_VLOG("avClientCheckResetBuffer [%d] bInnerIoctrlGotAck[%d]", r.index, acked ? 1 : 0);
    if (acked) {
        MV_LOG("avClientCheckResetBuffer [%d] return 0", r.index);
        return kResetAcked;
    }
    const uint32_t rtt = r.rtt.load() ? r.rtt.load() : 100;
    // Resends are spaced by the round trip, or by 100 ms while that is 0. A cleanLastResend of 0
    // means nothing was resent yet and lets the first one go at once.
    if (r.clean.cleanLastResend != 0 && msSince(now, r.clean.cleanLastResend) < rtt)
        return kResetPending;
    if (r.clean.pendingInner.size() < wire::kHeadSize) {
        rep.errorCode = AV_ER_MEM_INSUFF;
        MV_LOG("avClientCheckResetBuffer [%d] AV_ER_MEM_INSUFF", r.index);
        return kResetFailed;
    }
    wire::putU32(r.clean.pendingInner.data() + 20, now);
    const int w = writePacket(r, r.clean.pendingInner);
    // 0 is reserved for not sent yet, so a clock reading of 0 is stored as 1.
    r.clean.cleanLastResend = now ? now : 1;
    MV_VLOG("avClientCheckResetBuffer [%d] VEXO_Session_Write SID[%d] CH[%d], ret[%d]", r.index,
            r.sid.load(), r.ident.channel, w);
    if (const int code = noteSessionFailure(r, w)) {
        rep.errorCode = code;
        MV_LOG(code == AV_ER_SESSION_CLOSE_BY_REMOTE ? "avClientCheckResetBuffer [%d] "
                                                       "AV_ER_SESSION_CLOSE_BY_REMOTE"
               : code == AV_ER_REMOTE_TIMEOUT_DISCONNECT
                   ? "avClientCheckResetBuffer [%d] AV_ER_REMOTE_TIMEOUT_DISCONNECT"
                   : "avClientCheckResetBuffer [%d] AV_ER_INVALID_SID",
               r.index);
        return kResetFailed;
    }
    if (r.remoteClosed) {
        rep.errorCode = AV_ER_INVALID_SID;
        MV_LOG("avClientCheckResetBuffer [%d] m_bExit", r.index);
        return kResetFailed;
    }
    return kResetPending;
}

bool cleanTaskPass(Record &r, CleanReport &rep) {
    if (!r.cleanRunning)
        return false;
    const int rc = clientCheckResetBuffer(r, rep);
    if (rc == kResetPending)
        return false;
    // A clean that timed out or failed ends too, so the next one can start
    // and the time-out is reported once.
    if (rc == kResetAcked)
        MV_LOG("avClientCleanVideoBuf_Task [%d] avClientCheckResetBuffer Clean Remote Buffer OK",
               r.index);
    endClean(r);
    return true;
}

bool startCleanTask(Record &r) {
    std::lock_guard<std::mutex> g(r.taskMtx);
    // Joinable means started and not yet stopped, so a second call succeeds without a second
    // thread.
    if (r.cleanTask.joinable())
        return true;
    // Cleared before the thread starts, or a restart after stopCleanTask would leave the loop at
    // once.
    r.cleanTaskStop = false;
    try {
        r.cleanTask = std::thread(runTask, &r);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

// Must not be called with the session lock held, as the pass may be waiting for it, nor from the
// task's own callbacks, since a thread can't join itself.
void stopCleanTask(Record &r) {
    std::lock_guard<std::mutex> g(r.taskMtx);
    if (!r.cleanTask.joinable())
        return;
    r.cleanTaskStop = true;
    r.cleanTaskWake.notify();
    r.cleanTask.join();
}

} // namespace morvik

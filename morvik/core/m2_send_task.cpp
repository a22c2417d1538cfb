// The send task of a second-generation server canal: every 10 ms on the
// session layer's tasks it reports session failures, counts the login wait
// down, runs a pending server clean, the step of the congestion mode, and
// queues the statistics block every 10 s.
#include "clock.h"
#include "ioctrl_pass.h"
#include "library.h"
#include "log.h"
#include "m2_server.h"
#include "statistics.h"

namespace morvik {
namespace {

constexpr uint32_t kSendTaskPeriodMs = 10;
constexpr int kForceExitPasses = 3;

void runPass(void *context) {
    sendTaskPass(*static_cast<Record *>(context));
}

// The failure to report, with the name and value of its flag; 0 when none.
int passFailure(Record &r, const char *&what, int &flag) {
    if (int code = sessionFailure(r, what, flag))
        return code;
    // A forced exit is reported once it has lasted three passes.
    if (r.serverForceExit) {
        if (++r.m2s.forceExitPasses >= kForceExitPasses) {
            what = "bForceExitServer";
            flag = 1;
            return AV_ER_SERVER_EXIT;
        }
    } else {
        r.m2s.forceExitPasses = 0;
    }
    if (int code = closeCode(r)) {
        what = "eVEXOChannelStatus";
        flag = r.closeStatus;
        return code;
    }
    return 0;
}

} // namespace

bool startSendTask(Record &r) {
    SessionApi *s = sessionApi();
    r.m2s.started = false;
    r.m2s.loginWait = LoginWait(r.m2s.loginWaitMs.load());
    r.ioctrlByPass = true;
    const int handle = s->createTask(kSendTaskPeriodMs, runPass, &r);
    if (handle <= 0) {
        r.ioctrlByPass = false;
        return false;
    }
    r.m2s.sendTask = handle;
    return true;
}

void stopSendTask(Record &r) {
    const int handle = r.m2s.sendTask.exchange(0);
    if (handle > 0)
        sessionApi()->deleteTask(handle);
}

bool hasSendTask(const Record &r) {
    return r.m2s.sendTask.load() > 0;
}

void sendTaskPass(Record &r) {
    if (!r.inUse || r.ident.role != kRoleServer)
        return;
    M2Server &m = r.m2s;
    const uint32_t now = nowMs();
    Pass p;
    p.start = now;
    p.elapsed = m.started ? msSince(now, m.lastPass) : 0;
    p.end = now + passBudgetMs(connectedClients());
    p.mode = r.congestionMode.load();
    p.generation = r.generation.load();
    m.started = true;
    m.lastPass = now;

    const char *what = "";
    int flag = 0;
    const int failure = passFailure(r, what, flag);
    if (failure) {
        // Reported once per failure, not on every pass.
        const bool fresh = failure != m.lastFailure;
        m.lastFailure = failure;
        if (fresh) {
            MV_LOG("MORVIK2_SendTask [%d] SID[%d] %s[%d] error[%d]", r.index, r.sid.load(), what,
                   flag, failure);
            reportError(r, failure); // may stop the canal: nothing of it is touched after
        }
        return;
    }
    m.lastFailure = 0;

    if (!r.loginAccepted) {
        if (m.loginWait.expire(p.elapsed)) {
            MV_LOG("MORVIK2_SendTask [%d] SID[%d] login wait over", r.index, r.sid.load());
            reportStatus(r, -2, AV_ER_TIMEOUT);
        }
        return;
    }
    // Each step below may call back; once a callback stopped the canal the
    // record is no longer this pass's.
    if (!m.loggedInReported) {
        m.loggedInReported = true;
        reportStatus(r, 4, 0);
        if (canalGone(r, p))
            return;
    }

    if (m.cleanRunning && serverCheckResetBuffer(r) == 0) {
        if (canalGone(r, p))
            return;
        endServerClean(r);
    }

    deliverIoctrl(r);
    if (canalGone(r, p))
        return;
    modeStep(r, p);
    if (canalGone(r, p))
        return;

    uint32_t ioType = 0;
    std::vector<uint8_t> block;
    if (statisticsDue(r, now, ioType, block))
        putIoctrl(r, ioType, block.data(), static_cast<uint32_t>(block.size()), nullptr);
}

} // namespace morvik

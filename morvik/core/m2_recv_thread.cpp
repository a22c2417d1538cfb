// The receive thread of a second-generation client canal and its pass:
// session failures, the login without blocking, the clean of the server's
// buffer, queued control messages, then frames and statistics.
#include "clean_task.h"
#include "clock.h"
#include "ioctrl_pass.h"
#include "library.h"
#include "log.h"
#include "m2_recv_steps.h"
#include "statistics.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace morvik {
namespace {

// A status report made once the session lock is released.
struct Report {
    int status = 0;
    int value = 0;
    bool any = false;
};

void callStatus(Record &r, const Report &rep) {
    if (rep.any)
        canalReports(r).report(rep.status, rep.value);
}

void callError(Record &r, int code) {
    canalReports(r).fail(code);
}

// avCheckLoginToServer, under the session lock: true when the check is done.
// A refusal or a time-out is reported once; the canal then stays as it is
// until its owner releases it.
bool checkLogin(Record &r, Report &rep, int &error) {
    M2Client &c = r.m2c;
    const int result = r.loginResult.load();
    if (result == 0) {
        rep = {3, static_cast<int>(r.ident.serviceType), true};
        SessionApi *s = sessionApi();
        s->setCloseCb(r.sid, r.ident.channel, sessionClosed, kCallbackGuard);
        if (s->checkStatus(r.sid) == kSessInvalidSid)
            r.invalidSid = true;
        return true;
    }
    if (c.loginReported)
        return false;
    if (result == 3) {
        c.loginReported = true;
        rep = {-1, AV_ER_WRONG_ACCPWD, true};
        return false;
    }
    const uint32_t now = nowMs();
    if (static_cast<int32_t>(now - c.loginDeadline) > 0) {
        c.loginReported = true;
        rep = {-2, AV_ER_TIMEOUT, true};
        MV_LOG("avCheckLoginToServer [%d] Login to server timeout", r.index);
        return false;
    }
    const uint32_t rtt = r.rtt.load() ? r.rtt.load() : 100;
    if (c.loginLastWrite != 0 && msSince(now, c.loginLastWrite) < rtt)
        return false;
    if (c.loginPacket.empty()) {
        error = AV_ER_MEM_INSUFF;
        return true;
    }
    const int w = writePacket(r, c.loginPacket);
    c.loginLastWrite = now ? now : 1;
    MV_VLOG("avCheckLoginToServer [%d] VEXO_Session_Write SID[%d] CH[%d], ret[%d]", r.index,
            r.sid.load(), r.ident.channel, w);
    error = noteSessionFailure(r, w);
    return false;
}

// Step 1: a session failure ends the pass; each is reported once. The
// flags are atomics and the session layer's status call locks for itself,
// so this needs no session lock.
bool sessionFailed(Record &r) {
    M2Client &c = r.m2c;
    const char *what = "";
    int flag = 0;
    const int failure = channelFailure(r, what, flag);
    const bool fresh = failure != 0 && failure != c.lastFailure;
    c.lastFailure = failure;
    if (fresh) {
        MV_LOG("MORVIK2_RecvTask [%d] SID[%d] %s[%d] error[%d]", r.index, r.sid.load(), what, flag,
               failure);
        callError(r, failure);
    }
    return failure != 0;
}

} // namespace

bool recvPass(Record &r) {
    M2Client &c = r.m2c;
    if (sessionFailed(r))
        return true;

    // Step 2: the login without blocking.
    // Set before this thread starts, cleared only here: false needs no lock.
    Report rep;
    int error = 0;
    const bool pending = c.loginPending.load();
    if (pending) {
        SessionLock lock(*sessionApi());
        if (checkLogin(r, rep, error)) {
            c.loginPending = false;
            c.loginPacket.clear();
            c.loginPacket.shrink_to_fit();
        }
    }
    if (pending) {
        callStatus(r, rep);
        if (error)
            callError(r, error);
        return true;
    }

    // Step 3: a clean of the server's buffer.
    const bool cleaning = r.cleanRunning.load();
    if (cleaning) {
        CleanReport clean;
        {
            SessionLock lock(*sessionApi());
            const int rc = clientCheckResetBuffer(r, clean);
            if (rc != kResetPending) {
                if (rc == kResetAcked)
                    MV_LOG("MORVIK2_RecvTask [%d] avClientCheckResetBuffer Clean Remote Buffer OK",
                           r.index);
                // A clean that timed out or failed ends too: reported once.
                r.cleanRunning = false;
                r.clean.pendingInner.clear();
                r.clean.pendingInner.shrink_to_fit();
            }
        }
        clean.send();
    }

    // Step 4: queued control messages.
    ioctrlStep(r);

    // Steps 5 and 6: frames.
    const uint32_t handed = c.handedOut;
    recvFrames(r);
    // Blocks of a frame not yet whole: the reads ask for their resend or
    // give the frame up as time passes, not as packets come.
    const bool partial = (c.video.has() || c.meta.has()) && r.videoQueue.count() > 0;
    const bool frames = c.handedOut != handed || c.pollDeferred || c.localClean.load() ||
                        c.heldVideo.held || c.heldAudio.held || partial ||
                        (c.timeSync.load() && c.video.has() && c.audio.has());

    // Step 7: the statistics block for the peer.
    uint32_t ioType = 0;
    std::vector<uint8_t> block;
    if (statisticsDue(r, nowMs(), ioType, block)) {
        MV_LOG("MORVIK2_RecvTask [%d] statistics block of %d bytes", r.index,
               static_cast<int>(block.size()));
        putIoctrl(r, ioType, block.data(), static_cast<uint32_t>(block.size()), nullptr);
    }
    return cleaning || r.cleanRunning.load() || frames || ioctrlPending(r);
}

void wakeRecv(Record &r) {
    // Counted first: a thread about to wait sees the count moved, or is
    // seen idle here and notified.
    r.events.seq.fetch_add(1);
    if (r.m2c.idle.load())
        r.events.notify();
}

namespace {

void runThread(Record *r) {
    pthread_setname_np(pthread_self(), "av2_recv");
    M2Client &c = r->m2c;
    const int canal = r->index;
    {
        // Counts as a call in progress, so de-initialising waits for it.
        CallScope scope;
        int expected = kRecvStarting;
        if (scope.ok() && c.run.compare_exchange_strong(expected, kRecvRunning)) {
            auto stop = [&c] {
                return c.run.load() != kRecvRunning || lib().state.load() != kInitialized;
            };
            while (!stop()) {
                const uint32_t seen = r->events.seq.load();
                const bool busy = recvPass(*r);
                c.passes.fetch_add(1, std::memory_order_relaxed);
                // Nothing pending: wait for new work, a session failure seen
                // by the status call at least once a second, or the next
                // statistics block.
                const uint32_t idleMs = busy ? 0 : statisticsDueIn(*r, nowMs(), kRecvIdleMaxMs);
                std::unique_lock<std::mutex> l(r->events.m);
                if (busy) {
                    r->events.cv.wait_for(l, std::chrono::milliseconds(kRecvPeriodMs), stop);
                    continue;
                }
                c.idle = true;
                r->events.cv.wait_for(l, std::chrono::milliseconds(std::max(idleMs, kRecvPeriodMs)),
                                      [&] { return stop() || r->events.seq.load() != seen; });
                c.idle = false;
            }
        }
        c.run = kRecvEnded;
        r->ioctrlByPass = false;
    }
    avClientStop(canal);
}

} // namespace

bool startRecvThread(Record &r) {
    M2Client &c = r.m2c;
    std::lock_guard<std::mutex> g(c.threadMtx);
    if (c.thread.joinable())
        c.thread.join(); // a thread that ended on its own
    c.run = kRecvStarting;
    // Control messages now go through this canal's pass instead of blocking.
    r.ioctrlByPass = true;
    try {
        c.thread = std::thread(runThread, &r);
    } catch (const std::system_error &) {
        c.run = kRecvEnded;
        r.ioctrlByPass = false;
        return false;
    }
    return true;
}

void stopRecvThread(Record &r) {
    M2Client &c = r.m2c;
    std::lock_guard<std::mutex> g(c.threadMtx);
    if (!c.thread.joinable())
        return;
    int running = kRecvRunning;
    if (!c.run.compare_exchange_strong(running, kRecvStopAsked)) {
        int starting = kRecvStarting;
        c.run.compare_exchange_strong(starting, kRecvStopAsked);
    }
    r.events.notify();
    if (c.thread.get_id() == std::this_thread::get_id()) {
        // From one of its own callbacks: it ends after this pass.
        c.thread.detach();
        return;
    }
    c.thread.join();
}

bool hasRecvThread(Record &r) {
    const int run = r.m2c.run.load();
    return run == kRecvStarting || run == kRecvRunning;
}

} // namespace morvik

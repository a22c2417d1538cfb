// Adaptive sending: once per new second of the server ring the level 0..4
// follows the backlog of the resend queue against what was sent, and a
// backlog at the clean percentage of the buffer orders a clean. The state
// lives under the ring lock; the status callback is called after it is
// released.
#include "clock.h"
#include "library.h"
#include "log.h"
#include "m2_server.h"
#include "statistics.h"

#include <algorithm>

namespace morvik {

namespace {

// Positions in adaptive.dasa. The defaults and values arrays in avDASASetting are written in this
// same order, so a change here must be made there too.
enum { kWindow, kCleanPct, kKeepSec, kGoodCount, kGrowthPct, kLevel };

// Carries the outcome out of the ring lock, so that dasaEvaluate can log and call back without
// holding it.
struct Decision {
    bool changed = false;
    bool clean = false;
    int level = 0;
};

// Under the ring lock.
Decision decide(Record &r, uint64_t backlog, uint32_t bufSize, uint32_t now) {
    Decision d;
    int *cfg = r.adaptive.dasa;
    const int level = cfg[kLevel];
    d.level = level;
    // Backlog as a percentage of the buffer: 600 of 1000 gives 60. A buffer size of 0 counts as no
    // fill instead of dividing by zero.
    const uint64_t fill = bufSize ? backlog * 100 / bufSize : 0;
    const Ring<ServerSlot> &ring = r.stats.server;
    const uint32_t n = static_cast<uint32_t>(cfg[kWindow]);
    // The span reaches 100 ms past the window: with 3 seconds it starts at now - 3100.
    const uint64_t sent = sumServerWindow(ring, now - n * 1000 - 100, now, cfg[kWindow]);
    const int at = findServerSlot(ring, now - 1500);
    // Without a slot for 1.5 s ago there is nothing to compare with, so the level stays.
    if (at < 0)
        return d;
    bool clean = fill >= static_cast<uint64_t>(cfg[kCleanPct]);
    // One level down is the default proposal; good() may hold it back and a growing backlog
    // replaces it.
    int candidate = std::max(level - 1, 0);
    // Lets the level fall only on every goodCount-th good pass: with 3, two passes keep the level
    // and the third lets the lower candidate stand and restarts the count.
    auto good = [&] {
        if (++r.adaptive.dasaGood < cfg[kGoodCount]) {
            candidate = level;
        } else {
            r.adaptive.dasaGood = 0;
        }
    };
    if (!clean) {
        const ServerSlot &then = ring.slots[at];
        const uint64_t given = then.vData;
        if (then.resendFill < backlog && given != 0) {
            if (backlog < given) {
                good();
            } else {
                const bool grew =
                    backlog > given || backlog - then.resendFill >
                                           given * 100 / static_cast<uint64_t>(cfg[kGrowthPct]);
                candidate = grew ? std::min(level + 1, 4) : level;
                r.adaptive.dasaGood = 0;
            }
            // A backlog larger than all that was sent in the window orders a clean even below the
            // clean percentage. A window with nothing sent does not.
            if (sent != 0 && sent < backlog)
                clean = true;
        } else {
            good();
        }
    }
    if (clean) {
        // A clean jumps to level 4 and restarts the keep time. It counts as a change even when the
        // level was 4 already, so the status callback still hears of it.
        cfg[kLevel] = d.level = 4;
        r.adaptive.dasaLastChange = now;
        d.changed = d.clean = true;
        return d;
    }
    // A rise takes effect at once, while a fall must wait until keepSec has passed since the last
    // change. With 5, a drop from 2 to 1 needs 5000 ms; one refused here comes up again only after
    // another full run of good passes.
    if (candidate > level ||
        (candidate != level &&
         msSince(now, r.adaptive.dasaLastChange) >= static_cast<uint32_t>(cfg[kKeepSec]) * 1000)) {
        cfg[kLevel] = d.level = candidate;
        r.adaptive.dasaLastChange = now;
        d.changed = true;
    }
    return d;
}

} // namespace

int dasaEvaluate(Record &r, uint32_t resendBufSize) {
    const uint64_t backlog = r.resendQueue.size();
    const uint32_t now = nowMs();
    Decision d;
    {
        std::lock_guard<std::mutex> g(r.stats.mtx);
        // Read under the lock because avDASASetting switches it from other calls.
        if (!r.adaptive.dasaOn)
            return 0;
        d = decide(r, backlog, resendBufSize, now);
    }
    if (d.changed) {
        MV_LOG("avDASA [%d] level[%d]%s", r.index, d.level, d.clean ? " clean buffer" : "");
        reportStatus(r, 8, d.level); // the canal's callback, else the server's
    }
    return d.clean ? AV_ER_DASA_CLEAN_BUFFER : 0;
}

} // namespace morvik

using namespace morvik;

namespace {

// An exported call on a server channel with resend, after a server start.
int openDasa(const CallScope &scope, int avIndex, Record *&r) {
    if (int code = openCall(scope, avIndex, r))
        return code;
    if (!lib().serverStarted)
        return AV_ER_NOT_SUPPORTED;
    return r->inUse && r->resend ? 0 : AV_ER_INVALID_ARG;
}

} // namespace

extern "C" {

MORVIK_API int avDASASetting(int avIndex, int enable, int windowSec, int cleanPercent, int keepSec,
                             int goodCount, int growthPercent, int startLevel) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openDasa(scope, avIndex, r))
        return code;
    std::lock_guard<std::mutex> g(r->stats.mtx);
    if (!enable) {
        r->adaptive.dasaOn = false;
        // Switching off ignores the other arguments and puts these values back.
        const int defaults[6] = {3, 50, 5, 3, 50, 4};
        std::copy(defaults, defaults + 6, r->adaptive.dasa);
        return 0;
    }
    // Nothing is stored unless all values fit. The lower bound of 1 on growthPercent also keeps
    // decide() from dividing by zero.
    if (windowSec < 3 || windowSec > 9 || cleanPercent < 50 || cleanPercent > 100 || keepSec <= 4 ||
        goodCount <= 2 || growthPercent < 1 || growthPercent > 100 || startLevel < 0 ||
        startLevel > 4)
        return AV_ER_INVALID_ARG;
    const int values[6] = {windowSec, cleanPercent, keepSec, goodCount, growthPercent, startLevel};
    std::copy(values, values + 6, r->adaptive.dasa);
    r->adaptive.dasaOn = true;
    r->adaptive.dasaGood = 0;
    // Starts the keep time now, so the first fall cannot come before keepSec is over.
    r->adaptive.dasaLastChange = nowMs();
    return 0;
}

MORVIK_API int avDASACheck(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openDasa(scope, avIndex, r))
        return code;
    std::lock_guard<std::mutex> g(r->stats.mtx);
    return r->adaptive.dasaOn ? r->adaptive.dasa[kLevel] : AV_ER_INVALID_ARG;
}

MORVIK_API int avDASAReset(int avIndex, uint32_t level) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openDasa(scope, avIndex, r))
        return code;
    std::lock_guard<std::mutex> g(r->stats.mtx);
    if (!r->adaptive.dasaOn || level > 4)
        return AV_ER_INVALID_ARG;
    // Sets the level alone; the good count and the time of the last change run on.
    r->adaptive.dasa[kLevel] = static_cast<int>(level);
    return 0;
}

} // extern "C"

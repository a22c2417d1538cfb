// Server cleans of a second-generation canal: the reset packet is written
// once and then again by the send task until the client acknowledges it or
// the deadline passes; the matching prebuffers are emptied at once.
#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "m2_server.h"
#include "statistics.h"

namespace morvik {
namespace {

// Stands in for a timeout of 0, so a clean has a deadline in that case too.
constexpr uint32_t kDefaultCleanSec = 10;
// Used when the canal's control-message interval is 0; an interval of 0 would let the packet go
// out again on each check.
constexpr uint32_t kDefaultResendMs = 100;

// Target 0 is video, 1 is audio and 2 is both, so "not 1" covers video and "not 0" covers audio.
// With target 2 the reset stays pending until both flags are down.
bool resetPending(const Record &r, int target) {
    return (target != 1 && r.videoResetPending) || (target != 0 && r.audioResetPending);
}

void endPending(Record &r, int target) {
    if (target != 1)
        r.videoResetPending = false;
    if (target != 0)
        r.audioResetPending = false;
}

} // namespace

// Decides under the session lock and then cleanMtx, the order serverClean uses too, and only notes
// what to report. The callbacks run after both locks are released.
int serverCheckResetBuffer(Record &r) {
    M2Server &m = r.m2s;
    // What to report once the locks are released.
    int status = 0, statusValue = 0, error = 0;
    bool report = false;
    int rc = -1;
    {
        SessionLock lock(*sessionApi());
        std::lock_guard<std::mutex> g(m.cleanMtx);
        const int target = m.cleanTarget;
        const uint32_t now = nowMs();
        const uint32_t interval = r.ioctrlInterval ? r.ioctrlInterval.load() : kDefaultResendMs;
        // Tested before the deadline, so an acknowledgement that came late but ahead of this check
        // still counts as success.
        if (!resetPending(r, target)) {
            MV_LOG("avServerCheckResetBuffer [%d] Clean buffer success , ResetTarget[%d]", r.index,
                   target);
            report = true;
            status = 5;
            rc = 0;
        } else if (static_cast<int32_t>(now - m.cleanDeadline) > 0) {
            // The signed difference survives a wrap of the millisecond clock: deadline 0xFFFFFFF0
            // and now 0x10 give 32, which is past.
            MV_LOG("avServerCheckResetBuffer [%d] Clean buffer timeout , ResetTarget[%d]", r.index,
                   target);
            report = true;
            status = -4;
            statusValue = AV_ER_TIMEOUT;
            rc = 0;
        } else if (msSince(now, m.cleanLastWrite) < interval) {
            return -1;
        } else if (m.resetPacket.empty()) {
            error = AV_ER_MEM_INSUFF;
            rc = 0;
        } else {
            // Stamped before the write, so the next interval runs from this attempt whether or not
            // it succeeds.
            m.cleanLastWrite = now;
            const int w = writePacket(r, m.resetPacket);
            MV_VLOG("avServerCheckResetBuffer [%d] VEXO_Session_Write SID[%d] CH[%d], ret[%d]",
                    r.index, r.sid.load(), r.ident.channel, w);
            if ((error = noteSessionFailure(r, w)) != 0) {
                rc = 0;
            } else if (r.remoteClosed) {
                MV_LOG("avServerCheckResetBuffer [%d] Exit", r.index);
                rc = 0;
            }
        }
        // Lowering the flags on every ending makes onResetBufferAck leave the frame numbers alone
        // if an acknowledgement still arrives.
        if (rc == 0)
            endPending(r, target);
    }
    if (report)
        reportStatus(r, status, statusValue);
    if (error)
        reportError(r, error);
    return rc;
}

// The running flag falls last: until then serverClean answers busy and cannot fill the packet
// being emptied here.
void endServerClean(Record &r) {
    M2Server &m = r.m2s;
    m.videoResends.clear();
    {
        std::lock_guard<std::mutex> g(m.cleanMtx);
        m.resetPacket.clear();
        m.resetPacket.shrink_to_fit();
    }
    m.cleanRunning = false;
}

// Frames can sit in three places: queued, kept for re-sending, or already taken and held. Missing
// one would let a frame from before the clean go out after it.
void cleanVideoPrebuffer(Record &r) {
    M2Server &m = r.m2s;
    r.videoPre.clean(); // and waits for a key frame
    m.videoResends.clear();
    {
        std::lock_guard<std::mutex> g(m.heldMtx);
        m.heldVideo.reset();
    }
    MV_LOG("avCleanVideoPreBuffer [%d]", r.index);
    reportStatus(r, 6, 0);
}

// Same three places as for video, but audio has no key frame to wait for afterwards.
void cleanAudioPrebuffer(Record &r) {
    M2Server &m = r.m2s;
    r.audioPre.clean();
    m.audioResends.clear();
    {
        std::lock_guard<std::mutex> g(m.heldMtx);
        m.heldAudio.reset();
    }
    MV_LOG("avCleanAudioPreBuffer [%d]", r.index);
    reportStatus(r, 7, 0);
}

int serverClean(int canal, uint32_t timeoutSec, int target) {
    static const char *const kNames[] = {"MORVIK2_ServerCleanVideoBuf",
                                         "MORVIK2_ServerCleanAudioBuf", "MORVIK2_ServerCleanBuf"};
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, false, kRecordInUse))
        return code;
    if (r->ident.role != kRoleServer)
        return AV_ER_INVALID_ARG;
    if (!r->loginAccepted)
        return AV_ER_CLIENT_NOT_LOGGED_IN;
    M2Server &m = r->m2s;
    // The exchange claims the clean in one step, so of two callers at once one gets busy. Failures
    // after this point must give the claim back.
    if (m.cleanRunning.exchange(true))
        return AV_ER_CLEANBUF_BUSY;
    const uint32_t sec = timeoutSec ? timeoutSec : kDefaultCleanSec;
    int rc;
    {
        SessionLock lock(*sessionApi());
        std::lock_guard<std::mutex> g(m.cleanMtx);
        // A refusal here comes before any pending flag is raised, so there is nothing to lower.
        rc = beginServerReset(*r, static_cast<uint32_t>(target), m.resetPacket);
        if (rc == 0) {
            const uint32_t now = nowMs();
            m.cleanTarget = target;
            // Multiplied in 64 bits: 5,000,000 s is 5,000,000,000 ms, more than 32 bits hold.
            m.cleanDeadline = deadlineAfter(now, uint64_t{sec} * 1000);
            m.cleanLastWrite = now;
            rc = noteSessionFailure(*r, writePacket(*r, m.resetPacket));
            if (rc)
                endPending(*r, target);
        }
    }
    // On success the flag stays up until endServerClean lowers it.
    if (rc) {
        m.cleanRunning = false;
        return rc;
    }
    MV_LOG("%s [%d] nTimeout[%u]", kNames[target], canal, timeoutSec);
    // Done after the locks are released, because these calls run the status callback.
    if (target != 1)
        cleanVideoPrebuffer(*r);
    if (target != 0)
        cleanAudioPrebuffer(*r);
    return 0;
}

} // namespace morvik

using namespace morvik;

extern "C" {

MORVIK_API int MORVIK2_ServerCleanBuf(int canal, uint32_t timeoutSec) {
    return serverClean(canal, timeoutSec, 2);
}

MORVIK_API int MORVIK2_ServerCleanVideoBuf(int canal, uint32_t timeoutSec) {
    return serverClean(canal, timeoutSec, 0);
}

MORVIK_API int MORVIK2_ServerCleanAudioBuf(int canal, uint32_t timeoutSec) {
    return serverClean(canal, timeoutSec, 1);
}

} // extern "C"

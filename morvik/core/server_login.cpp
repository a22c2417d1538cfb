// Server start, stop and exit, and the server's answer to a login request.
#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "login_limit.h"
#include "m2_server.h"

#include <cstring>

namespace morvik {
namespace {

// Opens a server channel on a session and answers the client's login on it. Each avServStart
// variant fills a ServStartArgs for servStart, which reserves a Record under the session lock and
// sets the callbacks. It then returns at once for a session taken by the second-generation server,
// or polls until a login is accepted, the wait ends or something fails. onServerLogin checks the
// credentials kept in that Record and reports through loginAccepted, loginRefusals and events,
// which the poll watches.
constexpr std::size_t kMaxServerCredential = 256;
// In the polling wait, a timeout above this many seconds counts as no limit, like 0; the value
// itself is still a limit.
constexpr uint64_t kNoLimitSec = 4294966;

// These codes are reported to the peer for every start variant; servStart adds the argument and
// memory errors for avServStart only.
bool reportedServStartError(int code) {
    return code == AV_ER_VEXO_CHANNEL_IN_USE || code == AV_ER_NOT_INITIALIZED ||
           code == AV_ER_NO_FREE_CHANNEL || code == kSessNoFreeId || code == kSessNotConnected;
}

// A null account or password switches off that comparison, and a set auth callback replaces both.
struct ServStartArgs {
    const char *account = nullptr;
    const char *password = nullptr;
    avServAuthFn auth = nullptr;
    uint32_t timeoutSec = 0;
    uint32_t serviceType = 0;
    uint8_t channel = 0;
    bool offerResend = false;
};

// Returns the channel index or a negative code. Once the wait has begun, every failure leaves
// through the block at the end, which detaches and frees the record.
int servStartInner(int sid, const ServStartArgs &a) {
    if (sid < 0)
        return AV_ER_INVALID_ARG;
    if ((a.account && std::strlen(a.account) > kMaxServerCredential) ||
        (a.password && std::strlen(a.password) > kMaxServerCredential))
        return AV_ER_ACCPWD_TOO_LONG;
    SessionApi *s = sessionApi();
    int idx;
    {
        SessionLock lock(*s);
        // The lock is held from this choice until inUse is set, so another start under the same
        // lock cannot see a half-filled record.
        idx = allocFreeIndex(sid, a.channel);
        if (idx < 0) {
            MV_LOG("[avServStart] _allocFreeAVIndex ret=%d", idx);
            return idx == -2 ? AV_ER_VEXO_CHANNEL_IN_USE : AV_ER_NO_FREE_CHANNEL;
        }
        MV_LOG("[avServStart] _allocFreeAVIndex avindex=%d SID=%d CHID=%d", idx, sid, a.channel);
        Record &r = *recordAt(idx);
        initRecord(r);
        r.ident.serviceType = a.serviceType;
        r.ident.role = kRoleServer;
        r.ident.channel = a.channel;
        r.resend = a.offerResend;
        r.login.auth = a.auth;
        // The flags remember whether a pointer was given, because the copied strings no longer
        // show a null.
        r.login.checkAccount = a.account != nullptr;
        r.login.checkPassword = a.password != nullptr;
        // Copying the strings may throw; the exception must not cross the C interface. The channel
        // is not switched on yet, so freeing the record is enough.
        try {
            r.login.account = a.account ? a.account : "";
            r.login.password = a.password ? a.password : "";
        } catch (const std::bad_alloc &) {
            freeRecord(r);
            return AV_ER_MEM_INSUFF;
        }
        const uint32_t rtt = rttOrDefault(sid);
        r.rtt = rtt;
        r.ioctrlInterval = rtt / 2;
        r.resendTimeout = rtt;
        r.sid = sid;
        SessionInfo info;
        if (s->check(sid, &info) >= 0)
            r.login.peerIp = info.remoteIp;
        r.inUse = true;
        s->channelOff(sid, a.channel);
        s->channelOn(sid, a.channel);
    }
    Record &r = *recordAt(idx);
    // Remembered so that the wait and the cleanup can tell whether the record still belongs to
    // this start.
    const uint32_t gen = r.generation.load();
    s->setRecvCb(sid, a.channel, serverRecv, kCallbackGuard);
    s->setCloseCb(sid, a.channel, sessionClosed, kCallbackGuard);
    MV_LOG("[avServStart] 1");
    // A session the second-generation server took: its send task waits for
    // the login.
    if (acceptedByListen(sid)) {
        // Success here means only that the channel is open: serverReady refuses sends until
        // loginAccepted is set.
        r.m2s.loginWaitMs = loginWaitOf(a.timeoutSec);
        lib().serverStarted = true;
        return idx;
    }

    const bool unlimited = a.timeoutSec == 0 || a.timeoutSec > kNoLimitSec;
    // A timeout of 3 s gives 3 * 1000 / 50 = 60, and the loop gives up when polls is 61, after 61
    // waits of up to 50 ms.
    const uint64_t maxPolls = uint64_t{a.timeoutSec} * 1000 / 50;
    uint64_t polls = 0;
    int code = 0;
    for (;;) {
        // Tested first, so an accepted login wins over a failure or exit request seen in the same
        // turn.
        if (r.loginAccepted.load()) {
            MV_LOG("[avServStart] 2");
            lib().serverStarted = true;
            return idx;
        }
        const int st = s->checkStatus(sid);
        if ((code = flagCode(r)) != 0 || (code = noteSessionFailure(r, st)) != 0)
            break;
        if (r.serverForceExit.exchange(false)) {
            code = AV_ER_SERVER_EXIT;
            break;
        }
        if ((code = waitAbortCode(r, gen)) != 0)
            break;
        if (r.loginRefusals >= kMaxLoginRefusals) {
            MV_LOG("[avServStart] %d wrong logins from %s: giving up the session",
                   r.loginRefusals.load(), r.login.peerIp.c_str());
            code = AV_ER_WRONG_ACCPWD;
            break;
        }
        if (!unlimited && polls > maxPolls) {
            code = AV_ER_TIMEOUT;
            break;
        }
        // Session status and the timeout are not part of this condition; the next turn of the loop
        // notices them.
        waitFor(r.events, 50, [&] {
            return r.loginAccepted.load() || r.serverForceExit.load() || flagCode(r) != 0 ||
                   waitAbortCode(r, gen) != 0 || r.loginRefusals >= kMaxLoginRefusals;
        });
        ++polls;
    }
    {
        SessionLock lock(*s);
        // A changed generation means the record was given up while this call waited, and detaching
        // it could close a channel of its next owner.
        if (r.generation.load() == gen) {
            detachRecord(*s, r);
            freeRecord(r);
        }
    }
    return code;
}

// The callback comes first, then the stored strings. With neither, every login passes, even one
// whose fields are not covered.
bool checkAuth(const Record &r, const wire::LoginFields &f) {
    if (r.login.auth)
        return f.covered && r.login.auth(f.account.c_str(), f.password.c_str()) != 0;
    if (!r.login.checkAccount && !r.login.checkPassword)
        return true;
    if (!f.covered)
        return false;
    if (r.login.checkAccount && f.account != r.login.account)
        return false;
    return !r.login.checkPassword || f.password == r.login.password;
}

} // namespace

int onServerLogin(Record &r, const wire::Packet &p) {
    SessionApi *s = sessionApi();
    const int st = s->checkStatus(r.sid);
    if (st < 0)
        return st;
    const int ver = p.head.ver;
    // Must come before decodeLogin, which reads the account with this length.
    if (ver < 3) {
        r.ident.accountLen = wire::kFieldShort;
        r.ident.passwordLen = wire::kFieldShort;
    }
    const wire::LoginFields f = wire::decodeLogin(p.payload, p.payloadLen, r.ident.accountLen);
    // A login can only switch resend off, so it stays on only if the server offered it and the
    // client asks for it.
    if (f.resend == 0)
        r.resend = false;
    r.login.peerCap = f.hasCapability ? f.cap : wire::defaultCapability();
    if (r.peerVer.load() < 0)
        r.peerVer = ver;
    const uint32_t loginId = p.head.nSerialNo;
    // From version 4 on, a repeated login with the same id skips the check and gets the earlier
    // result again, so it does not count as another refusal.
    if (ver < 4 || !r.login.haveLoginId || loginId != r.login.lastLoginId) {
        // Guessing is slowed: a new login waits out the spacing after a
        // refusal on this channel and its source's wait, unanswered (the
        // client sends it again); a refusal sticks until a new session.
        const uint32_t now = nowMs();
        uint32_t wait = 0;
        // The signed difference survives the clock's wrap: with now 0xFFFFFFF0 and nextLoginMs 100
        // it is -116, so the login still waits.
        if (r.loginRefusals > 0 && static_cast<int32_t>(now - r.login.nextLoginMs) < 0)
            return 0;
        if (r.loginRefusals == 0 && !loginAllowed(r.login.peerIp, now, &wait)) {
            MV_LOG("[avServStart] login from %s held back %u ms after its failures",
                   r.login.peerIp.c_str(), wait);
            return 0;
        }
        r.login.lastAuthOk = r.loginRefusals == 0 && checkAuth(r, f);
        noteLoginResult(r.login.peerIp, r.login.lastAuthOk, now);
        if (!r.login.lastAuthOk) {
            ++r.loginRefusals;
            // The spacing grows with the count, which was raised just above: the third refusal
            // waits three times kRefusalSpacingMs.
            r.login.nextLoginMs = now + kRefusalSpacingMs * static_cast<uint32_t>(r.loginRefusals);
            MV_LOG("[avServStart] login %d refused on this session (from %s)",
                   r.loginRefusals.load(), r.login.peerIp.c_str());
            r.events.notify();
        }
        // A login held back above never gets here, so the same id is still checked when the client
        // repeats it.
        if (ver >= 4) {
            r.login.haveLoginId = true;
            r.login.lastLoginId = loginId;
        }
    }
    MV_LOG("OPCODE_AV_LOGIN [%d], av_server RESEND[%d]\n", r.index, r.resend ? 1 : 0);
    MV_LOG("Client size %d  opcode %d %d\n", static_cast<int>(p.payloadLen), p.head.opCode, ver);
    if (ver > 4)
        r.audioV2Possible = true;
    if (ver > 7)
        r.audioWithVideo = true;
    MV_LOG("[_doServAVCtrl] protoHead.ver[0x%x] bSendAudioWithVideo[%d]",
           static_cast<unsigned>(ver), r.audioWithVideo ? 1 : 0);
    wire::LoginResponse resp;
    resp.result = r.login.lastAuthOk ? 0 : 3;
    resp.resend = r.resend ? 1 : 0;
    resp.cap = r.login.ownCap;
    // Accept before answering, so a message sent right after the answer is
    // taken.
    if (r.login.lastAuthOk && !r.loginAccepted.exchange(true))
        r.events.notify();
    const wire::Bytes out = wire::encodeLoginResponse(p.head, r.ident.serviceType, resp, ver >= 2);
    const int w = writePacket(r, out);
    MV_LOG("======OPCODE_AV_LOGIN, SID=%d, resp,nRetWrite=%d,avLogin=%d\n", r.sid.load(), w,
           r.login.lastAuthOk ? 1 : 0);
    // A failed write is returned, but an accepted login stays accepted.
    return w < 0 ? w : 0;
}

} // namespace morvik

using namespace morvik;

namespace {

int servStart(const char *name, bool reportAll, int sid, const ServStartArgs &a,
              int *resendGranted) {
    CallScope scope;
    int rc = scope.ok() ? servStartInner(sid, a) : AV_ER_NOT_INITIALIZED;
    // After a polled start this is the value left by the login; for a second-generation session it
    // may still be only the server's offer.
    if (resendGranted) {
        Record *r = rc >= 0 ? recordAt(rc) : nullptr;
        *resendGranted = r && r->resend ? 1 : 0;
    }
    if (rc < 0 && (reportedServStartError(rc) ||
                   (reportAll && (rc == AV_ER_INVALID_ARG || rc == AV_ER_ACCPWD_TOO_LONG ||
                                  rc == AV_ER_MEM_INSUFF))))
        reportToPeer(sid, rc, name);
    return rc;
}

} // namespace

extern "C" {

MORVIK_API int avServStart(int sessionId, const char *account, const char *password,
                           uint32_t timeoutSec, uint32_t serviceType, uint8_t sessionChannel) {
    ServStartArgs a;
    a.account = account;
    a.password = password;
    a.timeoutSec = timeoutSec;
    a.serviceType = serviceType;
    a.channel = sessionChannel;
    return servStart("avServStart", true, sessionId, a, nullptr);
}

MORVIK_API int avServStart2(int sessionId, avServAuthFn auth, uint32_t timeoutSec,
                            uint32_t serviceType, uint8_t sessionChannel) {
    ServStartArgs a;
    a.auth = auth;
    a.timeoutSec = timeoutSec;
    a.serviceType = serviceType;
    a.channel = sessionChannel;
    return servStart("avServStart2", false, sessionId, a, nullptr);
}

// The only variant that offers resend; the others leave it off whatever the client asks.
MORVIK_API int avServStart3(int sessionId, avServAuthFn auth, uint32_t timeoutSec,
                            uint32_t serviceType, uint8_t sessionChannel, int *resendGranted) {
    ServStartArgs a;
    a.auth = auth;
    a.timeoutSec = timeoutSec;
    a.serviceType = serviceType;
    a.channel = sessionChannel;
    a.offerResend = true;
    return servStart("avServStart3", false, sessionId, a, resendGranted);
}

MORVIK_API void avServStop(int avIndex) {
    stopChannel(avIndex);
}

// Frees nothing itself: the waiting servStartInner consumes the flag, returns AV_ER_SERVER_EXIT
// and frees the record.
MORVIK_API void avServExit(int sessionId, uint8_t sessionChannel) {
    CallScope scope;
    if (!scope.ok() || sessionId < 0)
        return;
    SessionApi *s = sessionApi();
    SessionLock lock(*s);
    int idx = findBySidChannel(sessionId, sessionChannel);
    if (idx < 0)
        return;
    Record *r = recordAt(idx);
    r->serverForceExit = true;
    r->events.notify();
    MV_LOG("avServExit [%d] SID[%d] CH[%d] bForceExitServer[%d]", idx, sessionId, sessionChannel,
           1);
}

} // extern "C"

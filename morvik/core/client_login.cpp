// Client start calls, exit and stop, and the login response.
#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "m2_client.h"

#include <cstring>

namespace morvik {
namespace {

// Peer library version from which a relayed session gets long login fields; it is compared only
// when the session's mode is relay.
constexpr uint32_t kRelayLongFields = 0x010D0500;
constexpr int kProtoLongFields = 9;

// Start failures that start() also reports to the peer. A time-out, a wrong password or a forced
// exit is returned to the caller alone.
bool reportedStartError(int code) {
    return code == AV_ER_VEXO_CHANNEL_IN_USE || code == AV_ER_ACCPWD_TOO_LONG ||
           code == AV_ER_NOT_INITIALIZED || code == AV_ER_NO_FREE_CHANNEL ||
           code == kSessNoFreeId || code == kSessNotConnected;
}

// Chooses the size of the account and password fields by what the other side understands: its
// library version on a relayed session, the session's protocol version otherwise. startInner
// checks both strings against this size before it takes a record.
unsigned loginFieldLength(SessionApi &s, int sid, const SessionInfo &info) {
    if (info.mode == kModeRelay)
        return info.peerLibraryVersion >= kRelayLongFields ? wire::kFieldLong : wire::kFieldShort;
    return s.remoteProtocolVersion(sid) >= kProtoLongFields ? wire::kFieldLong : wire::kFieldShort;
}

// Audio features after an old response, decided from the session.
void audioModesFromSession(Record &r, int ver) {
    // When the session check fails, both audio flags stay as they were.
    SessionApi *s = sessionApi();
    SessionInfo info;
    if (!s || s->check(r.sid, &info) < 0)
        return;
    const bool relay = info.mode == kModeRelay;
    // Zero on a relay is only a filler, as both tests below then use the library version. On a
    // direct session with protocol 17, a response of ver 6 gives audioV2Possible true and
    // audioWithVideo false.
    const int proto = relay ? 0 : s->remoteProtocolVersion(r.sid);
    r.audioV2Possible = ver >= 5 && (relay ? info.peerLibraryVersion >= 0x03000000 : proto >= 17);
    r.audioWithVideo = ver >= 8 && (relay ? info.peerLibraryVersion >= 0x03010415 : proto >= 17);
}

int startInner(int sid, const char *account, const char *password, uint32_t timeoutSec,
               uint32_t *serviceType, uint8_t channel, int *resendGranted, bool wantResend) {
    // Taken before anything else, so an avClientExit made at any later point of this start shows
    // as a changed count, even while no record exists yet that could be flagged.
    const uint32_t exitMark = exitCount(sid, channel);
    SessionApi *s = sessionApi();
    if (sid < 0)
        return AV_ER_INVALID_ARG;
    SessionInfo info;
    int rc = s->check(sid, &info);
    if (rc < 0)
        return rc;
    const unsigned fieldLen = loginFieldLength(*s, sid, info);
    const std::string acc = account ? account : "";
    const std::string pwd = password ? password : "";
    // The longest string accepted is one byte shorter than its field. The test comes before a
    // record is allocated, so this return has nothing to undo.
    if (acc.size() > fieldLen - 1 || pwd.size() > fieldLen - 1)
        return AV_ER_ACCPWD_TOO_LONG;

    int idx;
    {
        // Allocation and filling share one hold of the session lock. clientRecv takes the same
        // lock, so it cannot find the record half set up.
        SessionLock lock(*s);
        idx = allocFreeIndex(sid, channel);
        if (idx == -1)
            return AV_ER_NO_FREE_CHANNEL;
        if (idx == -2) {
            MV_LOG("[avClientStart_inner] AV_ER_INVALID_ARG 111\n");
            return AV_ER_VEXO_CHANNEL_IN_USE;
        }
        MV_LOG("[avClientStart_inner] _allocFreeAVIndex nIndex=%d SID=%d CHID=%u\n", idx, sid,
               static_cast<unsigned>(channel));
        Record &r = *recordAt(idx);
        initRecord(r);
        r.ident.role = kRoleClient;
        r.ident.channel = channel;
        r.resend = wantResend;
        r.sid = sid;
        r.inUse = true;
        s->channelOff(sid, channel);
        s->channelOn(sid, channel);
    }
    Record &r = *recordAt(idx);
    // Marks this use of the record. Later steps compare it to see whether the record was freed,
    // and perhaps taken by another start, while the lock was not held.
    const uint32_t gen = r.generation.load();
    const uint32_t rtt = rttOrDefault(sid);
    r.rtt = rtt;
    r.resendTimeout = rtt;
    // Starting value only; rttSample replaces it once acknowledgements bring measured times.
    r.ioctrlInterval = rtt / 2;
    // Registered before the login is first written, so an answer cannot arrive with nobody to take
    // it.
    s->setRecvCb(sid, channel, clientRecv, kCallbackGuard);

    wire::Bytes pkt;
    {
        SessionLock lock(*s);
        // Encoded once and written again unchanged in every round, so repeats carry the same login
        // id.
        pkt = wire::encodeLogin(nextLoginId(), acc, pwd, wantResend ? 1 : 0,
                                wire::localCapability(), fieldLen);
    }

    // A second-generation canal logs in without blocking: its receive thread
    // writes the packet and takes the answer.
    if (asyncLogin(sid)) {
        SessionLock lock(*s);
        // The lock was free since the record was set up; keeping the packet on a record that has
        // changed hands would log in for the wrong canal.
        if (r.generation.load() != gen)
            return AV_ER_SESSION_CLOSE_BY_REMOTE;
        keepLoginPacket(r, std::move(pkt));
        // The index is returned before the server has answered, so success here says nothing about
        // the login's result, and serviceType and resendGranted are left unwritten.
        return idx;
    }

    // With 5 s and an rtt of 200 ms this is 26, and as the test below is rounds > attempts, up to
    // 27 writes are made. A time-out of 0 gives one write and one wait of rtt. The product is
    // 64-bit, so long time-outs do not overflow.
    const uint64_t attempts = timeoutSec ? uint64_t{timeoutSec} * 1000 / rtt + 1 : 0;
    uint64_t rounds = 0;
    int code = 0;
    // -1 stands for no answer yet; onLoginResponse stores the real result from the receive
    // callback and wakes the wait below.
    while (r.loginResult.load() == -1) {
        if (rounds > attempts) {
            code = AV_ER_TIMEOUT;
            break;
        }
        int w = s->write(sid, pkt.data(), static_cast<int>(pkt.size()), channel);
        MV_VLOG("avClientStart(.): VEXO_Session_Write(.loginPack)=%d CH[%d], ret[%d]",
                static_cast<int>(pkt.size()), channel, w);
        if ((code = noteSessionFailure(r, w)) != 0)
            break;
        // Compared with the mark and not read from a flag, so an exit counted before this start
        // began does not end it.
        if (exitCount(sid, channel) != exitMark) {
            r.clientForceExit = false;
            MV_LOG("avClientStart(.): force exit");
            code = AV_ER_CLIENT_EXIT;
            break;
        }
        if ((code = waitAbortCode(r, gen)) != 0)
            break;
        // Waits one rtt before the next write, but wakes early on an answer, an exit or a failure.
        // The wake itself decides nothing: the loop's own tests then pick the code.
        waitFor(r.events, rtt, [&] {
            return r.loginResult.load() != -1 || exitCount(sid, channel) != exitMark ||
                   flagCode(r) != 0 || waitAbortCode(r, gen) != 0;
        });
        ++rounds;
    }
    const int result = r.loginResult.load();
    MV_LOG("avClientStart(.), [%d], pAVInfo->m_retResult=%d\n", idx, result);
    // Both must hold: an answer of 0 does not count when the loop ended on a failure.
    if (code == 0 && result == 0) {
        if (serviceType)
            *serviceType = r.ident.serviceType;
        if (resendGranted)
            *resendGranted = r.resend ? 1 : 0;
        s->setCloseCb(sid, channel, sessionClosed, kCallbackGuard);
        // A close that came before the callback was registered.
        if (s->checkStatus(sid) == kSessInvalidSid)
            r.invalidSid = true;
        return idx;
    }
    {
        // Frees only the record this start took. If the generation moved on, someone else has
        // released it already, and detaching it here would hit its next user.
        SessionLock lock(*s);
        if (r.generation.load() == gen) {
            detachRecord(*s, r);
            freeRecord(r);
        }
    }
    // The server's refusal of the password wins over a failure code noted in the same round. Other
    // refusals end as AV_ER_LOGIN_REJECTED when no code was set.
    if (result == 3)
        return AV_ER_WRONG_ACCPWD;
    if (code != 0)
        return code;
    return AV_ER_LOGIN_REJECTED;
}

int start(const char *name, int sid, const char *account, const char *password, uint32_t timeoutSec,
          uint32_t *serviceType, uint8_t channel, int *resendGranted, bool wantResend) {
    CallScope scope;
    int rc = scope.ok() ? startInner(sid, account, password, timeoutSec, serviceType, channel,
                                     resendGranted, wantResend)
                        : AV_ER_NOT_INITIALIZED;
    if (rc < 0 && reportedStartError(rc))
        reportToPeer(sid, rc, name);
    return rc;
}

} // namespace

// Takes the first answer to a client's login. The fields the waiting startInner reads are filled
// first and loginResult last, so a caller that sees the result also finds the service type and
// resend choice in place.
void onLoginResponse(Record &r, const wire::Packet &p) {
    if (r.ident.role != kRoleClient || r.loginResult.load() != -1)
        return; // repeats of an answer already taken change nothing
    const wire::LoginResponse resp =
        wire::decodeLoginResponse(p.head.opCode, p.payload, p.payloadLen);
    r.ident.serviceType = p.head.frmNo;
    // Resend stays on only when this side asked for it and the server granted it.
    r.resend = r.resend.load() && resp.resend != 0;
    const int ver = p.head.ver;
    r.peerVer = ver;
    MV_LOG("_doClientAVCtrl(), [%d], pAVInfo->m_retResult=%d\n", r.index, resp.result);
    MV_LOG("_doClientAVCtrl(), [%d], OPCODE_AV_LOGIN_RESP, pAVInfo->m_retResult=%d", r.index,
           resp.result);
    MV_LOG("_doClientAVCtrl(), [%d], pAVInfo->bResend=%d\n", r.index, r.resend ? 1 : 0);
    // This response's version alone decides the audio flags, with the same limits of 5 and 8 that
    // audioModesFromSession uses; the older response also needs the session's word.
    if (p.head.opCode == wire::kOpLoginResp2) {
        r.audioV2Possible = ver > 4;
        r.audioWithVideo = ver > 7;
    } else {
        audioModesFromSession(r, ver);
    }
    MV_LOG("[_doClientAVCtrl] opCode[0x%x] protoHead.ver[0x%x] bSendAudioWithVideo[%d]",
           p.head.opCode, static_cast<unsigned>(ver), r.audioWithVideo ? 1 : 0);
    r.login.peerCap = resp.hasCapability ? resp.cap : wire::defaultCapability();
    r.loginResult.store(resp.result);
    r.events.notify();
}

} // namespace morvik

using namespace morvik;

extern "C" {

MORVIK_API int avClientStart(int sessionId, const char *account, const char *password,
                             uint32_t timeoutSec, uint32_t *serviceType, uint8_t sessionChannel) {
    MV_LOG("avClientStart(.), call avClientStart_inner, disable resend\n");
    return start("avClientStart", sessionId, account, password, timeoutSec, serviceType,
                 sessionChannel, nullptr, false);
}

MORVIK_API int avClientStart2(int sessionId, const char *account, const char *password,
                              uint32_t timeoutSec, uint32_t *serviceType, uint8_t sessionChannel,
                              int *resendGranted) {
    MV_LOG("avClientStart2(.), call avClientStart_inner, enable resend\n");
    return start("avClientStart2", sessionId, account, password, timeoutSec, serviceType,
                 sessionChannel, resendGranted, true);
}

MORVIK_API void avClientExit(int sessionId, uint8_t sessionChannel) {
    CallScope scope;
    if (!scope.ok() || sessionId < 0)
        return;
    // Counted before the record is looked up, so a start that has not allocated its record yet
    // still notices the exit.
    addExit(sessionId, sessionChannel);
    SessionApi *s = sessionApi();
    SessionLock lock(*s);
    int idx = findBySidChannel(sessionId, sessionChannel);
    if (idx >= 0) {
        recordAt(idx)->clientForceExit = true;
        recordAt(idx)->events.notify();
    }
}

MORVIK_API void avClientStop(int avIndex) {
    MV_LOG("avClientStop(%d), m_bSureExitThread=%d\n", avIndex, 0);
    Record *r = nullptr;
    bool threaded = false;
    {
        // The scope closes with this block, so neither of the stop calls below runs inside it.
        CallScope scope;
        threaded = openCall(scope, avIndex, r, false, kRecordInUse) == 0 &&
                   r->ident.role == kRoleClient && hasRecvThread(*r);
    }
    // A second-generation canal's receive thread stops the channel as it
    // ends; freed under it, the thread would run on, on a record a new
    // canal may take.
    if (threaded)
        stopRecvThread(*r);
    else
        stopChannel(avIndex);
}

} // extern "C"

// Receive callbacks of both roles: find the record, note session failures,
// validate the datagram, then hand it to the handler of its opcode.
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "m2_server.h"

namespace morvik {
namespace {

// Finds the record for a session and channel, or null when the library is not initialized or no
// record matches. Both callbacks call it with the session lock held and keep the lock while they
// use the record.
Record *lookup(int sid, unsigned char channel) {
    if (lib().state.load() != kInitialized)
        return nullptr;
    int idx = findBySidChannel(sid, channel);
    return idx < 0 ? nullptr : recordAt(idx);
}

// Validates; logs and returns false for a packet that must be dropped.
bool validate(const Record &r, const char *buf, int size, wire::Packet &p) {
    if (!buf || size <= 0)
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(buf);
    // Fills p with the decoded head and payload; the handlers rely on it only after Check::Ok.
    wire::Check c = wire::decodePacket(bytes, static_cast<std::size_t>(size), &p);
    switch (c) {
    case wire::Check::Ok:
        return true;
    case wire::Check::TooShort:
        // Dropped without a log line, unlike the other failures.
        return false;
    case wire::Check::BadType:
        MV_LOG("Unknowned! pAVPacket type (%d)", bytes[0]);
        return false;
    default:
        MV_LOG("avIndex[%d] dropped packet type[%d] opCode[0x%x] size[%d]: %s", r.index, bytes[0],
               bytes[1], size, wire::checkName(c));
        return false;
    }
}

// Control packets for a client. Unlike clientTrans it has no login test, since the login answer
// itself comes this way.
void clientCtrl(Record &r, const wire::Packet &p, const uint8_t *raw) {
    switch (p.head.opCode) {
    case wire::kOpLoginResp:
    case wire::kOpLoginResp2:
        onLoginResponse(r, p);
        break;
    case wire::kOpIoCtrlUser:
        onIoCtrlUser(r, p, raw);
        break;
    case wire::kOpIoCtrlUserAck:
        onIoCtrlUserAck(r, p);
        break;
    case wire::kOpIoCtrlInnerAck:
        onIoCtrlInnerAck(r, p);
        break;
    case wire::kOpResetBuffer:
        onResetBuffer(r, p);
        break;
    default: // packets meant for a server, and a client's inner messages
        break;
    }
}

void clientTrans(Record &r, const wire::Packet &p) {
    if (r.loginResult.load() != 0)
        return; // no frames before the login is answered
    switch (p.head.opCode) {
    case wire::kOpVideoData:
    case wire::kOpVideoDataResend:
        onVideoBlock(r, p);
        break;
    case wire::kOpAudioData:
    case wire::kOpAudioDataResend:
    case wire::kOpAudioData2:
    case wire::kOpAudioDataResend2:
        onAudioData(r, p);
        break;
    case wire::kOpVideoDataOk:
        onVideoDataOk(r, p);
        break;
    case wire::kOpVideoDataLost:
        onVideoDataLost(r, p);
        break;
    case wire::kOpAudioDataOk:
        onAudioDataOk(r, p);
        break;
    case wire::kOpAudioDataLost:
        onAudioDataLost(r, p);
        break;
    default:
        break;
    }
}

int serverCtrl(Record &r, const wire::Packet &p, const uint8_t *raw) {
    MV_VLOG("[_doServAVCtrl] index[%d], type[%d]", r.index, p.head.opCode);
    // Handled ahead of the login test below, which would otherwise shut out the very packet that
    // sets up the login. Its return value is also the only one from here that can be a failure;
    // the other opcodes end in 0.
    if (p.head.opCode == wire::kOpLogin)
        return onServerLogin(r, p);
    // Nothing but a login is taken from a client that has not logged in.
    if (!r.loginAccepted.load())
        return 0;
    switch (p.head.opCode) {
    case wire::kOpIoCtrlUser:
        onIoCtrlUser(r, p, raw);
        break;
    case wire::kOpIoCtrlUserAck:
        onIoCtrlUserAck(r, p);
        break;
    case wire::kOpIoCtrlInner:
        onIoCtrlInner(r, p, raw);
        break;
    case wire::kOpVideoRequest:
        // With a send task the request is only queued and the task does the sending; without one
        // it is answered right here, inside the receive callback.
        if (hasSendTask(r))
            queueVideoRequest(r, p);
        else
            onVideoRequest(r, p);
        break;
    case wire::kOpVideoComplete:
        onVideoComplete(r, p);
        break;
    case wire::kOpAudioRequest:
    case wire::kOpAudioRequest2:
        // The same split as for video: the decoded request is stored for the send task, or served
        // at once.
        if (hasSendTask(r))
            putAudioResend(r, wire::decodeAudioRequest(p.payload, p.payloadLen));
        else
            onAudioRequest(r, p);
        break;
    case wire::kOpAudioComplete:
        onAudioComplete(r, p);
        break;
    case wire::kOpResetBufferAck:
        onResetBufferAck(r, p);
        break;
    case wire::kOpVideoBitmap:
        // Only a send task queues resends; without one it is ignored.
        if (hasSendTask(r))
            onBlockBitmap(r, p);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

void clientRecv(int sid, unsigned char channel, char *buf, int size, int status) {
    SessionApi *s = sessionApi();
    if (!s)
        return;
    // Held until the handler returns, so the record cannot be freed or handed to another channel
    // by code that takes this lock.
    SessionLock lock(*s);
    Record *r = lookup(sid, channel);
    if (!r)
        return;
    // Whatever came, an idle receive thread looks at once.
    wakeRecv(*r);
    // A negative status reports a session failure and not data, so it is noted on the record and
    // buf is not looked at.
    if (status < 0) {
        noteSessionFailure(*r, status);
        return;
    }
    MV_VLOG("  [AvClientRecvVexoData] read[%d]", size);
    wire::Packet p;
    if (!validate(*r, buf, size, p))
        return;
    const auto *raw = reinterpret_cast<const uint8_t *>(buf);
    // Two ways only: control packets go to clientCtrl, and every other type that passed validation
    // to clientTrans.
    if (p.head.type == wire::kTypeCtrl)
        clientCtrl(*r, p, raw);
    else
        clientTrans(*r, p);
}

// Server counterpart of clientRecv. It differs in three ways: a record with a failure flag takes
// nothing more, only control packets are handled, and a handler can report a failed session back.
void serverRecv(int sid, unsigned char channel, char *buf, int size, int status) {
    SessionApi *s = sessionApi();
    if (!s)
        return;
    SessionLock lock(*s);
    Record *r = lookup(sid, channel);
    if (!r)
        return;
    MV_VLOG("  [_AVthreadServRecv %d],SID=%d, CH[%d] size[%d]!", r->index, sid, channel, size);
    // Comes before the status test, so once a failure is flagged, later ones are not noted over
    // it.
    if (flagCode(*r) != 0) {
        MV_VLOG("  [AvClientRecvVexoData] AVClientStoped return!\n");
        return;
    }
    if (status < 0) {
        noteSessionFailure(*r, status);
        return;
    }
    wire::Packet p;
    if (!validate(*r, buf, size, p))
        return;
    // Audio and video data flow from server to client, so a server has no use for them.
    if (p.head.type != wire::kTypeCtrl)
        return;
    int rc = serverCtrl(*r, p, reinterpret_cast<const uint8_t *>(buf));
    // A login whose handler hit a session error marks the record, and the next datagram then stops
    // at the flag test above.
    if (rc < 0)
        noteSessionFailure(*r, rc);
}

} // namespace morvik

// Session ids, the client's connect, and the calls on an open session.
#include "core.h"

#include "faults.h"
#include "net.h"

#include <cstring>

namespace vexolink {

// Hands out session ids, connects them, sends on them and closes them. An id goes from Free to
// Allocated, then through Connecting to Connected, and may end as Failed; it stays taken until
// close() releases it. m_ guards the session table, and cv_ wakes connect() when the state it
// waits on changes. Because waits and callbacks run while others can use the table, gen tells
// whether a slot still holds the same session, and epoch_ whether the library is still in the same
// run. Where apiLock_ and m_ are both needed, apiLock_ comes first.
int Core::allocSessionId() {
    // Round robin, so a just-closed id is the last to come back.
    for (int i = 0; i < VEXO_MAX_SESSIONS; ++i) {
        // With nextSid_ at 5 the search tries 5, 6 and so on, then wraps to 0.
        const int sid = (nextSid_ + i) % VEXO_MAX_SESSIONS;
        Session &s = sessions_[sid];
        if (s.state == SState::Free) {
            // The reset would lose the count, so it is carried over, one higher, to tell the new
            // session from the slot's last one.
            const uint32_t gen = s.gen + 1;
            s = Session();
            s.gen = gen;
            s.state = SState::Allocated;
            nextSid_ = (sid + 1) % VEXO_MAX_SESSIONS;
            return sid;
        }
    }
    return VEXO_ER_NO_FREE_SESSION;
}

void Core::releaseSession(int sid, Session &s) {
    (void)sid;
    // A localConn of 0 means that no connection id is registered.
    if (s.localConn)
        byConn_.erase(s.localConn);
    // The size limit keeps the map from growing without end; once it is reached, further closes
    // are not recorded.
    if (s.device && s.remoteConn && closedConns_.size() < 4096)
        closedConns_[s.remoteConn] = Clock::now();
    // Changing gen here lets a connect() still waiting, or a close() in its callback loop, see
    // that its session is gone.
    const uint32_t gen = s.gen + 1;
    s = Session();
    s.gen = gen;
}

int Core::modeFor(const Path &p) const {
    // A negative forceMode means that nothing is forced.
    if (cfg_.forceMode >= 0)
        return cfg_.forceMode;
    if (p.relay)
        return VEXO_MODE_RELAY;
    return net::isLocalNetwork(p.direct) ? VEXO_MODE_LAN : VEXO_MODE_P2P;
}

// Callers hold m_ and treat any nonzero result as an error, so VEXO_ER_NoERROR has to be 0. A
// Failed session passes.
int Core::usable(int sid) const {
    if (!initialized_)
        return VEXO_ER_NOT_INITIALIZED;
    if (!validSid(sid) || sessions_[sid].state == SState::Free)
        return VEXO_ER_INVALID_SID;
    return VEXO_ER_NoERROR;
}

int Core::newSessionId() {
    std::lock_guard<std::mutex> lock(m_);
    if (!initialized_)
        return VEXO_ER_NOT_INITIALIZED;
    return allocSessionId();
}

void Core::failConnect(Session &s, int code) {
    s.result = code;
    // The id stays with its owner, who still has to close it.
    s.state = SState::Allocated;
    // Unregistered at once, so that byConn_ no longer leads to the abandoned attempt.
    if (s.localConn)
        byConn_.erase(s.localConn);
    s.localConn = 0;
    cv_.notify_all();
}

void Core::failSession(int sid, Session &s, int code) {
    // Only the first failure counts: a later one finds the state changed and cannot replace the
    // code.
    if (s.state != SState::Connected)
        return;
    s.state = SState::Failed;
    s.result = code;
    debugLog("session %d failed: %d", sid, code);
    // Failures are found by the network thread, in a batch, which tells the
    // callbacks once it is done.
    if (RecvBatch *rb = batch())
        rb->addStatus(sid, s.gen, code);
    cv_.notify_all();
}

int Core::connect(const char *uid, int sid) {
    // It waits for the network thread: from a callback it would wait forever.
    if (!uid || !wire::validUid(uid) || onNetworkThread())
        return VEXO_ER_INVALID_ARG;
    std::unique_lock<std::mutex> lock(m_);
    if (!initialized_)
        return VEXO_ER_NOT_INITIALIZED;
    if (!validSid(sid) || sessions_[sid].state == SState::Free)
        return VEXO_ER_INVALID_SID;
    Session &s = sessions_[sid];
    if (s.state != SState::Allocated || s.device)
        return VEXO_ER_BUSY;
    if (s.stopRequested)
        return VEXO_ER_CONNECT_STOPPED;
    const Settings cfg = cfg_;
    if (!cfg.serverValid)
        return VEXO_ER_NO_SERVER;
    // Done before the session is registered, so a failure leaves it Allocated.
    if (!crypto::newKeyPair(&s.ownPrivate, &s.ownPublic))
        return VEXO_ER_FAIL_CREATE_SOCKET;
    // The wait below gives up m_, and meanwhile the id may be closed and reused or the library
    // shut down; these copies reveal it.
    const uint32_t gen = s.gen;
    const uint32_t epoch = epoch_;
    s.uid = uid;
    s.localConn = newConnId();
    byConn_[s.localConn] = sid;
    s.state = SState::Connecting;
    s.result = 1;
    s.phase = 0;
    s.heardServer = false;
    s.notFound = 0;
    const TimePoint now = Clock::now();
    s.phaseStart = now;
    s.nextSend = now;
    s.deadline = now + std::chrono::milliseconds(cfg.connectTimeoutMs);
    // Counted until the result has been read from the session; the notify after the decrement lets
    // a waiter on cv_ see the count drop.
    ++activeCalls_;
    net::wake(wakeFd_);
    cv_.wait(lock,
             [&] { return epoch_ != epoch || s.gen != gen || s.state != SState::Connecting; });
    int r;
    // The order matters: after a restart neither gen nor state belongs to this call, and after a
    // reuse the state is another session's.
    if (epoch_ != epoch)
        r = VEXO_ER_NOT_INITIALIZED;
    else if (s.gen != gen)
        r = VEXO_ER_CONNECT_STOPPED; // closed while connecting
    else if (s.state == SState::Connected)
        r = sid;
    else
        r = s.result;
    --activeCalls_;
    cv_.notify_all();
    debugLog("connect %s sid %d: %d", uid, sid, r);
    return r;
}

int Core::connectStop(int sid) {
    std::lock_guard<std::mutex> lock(m_);
    if (const int st = usable(sid))
        return st;
    Session &s = sessions_[sid];
    // The flag outlasts the attempt: a stop that comes before connect() makes it return at once,
    // and so does a later retry on this id.
    s.stopRequested = true;
    if (s.state == SState::Connecting)
        failConnect(s, VEXO_ER_CONNECT_STOPPED);
    return VEXO_ER_NoERROR;
}

int Core::close(int sid) {
    // Recursive, so a close callback may call back into close() or the callback setters on this
    // thread.
    std::lock_guard<std::recursive_mutex> api(apiLock_);
    uint32_t gen;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!initialized_)
            return VEXO_ER_NOT_INITIALIZED;
        if (!validSid(sid) || sessions_[sid].state == SState::Free || sessions_[sid].closing)
            return VEXO_ER_INVALID_SID;
        Session &s = sessions_[sid];
        // This puts the state back to Allocated, so no close message is sent below.
        if (s.state == SState::Connecting)
            failConnect(s, VEXO_ER_CONNECT_STOPPED);
        if (s.state == SState::Connected || s.state == SState::Failed) {
            // Twice: the peer should learn at once, and one datagram may be lost.
            sendSimple(s, wire::kClose);
            sendSimple(s, wire::kClose);
        }
        // Set before m_ is released, so that write() and a second close() are refused while the
        // callbacks run.
        s.closing = true;
        gen = s.gen;
    }
    for (int ch = 0; ch < 256; ++ch) {
        // Read afresh: an earlier close callback may have removed this one.
        VEXO_CloseCallback fn = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (sessions_[sid].gen == gen)
                fn = sessions_[sid].onClose[ch];
        }
        // Called without m_, which is not recursive: a callback that uses the session functions
        // would otherwise deadlock.
        if (fn)
            fn(sid, static_cast<unsigned char>(ch), VEXO_CLOSE_REASON_CLOSED);
    }
    std::lock_guard<std::mutex> lock(m_);
    Session &s = sessions_[sid];
    // If gen has moved on, the slot was released meanwhile and may hold a new session, which must
    // be left alone.
    if (s.gen == gen)
        releaseSession(sid, s);
    cv_.notify_all();
    return VEXO_ER_NoERROR;
}

int Core::status(int sid) {
    std::lock_guard<std::mutex> lock(m_);
    if (!initialized_)
        return VEXO_ER_NOT_INITIALIZED;
    if (!validSid(sid))
        return VEXO_ER_INVALID_SID;
    const Session &s = sessions_[sid];
    switch (s.state) {
    case SState::Free:
        return VEXO_ER_INVALID_SID;
    case SState::Allocated:
    case SState::Connecting:
        return VEXO_ER_NOT_CONNECTED;
    case SState::Failed:
        // The code that failSession stored, so the reason can be read until the id is closed.
        return s.result;
    case SState::Connected:
        return s.closing ? VEXO_ER_INVALID_SID : VEXO_ER_NoERROR;
    }
    return VEXO_ER_INVALID_SID;
}

int Core::check(int sid, st_VexoSessInfo *info) {
    const int st = status(sid);
    // A session ended by the peer or by a timeout still has its details filled in, and its code is
    // returned with them.
    if (st != VEXO_ER_NoERROR && st != VEXO_ER_SESSION_CLOSE_BY_REMOTE &&
        st != VEXO_ER_REMOTE_TIMEOUT_DISCONNECT)
        return st;
    if (info) {
        std::lock_guard<std::mutex> lock(m_);
        const Session &s = sessions_[sid];
        *info = st_VexoSessInfo{};
        info->Mode = static_cast<unsigned char>(s.mode);
        info->NatType = s.peerNat;
        const std::string ip = net::ipText(s.peerAddr);
        snprintf(info->RemoteIP, sizeof info->RemoteIP, "%s", ip.c_str());
        info->RemotePort = s.peerAddr.port;
        info->Role = s.device ? 1 : 0;
        snprintf(info->UID, sizeof info->UID, "%s", s.uid.c_str());
        info->PeerLibraryVersion = s.peerLib;
        info->PeerProtocolVersion = s.peerProto;
    }
    return st;
}

int Core::remoteProtocol(int sid) {
    const int st = status(sid);
    if (st < 0)
        return st;
    std::lock_guard<std::mutex> lock(m_);
    // The top bit is cleared so that a version cannot look like a negative error: 0x80000002 gives
    // 2.
    return static_cast<int>(sessions_[sid].peerProto & 0x7FFFFFFF);
}

// Returns size when the datagram was handed on, 0 when the socket is full and the caller may try
// again, and a negative code otherwise. What is needed is copied under m_, so sealing and sending
// run without it.
int Core::write(int sid, const char *buf, int size, uint8_t channel) {
    if (!buf || size < 1 || size > VEXO_MAX_PACKET_SIZE)
        return VEXO_ER_INVALID_ARG;
    Path path;
    bool fromClient;
    crypto::Key key;
    uint64_t seq;
    uint8_t out[wire::kMaxDatagram];
    wire::Writer w(out, sizeof out);
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!initialized_)
            return VEXO_ER_NOT_INITIALIZED;
        const int st = [&] {
            if (!validSid(sid))
                return VEXO_ER_INVALID_SID;
            const Session &s = sessions_[sid];
            if (s.state == SState::Free || s.closing)
                return VEXO_ER_INVALID_SID;
            if (s.state == SState::Failed)
                return s.result;
            if (s.state != SState::Connected)
                return VEXO_ER_NOT_CONNECTED;
            return 0;
        }();
        if (st < 0)
            return st;
        const Session &s = sessions_[sid];
        path = s.path;
        fromClient = !s.device;
        // The two directions use different keys; the choice must mirror the peer's.
        key = s.device ? s.keys.deviceToClient : s.keys.clientToDevice;
        // Taken under m_, so two threads writing to one session do not seal with the same number.
        // A write that later returns 0 has still used its number up.
        seq = ++sessions_[sid].txSeq;
        w.header(wire::kData);
        w.u32(s.remoteConn);
        w.u32(s.localConn);
        w.u64(seq);
    }
    if (Faults::instance().sendFull()) {
        ++counters().sendFull;
        return 0;
    }
    // Channel and payload sealed; the header, ids and sequence are what the
    // seal authenticates around them.
    uint8_t plain[1 + VEXO_MAX_PACKET_SIZE];
    plain[0] = channel;
    memcpy(plain + 1, buf, static_cast<size_t>(size));
    const size_t aadLen = w.size();
    // A payload of 100 bytes seals to 101 plus the tag, the extra byte being the channel.
    const size_t sealedLen = 1 + static_cast<size_t>(size) + crypto::kTagSize;
    if (aadLen + sealedLen > sizeof out ||
        !crypto::seal(key, seq, out, aadLen, plain, 1 + static_cast<size_t>(size), out + aadLen))
        return VEXO_ER_INVALID_ARG;
    const size_t total = aadLen + sealedLen;
    // Writers share this lock and do not hold each other up. The descriptor is tested under it
    // because the library may have shut down since m_ was released.
    std::shared_lock<std::shared_mutex> sock(sockM_);
    if (fd_ < 0)
        return VEXO_ER_NOT_INITIALIZED;
    const int r = sendData(path, fromClient, out, total);
    if (r == 0) {
        ++counters().sendFull;
        return 0;
    }
    // Other send errors (no route for a moment) count as loss on the way:
    // the session itself decides by its heartbeats whether the peer is gone.
    return size;
}

int Core::channelOnOff(int sid, uint8_t channel, bool on) {
    std::lock_guard<std::mutex> lock(m_);
    if (const int st = usable(sid))
        return st;
    // A set bit means the channel is off, hence the negation.
    sessions_[sid].off.set(channel, !on);
    return VEXO_ER_NoERROR;
}

int Core::setRecvCb(int sid, uint8_t channel, VEXO_RecvCallback fn) {
    // The API lock keeps the network thread's callbacks out: once this returns, a
    // removed function is not running and will not run again.
    std::lock_guard<std::recursive_mutex> api(apiLock_);
    std::lock_guard<std::mutex> lock(m_);
    if (const int st = usable(sid))
        return st;
    sessions_[sid].rcv[channel] = fn;
    return VEXO_ER_NoERROR;
}

int Core::setCloseCb(int sid, uint8_t channel, VEXO_CloseCallback fn) {
    // close() holds this lock through its callbacks, so a change from another thread waits until
    // they are done.
    std::lock_guard<std::recursive_mutex> api(apiLock_);
    std::lock_guard<std::mutex> lock(m_);
    if (const int st = usable(sid))
        return st;
    sessions_[sid].onClose[channel] = fn;
    return VEXO_ER_NoERROR;
}

int Core::sendErrorCode(int sid, int code, const char *name) {
    std::lock_guard<std::mutex> lock(m_);
    if (const int st = usable(sid))
        return st;
    const Session &s = sessions_[sid];
    if (s.state != SState::Connected)
        return s.state == SState::Failed ? s.result : VEXO_ER_NOT_CONNECTED;
    uint8_t buf[64];
    wire::Writer w(buf, sizeof buf);
    w.header(wire::kErrorCode);
    w.u32(s.remoteConn);
    w.u32(s.localConn);
    w.u32(static_cast<uint32_t>(code));
    w.text(name ? name : "", 32);
    // The result is not looked at: success means the message was tried, not that it arrived.
    sendPath(s.path, !s.device, buf, w.size());
    return VEXO_ER_NoERROR;
}

} // namespace vexolink

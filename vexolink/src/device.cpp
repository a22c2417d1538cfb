// Device side: registration with the rendezvous server, incoming
// handshakes and VEXO_Accept.
#include "core.h"

#include "net.h"

#include <algorithm>

namespace vexolink {
namespace {

// Hellos waiting for an accept at one time, over all UIDs.
constexpr size_t kMaxPending = 256;
// The longest deviceLogin blocks for the server to confirm.
constexpr auto kLoginWait = std::chrono::milliseconds(3000);

} // namespace

// Sends the same UID, nonce and public key that the MAC covers, so the receiver can recompute it.
// nonce must point to kNonceSize bytes.
void Core::sendProof(const Login &l, const uint8_t *nonce) {
    const crypto::Key mac = crypto::registrationMac(l.deviceKey, l.uid, nonce, l.publicKey);
    uint8_t buf[128];
    wire::Writer w(buf, sizeof buf);
    w.header(wire::kRegisterProof);
    w.text(l.uid, wire::kUidSize);
    w.bytes(nonce, crypto::kNonceSize);
    w.bytes(l.publicKey.data(), l.publicKey.size());
    w.bytes(mac.data(), mac.size());
    sendServer(buf, w.size());
}

// Names the UID only; the evidence of holding its key goes out in sendProof.
void Core::sendRegister(const std::string &uid) {
    uint8_t buf[64];
    wire::Writer w(buf, sizeof buf);
    w.header(wire::kRegister);
    w.text(uid, wire::kUidSize);
    sendServer(buf, w.size());
}

// Needs m_. A failed session counts until it is released, so it still takes up room under
// maxSessions_.
int Core::deviceSessionsInUse() const {
    int n = 0;
    for (const Session &s : sessions_)
        n += (s.state != SState::Free && s.device) ? 1 : 0;
    return n;
}

// Returns copies, so the caller can use them without m_. Logins the server has not confirmed yet
// are included.
std::vector<std::string> Core::loggedInUids() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    for (const Login &l : logins_)
        out.push_back(l.uid);
    return out;
}

// Records the login, wakes the network thread and blocks until the entry becomes ready. Calling it
// again for a UID already present keeps that entry's key pair and state and replaces only the
// device key, so a login that is already ready returns without waiting.
int Core::deviceLogin(const char *uid, const char *key) {
    // It waits for the network thread: from a callback it would wait forever.
    if (!uid || !wire::validUid(uid) || onNetworkThread())
        return VEXO_ER_INVALID_ARG;
    const std::string u(uid);
    std::vector<uint8_t> keyBytes;
    if (key && (!crypto::fromHex(key, &keyBytes) || keyBytes.size() != crypto::kKeySize))
        return VEXO_ER_INVALID_ARG;
    std::unique_lock<std::mutex> lock(m_);
    if (!initialized_)
        return VEXO_ER_NOT_INITIALIZED;
    if (!cfg_.serverValid)
        return VEXO_ER_NO_SERVER;
    crypto::Key deviceKey{};
    if (key)
        std::copy(keyBytes.begin(), keyBytes.end(), deviceKey.begin());
    else if (!cfg_.testServiceSecret.empty())
        deviceKey = crypto::deviceKey(cfg_.testServiceSecret, u);
    else
        return VEXO_ER_INVALID_ARG; // nothing to prove the UID with
    // Searches anew at each use: the wait below releases m_, and logins_ may grow or shrink
    // meanwhile, which would invalidate a kept iterator.
    auto find = [&] {
        return std::find_if(logins_.begin(), logins_.end(),
                            [&](const Login &l) { return l.uid == u; });
    };
    if (find() == logins_.end()) {
        Login l;
        l.uid = u;
        l.nextSend = Clock::now();
        if (!crypto::newKeyPair(&l.privateKey, &l.publicKey))
            return VEXO_ER_FAIL_CREATE_SOCKET;
        logins_.push_back(l);
    }
    find()->deviceKey = deviceKey;
    // Opened by the first login and kept for later ones. Failing to get the port costs only LAN
    // search; the login itself goes on.
    if (lanFd_ < 0) {
        // Shared with other device processes on this host: each answers a
        // broadcast search for its own UIDs.
        const int lan = net::openUdp(INADDR_ANY, cfg_.lanPort, true);
        if (lan >= 0) {
            const int one = 1;
            setsockopt(lan, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            lanFd_ = lan;
        } else {
            debugLog("LAN search port %u not available", cfg_.lanPort);
        }
    }
    net::wake(wakeFd_);
    // If de-init runs during the wait, epoch_ changes and this call can tell that the tables it
    // returns to are no longer those it started with. activeCalls_ lets de-init wait until this
    // call has left.
    const uint32_t epoch = epoch_;
    ++activeCalls_;
    const bool ok = cv_.wait_for(lock, kLoginWait, [&] {
        auto it = find();
        return epoch_ != epoch || it == logins_.end() || it->state == VEXO_LOGIN_READY;
    });
    int r = VEXO_ER_NoERROR;
    // Tested before logins_ is touched, because after a de-init an entry found there would not be
    // this call's.
    if (epoch_ != epoch)
        r = VEXO_ER_NOT_INITIALIZED;
    else if (!ok || find() == logins_.end()) {
        r = VEXO_ER_NO_SERVER;
        // A login that ran out of time is removed, so the UID does not stay half registered after
        // the caller was told it failed.
        auto it = find();
        if (it != logins_.end() && it->state != VEXO_LOGIN_READY)
            logins_.erase(it);
    }
    --activeCalls_;
    // Wakes every waiter on the shared condition variable, including a de-init waiting for
    // activeCalls_ to fall; the others check their own condition again.
    cv_.notify_all();
    debugLog("login %s: %d", uid, r);
    return r;
}

// Also drops clients of this UID still waiting for an accept. Sessions already accepted are left
// open.
int Core::deviceLogout(const char *uid) {
    if (!uid)
        return VEXO_ER_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_);
    if (!initialized_)
        return VEXO_ER_NOT_INITIALIZED;
    auto it =
        std::find_if(logins_.begin(), logins_.end(), [&](const Login &l) { return l.uid == uid; });
    if (it == logins_.end())
        return VEXO_ER_NOT_LOGGED_IN;
    uint8_t buf[64];
    wire::Writer w(buf, sizeof buf);
    w.header(wire::kUnregister);
    w.text(it->uid, wire::kUidSize);
    sendServer(buf, w.size());
    logins_.erase(it);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const Pending &p) { return p.uid == uid; }),
                   pending_.end());
    return VEXO_ER_NoERROR;
}

// A null uid sums over all UIDs. LoginState is then the highest state value among the logins, so
// it does not show that another login lags behind.
int Core::deviceStatus(const char *uid, st_VexoDeviceStatus *out) {
    if (!out)
        return VEXO_ER_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_);
    if (!initialized_)
        return VEXO_ER_NOT_INITIALIZED;
    *out = st_VexoDeviceStatus{};
    out->MaxSessions = static_cast<int>(maxSessions_);
    const std::string u = uid ? uid : "";
    for (const Login &l : logins_) {
        if (!uid || l.uid == u)
            out->LoginState = std::max(out->LoginState, l.state);
    }
    for (const Session &s : sessions_)
        out->SessionsInUse += (s.state != SState::Free && s.device && (!uid || s.uid == u)) ? 1 : 0;
    for (const Pending &p : pending_)
        out->ConnectionsWaiting += (!uid || p.uid == u) ? 1 : 0;
    return VEXO_ER_NoERROR;
}

// A negative timeoutMs waits without limit, 0 looks once and a positive value waits that long. m_
// is held except while waiting, so taking a client off pending_ and setting up its session is one
// step to other threads.
int Core::accept(const char *uid, int *sid, int timeoutMs, char *uidOut) {
    if (!sid)
        return VEXO_ER_INVALID_ARG;
    *sid = -1;
    // A wait from a callback would hold up the network thread that fills it.
    if (timeoutMs != 0 && onNetworkThread())
        return VEXO_ER_INVALID_ARG;
    const std::string u = uid ? uid : "";
    std::unique_lock<std::mutex> lock(m_);
    if (!initialized_)
        return VEXO_ER_NOT_INITIALIZED;
    if (logins_.empty() || (uid && std::none_of(logins_.begin(), logins_.end(),
                                                [&](const Login &l) { return l.uid == u; })))
        return VEXO_ER_NOT_LOGGED_IN;
    const uint32_t epoch = epoch_;
    const TimePoint deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    ++activeCalls_;
    int r = VEXO_ER_TIMEOUT;
    for (;;) {
        if (epoch_ != epoch) {
            r = VEXO_ER_NOT_INITIALIZED;
            break;
        }
        // Comes before the search, so when the limit is reached the client stays in pending_ for a
        // later accept. With a limit of 4 and 4 device sessions in use, the call returns at once
        // even if a hello is waiting.
        if (deviceSessionsInUse() >= static_cast<int>(maxSessions_)) {
            r = VEXO_ER_EXCEED_MAX_SESSION;
            break;
        }
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending &p) { return !uid || p.uid == u; });
        if (it != pending_.end()) {
            const int id = allocSessionId();
            if (id < 0) {
                r = VEXO_ER_EXCEED_MAX_SESSION;
                break;
            }
            // Copied because the erase destroys the entry.
            const Pending p = *it;
            pending_.erase(it);
            // Looked up by the hello's own UID, since a null uid accepts clients of any login and
            // each login has its own key pair.
            auto login = std::find_if(logins_.begin(), logins_.end(),
                                      [&](const Login &l) { return l.uid == p.uid; });
            crypto::Key shared;
            crypto::SessionKeys keys;
            if (login == logins_.end() ||
                !crypto::sharedSecret(login->privateKey, p.clientPublic, &shared) ||
                !crypto::sessionKeys(shared, p.clientPublic, login->publicKey, p.clientConn, p.uid,
                                     &keys)) {
                // A hello with a key nothing can be agreed with: no session.
                releaseSession(id, sessions_[id]);
                // The unusable hello has already left pending_, so the loop moves on to the next
                // one and cannot spin on it.
                continue;
            }
            Session &s = sessions_[id];
            s.keys = keys;
            s.device = true;
            s.uid = p.uid;
            s.localConn = newConnId();
            byConn_[s.localConn] = id;
            s.remoteConn = p.clientConn;
            // Direct wins when hellos came both ways; the relay carries the session only if none
            // arrived directly.
            s.path.relay = !p.direct;
            s.path.direct = p.clientAddr;
            s.path.relayId = p.relayId;
            s.peerAddr = p.clientAddr;
            s.peerLib = p.peerLib;
            s.peerProto = p.peerProto;
            s.peerNat = p.nat;
            s.mode = modeFor(s.path);
            // A default TimePoint is the clock's epoch, which would make the new session look long
            // idle.
            s.lastRx = s.lastTx = Clock::now();
            s.state = SState::Connected;
            // Must follow the assignments above: the answer is built from the session's ids, path
            // and keys. If it gets lost, handleHello repeats it when the client's hello comes
            // again.
            sendAck(s);
            *sid = id;
            // uidOut needs room for VEXO_UID_LEN characters and the terminating zero.
            if (uidOut)
                snprintf(uidOut, VEXO_UID_LEN + 1, "%s", p.uid.c_str());
            debugLog("accepted sid %d for %s, mode %d", id, p.uid.c_str(), s.mode);
            r = VEXO_ER_NoERROR;
            break;
        }
        // Checked after the search, so a timeout of 0 still picks up a client that is already
        // waiting.
        if (timeoutMs >= 0 && Clock::now() >= deadline)
            break;
        // A wakeup may be meant for another waiter or be spurious, so the loop starts over with
        // every check.
        if (timeoutMs < 0)
            cv_.wait(lock);
        else
            cv_.wait_until(lock, deadline);
    }
    --activeCalls_;
    cv_.notify_all();
    return r;
}

void Core::sendAck(const Session &s) {
    uint8_t buf[96];
    wire::Writer w(buf, sizeof buf);
    w.header(wire::kHelloAck);
    w.u32(s.remoteConn);
    w.u32(s.localConn);
    w.text(s.uid, wire::kUidSize);
    w.u32(cfg_.libraryVersion);
    w.u32(cfg_.protocolVersion);
    w.u8(static_cast<uint8_t>(cfg_.natType));
    w.u8(s.path.relay ? 1 : 0);
    // Shows the client that we hold the private key the server vouched for:
    // only that key agrees on these session keys. Sequence 0 is kept for it.
    uint8_t tag[crypto::kTagSize];
    // Seals no plaintext: everything written so far is the associated data, and only the tag is
    // produced. It must be the last field, since later bytes would not be covered.
    if (!crypto::seal(s.keys.deviceToClient, 0, buf, w.size(), nullptr, 0, tag))
        return;
    w.bytes(tag, sizeof tag);
    sendPath(s.path, false, buf, w.size());
}

// Under m_, on the network thread.
void Core::handleHello(wire::Reader &r, const wire::Addr &from, bool viaRelay, uint32_t relayId) {
    const uint32_t clientConn = r.u32();
    const std::string uid = r.text(wire::kUidSize);
    const uint32_t lib = r.u32();
    const uint32_t proto = r.u32();
    const uint8_t nat = r.u8();
    crypto::Key clientPublic;
    r.bytes(clientPublic.data(), clientPublic.size());
    // One check covers all the reads above, so a truncated hello is dropped before any field is
    // used.
    if (!r.ok() || clientConn == 0)
        return;
    // The refusal returns by the way the hello came, whether relay or direct.
    Path back;
    back.relay = viaRelay;
    back.direct = from;
    back.relayId = relayId;
    const bool known =
        std::any_of(logins_.begin(), logins_.end(), [&](const Login &l) { return l.uid == uid; });
    if (!known) {
        // A stale registration or a wrong UID: refuse, so the client never
        // lands on another camera.
        uint8_t buf[32];
        wire::Writer w(buf, sizeof buf);
        w.header(wire::kHelloReject);
        w.u32(clientConn);
        w.u32(static_cast<uint32_t>(VEXO_ER_UID_MISMATCH));
        sendPath(back, false, buf, w.size());
        return;
    }
    // A copy for a failed session gets no answer but still stops here; otherwise it would be
    // queued and accepted a second time.
    for (Session &s : sessions_) {
        if (s.device && s.remoteConn == clientConn && s.uid == uid &&
            (s.state == SState::Connected || s.state == SState::Failed)) {
            if (s.state == SState::Connected)
                sendAck(s); // our answer was lost
            return;
        }
    }
    if (closedConns_.count(clientConn))
        return; // a late copy of the hello of a session already closed
    const TimePoint now = Clock::now();
    // Another copy refreshes the entry and adds its path: one hello by relay and a later one
    // direct leave both flags set, and accept then chooses direct.
    for (Pending &p : pending_) {
        if (p.clientConn == clientConn && p.uid == uid) {
            p.lastSeen = now;
            p.seenOn(viaRelay, relayId, from);
            return;
        }
    }
    // Dropped without a refusal, so a later copy can still be queued once there is room.
    if (pending_.size() >= kMaxPending)
        return;
    Pending p;
    p.uid = uid;
    p.clientConn = clientConn;
    // Set before seenOn, which overwrites it with the real source address if the hello came
    // directly. For a relayed hello the announced address stays.
    if (auto a = announced_.find(clientConn); a != announced_.end())
        p.clientAddr = a->second.first;
    p.seenOn(viaRelay, relayId, from);
    p.peerLib = lib;
    p.peerProto = proto;
    p.nat = nat;
    p.clientPublic = clientPublic;
    p.lastSeen = now;
    pending_.push_back(p);
    // Wakes all waiters because each accept may want a different UID; waking just one could pick a
    // call that cannot take this client.
    cv_.notify_all();
}

} // namespace vexolink

// What the network thread does with each datagram, and its timers:
// connect steps, heartbeats, silence, registration keep-alives.
#include "core.h"

#include "faults.h"
#include "net.h"

#include <algorithm>

namespace vexolink {
namespace {

constexpr auto kInfoRetry = std::chrono::milliseconds(200);
constexpr auto kNotFoundRetry = std::chrono::milliseconds(150);
// With kDirectFirst at 300 ms, this gives about six direct hellos before the relay is tried as
// well.
constexpr auto kHelloRetry = std::chrono::milliseconds(50);
// How long the client tries the direct path alone before the relay joins in.
constexpr auto kDirectFirst = std::chrono::milliseconds(300);
constexpr auto kHeartbeat = std::chrono::milliseconds(500);
constexpr auto kRegisterEvery = std::chrono::milliseconds(1000);
// Five keep-alive intervals without an answer, so a single lost packet does not mark a login as
// lost.
constexpr auto kRegisterLost = std::chrono::milliseconds(5000);
constexpr auto kPendingLife = std::chrono::milliseconds(3000);

// Test hook: heartbeats held back so the peer sees silence.
bool heartbeatsOff(const Settings &cfg, const Session &s) {
    // The per-uid switch works on the device side alone; heartbeatsOffAll covers both sides.
    return cfg.heartbeatsOffAll || (s.device && cfg.heartbeatsOffUids.count(s.uid));
}

bool isSessionType(uint8_t t) {
    return t == wire::kData || t == wire::kHeartbeat || t == wire::kClose || t == wire::kErrorCode;
}

} // namespace

// Runs without m_ held. Relay wrappers are opened by one recursive call, session packets go to
// handleSessionPacket(), which locks m_ itself, and the remaining types are handled under the lock
// taken here.
void Core::handleDatagram(const uint8_t *buf, size_t len, const wire::Addr &from, bool viaRelay,
                          uint32_t relayId) {
    const uint8_t type = wire::typeOf(buf, len);
    if (!type)
        return;
    wire::Reader r(buf + wire::kHeaderSize, len - wire::kHeaderSize);
    const bool fromServer = server_ && from == unpackAddr(server_);
    if (type == wire::kRelay) {
        // Only the server may relay, and a wrapper inside a wrapper is refused, so the recursion
        // is at most one level deep.
        if (!fromServer || viaRelay)
            return;
        const uint32_t id = r.u32();
        r.u8(); // direction, set by the sender
        size_t n;
        const uint8_t *inner = r.rest(&n);
        if (r.ok())
            handleDatagram(inner, n, from, true, id);
        return;
    }
    if (!viaRelay && !fromServer && blockDirect_)
        return;
    // This has to come before the lock below: handleSessionPacket() takes m_ too, and a std::mutex
    // must not be locked twice by one thread.
    if (isSessionType(type)) {
        handleSessionPacket(type, r, buf, len, from, viaRelay, relayId, false);
        return;
    }
    std::lock_guard<std::mutex> lock(m_);
    if (!initialized_)
        return;
    switch (type) {
    case wire::kRegisterAck:
    case wire::kChallenge:
    case wire::kConnectInfo:
    case wire::kNotFound:
    case wire::kIncoming:
        // The contents of a relay wrapper are passed on with the server's address as from, so
        // fromServer is true for them as well. The viaRelay test is what keeps a peer's relayed
        // bytes from counting as the server's own message.
        if (fromServer && !viaRelay)
            handleServerMessage(type, r);
        break;
    case wire::kHello:
        handleHello(r, from, viaRelay, relayId);
        break;
    case wire::kHelloAck:
    case wire::kHelloReject:
        handleHelloAnswer(type, r, buf, from, viaRelay, relayId);
        break;
    default:
        break; // punches and anything unknown
    }
}

// Under m_.
void Core::handleServerMessage(uint8_t type, wire::Reader &r) {
    const TimePoint now = Clock::now();
    if (type == wire::kRegisterAck) {
        const std::string uid = r.text(wire::kUidSize);
        // Several logins may share a uid, so the loop does not stop at the first match. An ack
        // also brings a login that runTimers() marked lost back to ready.
        for (Login &l : logins_) {
            if (r.ok() && l.uid == uid) {
                l.state = VEXO_LOGIN_READY;
                l.lastAck = now;
                cv_.notify_all();
            }
        }
        return;
    }
    if (type == wire::kChallenge) {
        const std::string uid = r.text(wire::kUidSize);
        uint8_t nonce[crypto::kNonceSize];
        r.bytes(nonce, sizeof nonce);
        for (const Login &l : logins_) {
            if (r.ok() && l.uid == uid)
                sendProof(l, nonce);
        }
        return;
    }
    if (type == wire::kIncoming) {
        r.text(wire::kUidSize);
        const uint32_t clientConn = r.u32();
        r.u32();
        const wire::Addr client = r.addr();
        if (!r.ok())
            return;
        // When the table is full the client is not recorded, but the punch below still goes out.
        // runTimers() frees entries after kPendingLife.
        if (announced_.size() < 1024)
            announced_[clientConn] = {client, now};
        if (cfg_.blockDirect)
            return;
        // Open our side of a NAT towards the client before its hello comes.
        uint8_t buf[16];
        wire::Writer w(buf, sizeof buf);
        w.header(wire::kPunch);
        w.u32(clientConn);
        transmit(client, buf, w.size());
        return;
    }
    // What remains is kConnectInfo or kNotFound, and both begin with our connection number.
    const uint32_t conn = r.u32();
    auto it = byConn_.find(conn);
    if (!r.ok() || it == byConn_.end())
        return;
    Session &s = sessions_[it->second];
    // Phase 0 is still waiting for the server. A late or repeated answer in phase 1 must not swap
    // the device's key or restart phaseStart, which times the relay's entry.
    if (s.state != SState::Connecting || s.phase != 0)
        return;
    // Read by runConnect() at the deadline to tell a silent device from a silent server.
    s.heardServer = true;
    if (type == wire::kNotFound) {
        // The first "not found" only schedules another request 150 ms from now; the second ends
        // the connect.
        if (++s.notFound >= 2)
            failConnect(s, VEXO_ER_DEVICE_OFFLINE);
        else
            s.nextSend = now + kNotFoundRetry;
        return;
    }
    // These fields are written before the reader is checked. A truncated message returns with
    // phase still 0, so a later complete one overwrites them.
    s.path.relayId = r.u32();
    s.path.direct = r.addr();
    r.bytes(s.devicePublic.data(), s.devicePublic.size());
    if (!r.ok())
        return;
    s.peerAddr = s.path.direct;
    s.phase = 1;
    s.phaseStart = now;
    // Makes the next runConnect() send a hello at once instead of waiting out the request's retry
    // time.
    s.nextSend = now;
}

// Under m_.
void Core::handleHelloAnswer(uint8_t type, wire::Reader &r, const uint8_t *whole,
                             const wire::Addr &from, bool viaRelay, uint32_t relayId) {
    const uint32_t clientConn = r.u32();
    auto it = byConn_.find(clientConn);
    if (!r.ok())
        return;
    if (type == wire::kHelloReject) {
        // The code travels as unsigned and is cast back. Zero or a positive value does not count
        // as an error code and is replaced below, so the connect does not fail with a result that
        // looks like success.
        const int code = static_cast<int>(r.u32());
        if (it != byConn_.end() && r.ok()) {
            Session &s = sessions_[it->second];
            if (s.state == SState::Connecting && !s.device)
                failConnect(s, code < 0 ? code : VEXO_ER_UID_MISMATCH);
        }
        return;
    }
    const uint32_t deviceConn = r.u32();
    const std::string uid = r.text(wire::kUidSize);
    const uint32_t lib = r.u32();
    const uint32_t proto = r.u32();
    const uint8_t nat = r.u8();
    const uint8_t relayPath = r.u8();
    // The tag covers the header and every field read so far, so this must be taken before the tag
    // itself is read. New signed fields belong above this line.
    const size_t signedLen = wire::kHeaderSize + r.pos();
    uint8_t tag[crypto::kTagSize];
    r.bytes(tag, sizeof tag);
    if (!r.ok())
        return;
    Session *s = it != byConn_.end() ? &sessions_[it->second] : nullptr;
    if (s && s->state == SState::Connected && s->remoteConn == deviceConn)
        return; // a repeated answer
    if (!s || s->state != SState::Connecting || s->device) {
        // The connect was given up: tell the device, so its session ends now.
        Path back;
        // The path is built from the answer itself, because there may be no session left to take
        // one from.
        back.relay = viaRelay;
        back.direct = from;
        back.relayId = relayId;
        uint8_t buf[32];
        wire::Writer w(buf, sizeof buf);
        w.header(wire::kClose);
        w.u32(deviceConn);
        w.u32(clientConn);
        sendPath(back, true, buf, w.size());
        return;
    }
    if (uid != s->uid) {
        failConnect(*s, VEXO_ER_UID_MISMATCH);
        return;
    }
    // Only the holder of the key the server vouched for can make this tag;
    // an answer from anyone else is ignored, and the connect goes on.
    crypto::Key shared;
    crypto::SessionKeys keys;
    uint8_t none[1];
    // Our private key and the device key from the server give the shared secret, and the session
    // keys are tied to both public keys, the connection number and the uid. Opening an empty
    // message then checks just the tag, so nothing useful lands in none. It uses sequence number
    // 0, which is why data packets numbered 0 are refused in handleSessionPacket().
    if (!crypto::sharedSecret(s->ownPrivate, s->devicePublic, &shared) ||
        !crypto::sessionKeys(shared, s->ownPublic, s->devicePublic, clientConn, s->uid, &keys) ||
        !crypto::open(keys.deviceToClient, 0, whole, signedLen, tag, sizeof tag, none)) {
        debugLog("answer for %s without the device's key ignored", s->uid.c_str());
        return;
    }
    // The session is changed only from here on, after the tag has been verified, so an ignored
    // answer leaves the connect as it was.
    s->keys = keys;
    s->remoteConn = deviceConn;
    // The device's signed flag chooses the path, not the way this answer travelled. For a direct
    // path, the address seen here replaces the one the server reported, as a NAT may use another
    // mapping towards us.
    s->path.relay = relayPath != 0;
    if (!s->path.relay)
        s->path.direct = from;
    s->peerLib = lib;
    s->peerProto = proto;
    s->peerNat = nat;
    s->mode = modeFor(s->path);
    // Without a fresh lastRx, the silence check in runTimers() could end the new session on its
    // next pass.
    s->lastRx = s->lastTx = Clock::now();
    s->state = SState::Connected;
    s->result = 0;
    debugLog("connected to %s, mode %d", s->uid.c_str(), s->mode);
    cv_.notify_all();
}

// The caller must not hold m_. faultsDone marks a packet that has already had its verdict, so it
// is neither counted nor judged a second time.
void Core::handleSessionPacket(uint8_t type, wire::Reader &r, const uint8_t *whole, size_t wholeLen,
                               const wire::Addr &from, bool viaRelay, uint32_t relayId,
                               bool faultsDone) {
    (void)relayId;
    if (type == wire::kData && !faultsDone) {
        ++counters().rxPackets;
        Faults &f = Faults::instance();
        if (f.active(1)) {
            const FaultDecision d = f.decide(1, wholeLen);
            if (d.drop) {
                ++counters().rxDropped;
                return;
            }
            const int copies = d.duplicate ? 2 : 1;
            if (d.duplicate)
                ++counters().rxDuplicated;
            if (d.delay.count() > 0) {
                Delayed item;
                item.due = Clock::now() + d.delay;
                item.rx = true;
                item.to = from;
                item.viaRelay = viaRelay;
                // The bytes are copied because the item outlives this call, while whole is only
                // borrowed from the caller.
                item.bytes.assign(whole, whole + wholeLen);
                std::lock_guard<std::mutex> lock(delayM_);
                for (int i = 0; i < copies; ++i) {
                    delayed_.push_back(item);
                    // std::greater turns this into a min-heap, with the earliest due item at the
                    // front.
                    std::push_heap(delayed_.begin(), delayed_.end(), std::greater<Delayed>());
                }
                return;
            }
            if (d.duplicate) {
                // The copy gets its own reader, since reading moves the position and r is still
                // needed for the original below. The nested call finishes before m_ is locked
                // here.
                wire::Reader again(whole + wire::kHeaderSize, wholeLen - wire::kHeaderSize);
                handleSessionPacket(type, again, whole, wholeLen, from, viaRelay, relayId, true);
            }
        }
    }
    const uint32_t dst = r.u32();
    const uint32_t src = r.u32();
    if (!r.ok())
        return;
    std::lock_guard<std::mutex> lock(m_);
    if (!initialized_)
        return;
    auto it = byConn_.find(dst);
    if (it == byConn_.end()) {
        // A peer still sending to a session we no longer have: tell it once
        // per packet, so it sees -22 rather than waiting for silence.
        if (type != wire::kClose && !viaRelay) {
            // A close is not answered with a close, or two ends without a session could keep
            // replying to each other. The numbers are swapped, because the receiver looks for its
            // own first.
            uint8_t buf[32];
            wire::Writer w(buf, sizeof buf);
            w.header(wire::kClose);
            w.u32(src);
            w.u32(dst);
            transmit(from, buf, w.size());
        }
        return;
    }
    const int sid = it->second;
    Session &s = sessions_[sid];
    // Both numbers must match, so a packet from an earlier peer of this connection is dropped
    // without touching lastRx.
    if (s.remoteConn != src || s.closing)
        return;
    if (s.state != SState::Connected)
        return;
    s.lastRx = Clock::now();
    switch (type) {
    case wire::kData: {
        const uint64_t seq = r.u64();
        size_t n;
        const uint8_t *sealed = r.rest(&n);
        RecvBatch *rb = batch();
        if (!rb)
            return; // only batches deliver
        // Opened straight into the batch, which the callbacks read it from.
        uint8_t *plain = rb->room(wire::kMaxDatagram);
        // Each direction has its own key, and the receiver picks the one its peer seals with.
        const crypto::Key &key = s.device ? s.keys.clientToDevice : s.keys.deviceToClient;
        // More than a tag's length guarantees that plain[0] exists, and the upper limit matches
        // the room reserved above. The 16 bytes after the header are the two connection numbers
        // and the sequence number (4 + 4 + 8), which are authenticated but not encrypted.
        if (!r.ok() || n <= crypto::kTagSize || n > wire::kMaxDatagram || seq == 0 ||
            !crypto::open(key, seq, whole, wire::kHeaderSize + 16, sealed, n, plain)) {
            ++counters().unopened;
            return;
        }
        const uint8_t channel = plain[0];
        // The first opened byte is the channel, so a sealed length of tag + 101 leaves 100 bytes
        // of payload.
        const size_t size = n - crypto::kTagSize - 1;
        if (size == 0 || s.off.test(channel))
            return;
        rb->addPacket(sid, s.gen, channel, plain + 1, size);
        break;
    }
    case wire::kClose:
        failSession(sid, s, VEXO_ER_SESSION_CLOSE_BY_REMOTE);
        break;
    case wire::kErrorCode: {
        // The report is only logged; the session stays up.
        const int code = static_cast<int>(r.u32());
        const std::string name = r.text(32);
        debugLog("peer of session %d reports %d from %s", sid, code, name.c_str());
        break;
    }
    default:
        break; // heartbeat: lastRx is all it does
    }
}

// Called by runTimers() under m_. Phase 0 asks the server for the device until
// handleServerMessage() moves the session to phase 1, which sends hellos until handleHelloAnswer()
// connects it or the deadline passes.
void Core::runConnect(int sid, Session &s, TimePoint now) {
    (void)sid;
    if (now >= s.deadline) {
        failConnect(s, s.heardServer ? VEXO_ER_TIMEOUT : VEXO_ER_NO_SERVER);
        return;
    }
    if (now < s.nextSend)
        return;
    uint8_t buf[96];
    wire::Writer w(buf, sizeof buf);
    if (s.phase == 0) {
        w.header(wire::kConnectReq);
        w.text(s.uid, wire::kUidSize);
        w.u32(s.localConn);
        sendServer(buf, w.size());
        s.nextSend = now + kInfoRetry;
        return;
    }
    w.header(wire::kHello);
    w.u32(s.localConn);
    w.text(s.uid, wire::kUidSize);
    w.u32(cfg_.libraryVersion);
    w.u32(cfg_.protocolVersion);
    w.u8(static_cast<uint8_t>(cfg_.natType));
    w.bytes(s.ownPublic.data(), s.ownPublic.size());
    if (!cfg_.blockDirect)
        transmit(s.path.direct, buf, w.size());
    // If phase 1 began at 1000 ms, hellos go direct only until 1300 ms and then both ways. With
    // direct traffic blocked, the relay is used from the first one.
    if (cfg_.blockDirect || now - s.phaseStart >= kDirectFirst) {
        // A copy, so that the session's own path stays undecided until the device's answer settles
        // it.
        Path relay = s.path;
        relay.relay = true;
        sendPath(relay, true, buf, w.size());
    }
    s.nextSend = now + kHelloRetry;
}

void Core::runTimers(TimePoint now) {
    // Test hooks change the settings at any time; a tenth of a second late is soon enough.
    static thread_local TimePoint lastRead;
    const bool reread = now - lastRead >= std::chrono::milliseconds(100);
    std::lock_guard<std::mutex> lock(m_);
    if (reread) {
        lastRead = now;
        // Read under m_, as refreshSettings() does: a copy taken before it
        // would overwrite a hook's change applied in between.
        cfg_ = settings();
        // If the new settings hold no valid server, the previous address stays in use.
        if (cfg_.serverValid)
            server_ = packAddr(cfg_.server);
        blockDirect_ = cfg_.blockDirect;
    }
    if (!initialized_) {
        anyConnecting_ = false;
        return;
    }
    // The floor keeps a tiny or zero setting from ending sessions at once: 20 becomes 100 ms.
    const auto silence = std::chrono::milliseconds(std::max(100, cfg_.peerTimeoutMs));
    anyConnecting_ = false;
    for (int sid = 0; sid < VEXO_MAX_SESSIONS; ++sid) {
        Session &s = sessions_[sid];
        if (s.state == SState::Connecting) {
            runConnect(sid, s, now);
            // The state is read again after runConnect(), which may just have failed the session.
            anyConnecting_ = anyConnecting_ || s.state == SState::Connecting;
        } else if (s.state == SState::Connected && !s.closing) {
            if (now - s.lastRx > silence) {
                failSession(sid, s, VEXO_ER_REMOTE_TIMEOUT_DISCONNECT);
                continue;
            }
            // Heartbeats fill gaps in sending only: a session whose lastTx is under 500 ms old
            // needs none.
            if (now - s.lastTx >= kHeartbeat && !heartbeatsOff(cfg_, s)) {
                sendSimple(s, wire::kHeartbeat);
                s.lastTx = now;
            }
        }
    }
    pending_.erase(
        std::remove_if(pending_.begin(), pending_.end(),
                       [&](const Pending &p) { return now - p.lastSeen > kPendingLife; }),
        pending_.end());
    // erase() returns the next iterator, so the loop header must not advance it as well.
    for (auto it = announced_.begin(); it != announced_.end();)
        it = now - it->second.second > kPendingLife ? announced_.erase(it) : std::next(it);
    for (auto it = closedConns_.begin(); it != closedConns_.end();)
        it = now - it->second > kPendingLife ? closedConns_.erase(it) : std::next(it);
    for (Login &l : logins_) {
        // A lost login stays in the list and keeps registering below, so the server's next ack can
        // restore it.
        if (l.state == VEXO_LOGIN_READY && now - l.lastAck > kRegisterLost)
            l.state = VEXO_LOGIN_LOST;
        if (now >= l.nextSend) {
            sendRegister(l.uid);
            // Quick retries until the first answer, then keep-alives.
            l.nextSend = now + (l.state == VEXO_LOGIN_IN_PROGRESS ? std::chrono::milliseconds(200)
                                                                  : kRegisterEvery);
        }
    }
}

} // namespace vexolink

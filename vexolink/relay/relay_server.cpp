/*
 * Runs the server on one thread over one UDP socket: loop() reads datagrams in batches and
 * handle() acts on each by its type. A device registers by answering a challenge, and its address
 * is then kept by UID while it keeps registering. A connect request looks that address up, makes
 * or reuses a pair, and tells each end about the other; relayed packets then name the pair by its
 * id and go on to the other end. State holds the tables under one mutex, shared with stats() and
 * injectDatagram().
 */
#include "relay_server.h"

#include "crypto.h"
#include "net.h"
#include "wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace vexolink {

using Clock = std::chrono::steady_clock;

struct RelayServer::State {
    struct Device {
        wire::Addr addr;
        crypto::Key publicKey{}; // vouched for by the proof of the registration
        Clock::time_point lastSeen;
    };
    // One client connection to a device. Both addresses are copies: a device that registers from a
    // new address is reached through the pair only after the client repeats its request.
    struct Pair {
        wire::Addr client;
        wire::Addr device;
        std::string uid;
        uint32_t clientConn = 0;
        Clock::time_point lastSeen;
    };
    std::mutex m; // stats are read from other threads
    std::unordered_map<std::string, Device> devices;
    std::unordered_map<uint32_t, Pair> pairs;
    // (client address, client conn) -> relay id, so connect retries reuse one pair.
    std::map<std::pair<uint64_t, uint32_t>, uint32_t> byClient;
    // Pair ids per client host: a host's sockets share one limit, so opening
    // more ports buys a flooder nothing.
    std::unordered_map<uint32_t, std::vector<uint32_t>> pairsOf;
    // Drops the least recently used pair of a host.
    void evictOldestOf(uint32_t host);
    void erasePair(std::unordered_map<uint32_t, Pair>::iterator it);
    RelayStats stats;
    std::mt19937 rng{std::random_device{}()};
    // Challenges are made from this key, the UID, the asking address and a
    // ten-second window, so an unproven registration leaves no state behind.
    crypto::Key nonceKey{};
    void challengeFor(const std::string &uid, const wire::Addr &from, int64_t window,
                      uint8_t *nonce) const;
};

namespace {

uint64_t key(const wire::Addr &a) {
    return (static_cast<uint64_t>(a.ipBe) << 16) | a.port;
}

int64_t challengeWindow(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() / 10;
}

} // namespace

// Gives the same nonce again for the same UID, address and window, so a proof is checked by
// computing the challenge a second time. The nonce is an HMAC cut to kNonceSize bytes.
void RelayServer::State::challengeFor(const std::string &uid, const wire::Addr &from,
                                      int64_t window, uint8_t *nonce) const {
    uint8_t msg[64];
    wire::Writer w(msg, sizeof msg);
    w.text(uid, wire::kUidSize);
    w.addr(from);
    w.u64(static_cast<uint64_t>(window));
    uint8_t mac[32];
    crypto::hmacSha256(nonceKey.data(), nonceKey.size(), msg, w.size(), mac);
    memcpy(nonce, mac, crypto::kNonceSize);
}

// Needs the ids in pairsOf to be live: the comparison uses pairs[], which would add an empty pair
// for a stale id. erasePair may remove the host's entry, so mine must not be used after it.
void RelayServer::State::evictOldestOf(uint32_t host) {
    auto &mine = pairsOf[host];
    if (mine.empty())
        return;
    const auto lru = std::min_element(mine.begin(), mine.end(), [&](uint32_t a, uint32_t b) {
        return pairs[a].lastSeen < pairs[b].lastSeen;
    });
    erasePair(pairs.find(*lru));
}

// Removes a pair from all three tables, which must stay in step. The lookups need the client
// address and conn stored in the pair, so pairs.erase comes last. A host's list goes with its last
// id.
void RelayServer::State::erasePair(std::unordered_map<uint32_t, Pair>::iterator it) {
    const uint64_t client = key(it->second.client);
    byClient.erase({client, it->second.clientConn});
    auto ids = pairsOf.find(it->second.client.ipBe);
    if (ids != pairsOf.end()) {
        auto &v = ids->second;
        v.erase(std::remove(v.begin(), v.end(), it->first), v.end());
        if (v.empty())
            pairsOf.erase(ids);
    }
    pairs.erase(it);
}

RelayServer::RelayServer(RelayOptions options) : options_(options), state_(new State) {}

RelayServer::~RelayServer() {
    // The thread uses state_, so it must be joined before the delete.
    stop();
    delete state_;
}

// Returns 0, or -1 when already running, when the secret is under 16 bytes, or when the random
// key, the address or the socket fails. The nonce key is drawn anew on each start, so a challenge
// from an earlier run no longer matches.
int RelayServer::start(const std::string &hostPort) {
    if (running_ || options_.serviceSecret.size() < 16 ||
        !crypto::randomBytes(state_->nonceKey.data(), state_->nonceKey.size()))
        return -1;
    wire::Addr a;
    if (!net::parseHostPort(hostPort, &a))
        return -1;
    fd_ = net::openUdp(a.ipBe, a.port, false);
    if (fd_ < 0)
        return -1;
    wakeFd_ = net::openWakeFd();
    port_ = net::localPort(fd_);
    host_ = net::ipText(a);
    // Set before the thread starts, since loop() ends as soon as it sees false.
    running_ = true;
    thread_ = std::thread(&RelayServer::loop, this);
    return 0;
}

void RelayServer::stop() {
    // The exchange lets one caller through, so a repeated stop() does nothing. The wake cuts the
    // poll short, and the join comes before the closes so the loop never uses a closed descriptor.
    if (!running_.exchange(false))
        return;
    net::wake(wakeFd_);
    thread_.join();
    ::close(fd_);
    ::close(wakeFd_);
    fd_ = wakeFd_ = -1;
}

std::string RelayServer::address() const {
    return host_ + ":" + std::to_string(port_);
}

RelayStats RelayServer::stats() {
    std::lock_guard<std::mutex> lock(state_->m);
    RelayStats s = state_->stats;
    s.devicesOnline = static_cast<int>(state_->devices.size());
    return s;
}

void RelayServer::injectDatagram(uint8_t *buf, size_t len, uint32_t ipBe, uint16_t port) {
    std::lock_guard<std::mutex> lock(state_->m);
    wire::Addr from;
    from.ipBe = ipBe;
    from.port = port;
    handle(buf, len, from, Clock::now());
}

// Under the state's lock, on the server's thread (or a fuzzer's).
void RelayServer::handle(uint8_t *buf, size_t len, const wire::Addr &from,
                         std::chrono::steady_clock::time_point now) {
    State &st = *state_;
    if (len < wire::kHeaderSize)
        return;
    const uint8_t type = wire::typeOf(buf, len);
    wire::Reader r(buf + wire::kHeaderSize, len - wire::kHeaderSize);
    uint8_t out[wire::kMaxDatagram + 64];
    wire::Writer w(out, sizeof out);
    switch (type) {
    case wire::kRegister: {
        const std::string uid = r.text(wire::kUidSize);
        if (!r.ok() || !wire::validUid(uid))
            break;
        // A known UID asking from another address gets a challenge, and its entry stays as it is
        // until a proof arrives.
        auto known = st.devices.find(uid);
        if (known != st.devices.end() && known->second.addr == from) {
            // A keep-alive from the address that proved the UID.
            known->second.lastSeen = now;
            ++st.stats.registrations;
            w.header(wire::kRegisterAck);
            w.text(uid, wire::kUidSize);
            w.addr(from);
            net::sendTo(fd_, from, out, w.size());
            break;
        }
        // Anyone else must prove the UID is theirs first.
        ++st.stats.challenges;
        w.header(wire::kChallenge);
        w.text(uid, wire::kUidSize);
        uint8_t nonce[crypto::kNonceSize];
        st.challengeFor(uid, from, challengeWindow(now), nonce);
        w.bytes(nonce, sizeof nonce);
        net::sendTo(fd_, from, out, w.size());
        break;
    }
    case wire::kRegisterProof: {
        const std::string uid = r.text(wire::kUidSize);
        uint8_t nonce[crypto::kNonceSize];
        crypto::Key publicKey, mac;
        r.bytes(nonce, sizeof nonce);
        r.bytes(publicKey.data(), publicKey.size());
        r.bytes(mac.data(), mac.size());
        if (!r.ok() || !wire::validUid(uid))
            break;
        // The challenge of this window or of the one before.
        bool fresh = false;
        // A challenge made at 25 s belongs to window 2. A proof at 35 s is in window 3 and matches
        // with back at 1; at 40 s windows 4 and 3 are tried and it is refused. So a challenge
        // lasts more than 10 s and at most 20.
        for (int64_t back = 0; back < 2 && !fresh; ++back) {
            uint8_t expected[crypto::kNonceSize];
            st.challengeFor(uid, from, challengeWindow(now) - back, expected);
            fresh = crypto::equal(expected, nonce, sizeof nonce);
        }
        // The proof covers the public key as well, since that key is handed to clients in
        // kConnectInfo.
        const crypto::Key want = crypto::registrationMac(
            crypto::deviceKey(options_.serviceSecret, uid), uid, nonce, publicKey);
        auto known = st.devices.find(uid);
        // The limit stops only new UIDs; a known one can still move when the table is full.
        const bool full = known == st.devices.end() && st.devices.size() >= options_.maxDevices;
        if (!fresh || !crypto::equal(want.data(), mac.data(), mac.size()) || full) {
            ++st.stats.registrationsRefused;
            if (options_.verbose)
                fprintf(stderr, "vexolink-relay: %s from %s refused (%s)\n", uid.c_str(),
                        net::addrText(from).c_str(), full ? "table full" : "bad proof");
            break;
        }
        auto &d = st.devices[uid];
        if (d.addr != from && options_.verbose)
            fprintf(stderr, "vexolink-relay: %s online at %s\n", uid.c_str(),
                    net::addrText(from).c_str());
        d.addr = from;
        d.publicKey = publicKey;
        d.lastSeen = now;
        ++st.stats.registrations;
        w.header(wire::kRegisterAck);
        w.text(uid, wire::kUidSize);
        w.addr(from);
        net::sendTo(fd_, from, out, w.size());
        break;
    }
    case wire::kUnregister: {
        const std::string uid = r.text(wire::kUidSize);
        auto it = st.devices.find(uid);
        if (r.ok() && it != st.devices.end() && it->second.addr == from)
            st.devices.erase(it);
        break;
    }
    case wire::kConnectReq: {
        const std::string uid = r.text(wire::kUidSize);
        const uint32_t conn = r.u32();
        if (!r.ok())
            break;
        ++st.stats.connectRequests;
        auto dev = st.devices.find(uid);
        if (dev != st.devices.end() &&
            now - dev->second.lastSeen > std::chrono::milliseconds(options_.registrationExpiryMs))
            dev = st.devices.end(); // gone quiet: forgotten at the next sweep
        auto known = st.byClient.find({key(from), conn});
        const bool reuse = known != st.byClient.end() && st.pairs.count(known->second);
        if (dev == st.devices.end()) {
            ++st.stats.notFound;
            w.header(wire::kNotFound);
            w.u32(conn);
            net::sendTo(fd_, from, out, w.size());
            break;
        }
        uint32_t id;
        if (reuse) {
            id = known->second;
        } else {
            // Random ids can collide, so draw until one is free; 0 is never given out.
            do {
                id = st.rng();
            } while (id == 0 || st.pairs.count(id));
            // A host at its limit gives up its least recently used pair,
            // and a full table takes one from the host holding the most: a
            // flood displaces the flooder's own before anyone else's.
            if (st.pairsOf[from.ipBe].size() >= options_.maxPairsPerClient) {
                st.evictOldestOf(from.ipBe);
            } else if (st.pairs.size() >= options_.maxPairs) {
                const auto most = std::max_element(
                    st.pairsOf.begin(), st.pairsOf.end(),
                    [](const auto &a, const auto &b) { return a.second.size() < b.second.size(); });
                if (most != st.pairsOf.end())
                    st.evictOldestOf(most->first);
                ++st.stats.evicted;
            }
            // Looked up again, since evicting this host's only pair erases its list.
            st.pairsOf[from.ipBe].push_back(id);
            st.byClient[{key(from), conn}] = id;
        }
        // Filled in for a reused pair too, which picks up the device's present address.
        State::Pair &p = st.pairs[id];
        p.client = from;
        p.device = dev->second.addr;
        p.uid = uid;
        p.clientConn = conn;
        p.lastSeen = now;
        w.header(wire::kConnectInfo);
        w.u32(conn);
        w.u32(id);
        w.addr(dev->second.addr);
        w.bytes(dev->second.publicKey.data(), dev->second.publicKey.size());
        net::sendTo(fd_, from, out, w.size());
        // The first reply has been sent, so its buffer is written afresh for the device. Both
        // messages carry the same conn and relay id.
        wire::Writer in(out, sizeof out);
        in.header(wire::kIncoming);
        in.text(uid, wire::kUidSize);
        in.u32(conn);
        in.u32(id);
        in.addr(from);
        net::sendTo(fd_, dev->second.addr, out, in.size());
        break;
    }
    case wire::kRelay: {
        const uint32_t id = r.u32();
        const uint8_t fromClient = r.u8();
        auto it = st.pairs.find(id);
        if (!r.ok() || it == st.pairs.end()) {
            ++st.stats.refused;
            break;
        }
        State::Pair &p = it->second;
        // Only the two ends of a pair may use it.
        if ((fromClient && from != p.client) || (!fromClient && from != p.device)) {
            ++st.stats.refused;
            break;
        }
        // Keeps the pair from the idle sweep and makes it the last of its host's to be evicted.
        p.lastSeen = now;
        ++st.stats.relayed;
        // Runs with the state's mutex held, so the tap must not call stats() or injectDatagram(),
        // which lock it again.
        if (options_.relayTap)
            options_.relayTap(buf, len);
        net::sendTo(fd_, fromClient ? p.device : p.client, buf, len);
        break;
    }
    default:
        break;
    }
}

void RelayServer::loop() {
    uint8_t buf[wire::kMaxDatagram + 64];
    auto nextExpiry = Clock::now();
    State &st = *state_;
    while (running_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // The timeout lets the sweep run when no traffic comes; stop() ends the wait through
        // wakeFd_.
        poll(fds, 2, 500);
        if (!running_)
            break;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(st.m);
        // The lock is held for the whole batch; the cap of 512 lets the sweep and callers waiting
        // in stats() get a turn under steady traffic.
        for (int i = 0; i < 512 && (fds[0].revents & POLLIN); ++i) {
            sockaddr_in sa{};
            socklen_t sl = sizeof sa;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&sa), &sl);
            if (n < 0)
                break;
            const size_t len = static_cast<size_t>(n);
            const wire::Addr from = net::fromSockaddr(sa);
            handle(buf, len, from, now);
        }
        // Sweeps at most every 250 ms, but an idle server wakes only every 500 ms, so an entry may
        // outlive its limit by about that much.
        if (now >= nextExpiry) {
            nextExpiry = now + std::chrono::milliseconds(250);
            const auto regLife = std::chrono::milliseconds(options_.registrationExpiryMs);
            for (auto it = st.devices.begin(); it != st.devices.end();) {
                if (now - it->second.lastSeen > regLife) {
                    if (options_.verbose)
                        fprintf(stderr, "vexolink-relay: %s expired\n", it->first.c_str());
                    it = st.devices.erase(it);
                } else {
                    ++it;
                }
            }
            const auto idle = std::chrono::milliseconds(options_.relayIdleMs);
            for (auto it = st.pairs.begin(); it != st.pairs.end();) {
                if (now - it->second.lastSeen > idle) {
                    // Steps on before the erase, which invalidates only the iterator of the erased
                    // pair.
                    st.erasePair(it++);
                } else {
                    ++it;
                }
            }
        }
    }
}

} // namespace vexolink

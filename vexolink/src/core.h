// The session layer's process-wide state: one UDP socket and one network
// thread that reads it in batches, runs the receive callbacks of each batch
// under the API lock, sends what they wrote together, and runs every timer.
//
// Locks, outermost first: apiLock_ (re-entrant, the public
// VEXO_Session_Lock; the network thread holds it while callbacks run),
// then m_ (the tables), then one of delayM_ (the delayed datagrams), sockM_
// (the sockets; de-init takes it exclusively under m_ to close them), the
// fault injector's lock or the settings lock. A write takes sockM_ shared
// after leaving m_, and the fault and delay locks under it. delayM_ and the
// fault and settings locks are leaves. m_ is never held while a user
// callback runs or while a call waits.
#pragma once

#include "config.h"
#include "crypto.h"
#include "sendbatch.h"
#include "vexolink.h"
#include "wire.h"

#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vexolink {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

enum class SState { Free, Allocated, Connecting, Connected, Failed };

struct Path {
    bool relay = false;
    wire::Addr direct;
    uint32_t relayId = 0;
};

struct Session {
    SState state = SState::Free;
    uint32_t gen = 0; // changes whenever the id is handed out again
    bool stopRequested = false;
    bool closing = false;
    bool device = false;
    uint32_t localConn = 0;
    uint32_t remoteConn = 0;
    Path path;
    wire::Addr peerAddr;
    int mode = 0;
    uint8_t peerNat = 0;
    uint32_t peerLib = 0;
    uint32_t peerProto = 0;
    std::string uid;
    int result = 0; // connect result while connecting; failure code when Failed
    TimePoint lastRx, lastTx;
    // Keys: the client's one-session X25519 pair and the device's public key
    // from the server, then the two directions' AEAD keys and our sequence.
    crypto::Key ownPrivate{}, ownPublic{}, devicePublic{};
    crypto::SessionKeys keys;
    uint64_t txSeq = 0;
    // Connect state machine (client side).
    int phase = 0;
    bool heardServer = false;
    int notFound = 0;
    TimePoint phaseStart, nextSend, deadline;
    std::bitset<256> off;
    VEXO_RecvCallback rcv[256] = {};
    VEXO_CloseCallback onClose[256] = {};
};

struct Pending {
    std::string uid;
    uint32_t clientConn = 0;
    wire::Addr clientAddr;
    bool direct = false;
    bool relay = false;
    uint32_t relayId = 0;
    uint32_t peerLib = 0, peerProto = 0;
    uint8_t nat = 0;
    crypto::Key clientPublic{};
    TimePoint lastSeen;
    // Notes the path a hello came by.
    void seenOn(bool viaRelay, uint32_t id, const wire::Addr &from) {
        if (viaRelay) {
            relay = true;
            relayId = id;
        } else {
            direct = true;
            clientAddr = from;
        }
    }
};

struct Login {
    std::string uid;
    int state = VEXO_LOGIN_IN_PROGRESS;
    TimePoint lastAck, nextSend;
    crypto::Key deviceKey{};
    // The X25519 pair whose public half the server vouches for to clients.
    crypto::Key privateKey{}, publicKey{};
};

// Datagrams one recvmmsg reads at most; more waiting are read by the next.
constexpr int kRecvVector = 32;

// What one batch of the network thread's work hands to the callbacks once
// it is done, in the order it came: packets, whose opened bytes lie back to
// back in the batch's own buffer, and session failures.
struct Delivery {
    int sid = -1;
    uint32_t gen = 0;
    uint8_t channel = 0;
    int status = 0; // 0: a packet; else a session failure for every channel
    size_t offset = 0;
    size_t size = 0;
};

class RecvBatch {
public:
    // Room for n more bytes, which stay until clear(); the pointer holds
    // until the next call.
    uint8_t *room(size_t n);
    // Of the last room, size bytes from p are a packet for sid's channel.
    void addPacket(int sid, uint32_t gen, uint8_t channel, const uint8_t *p, size_t size);
    void addStatus(int sid, uint32_t gen, int status);
    size_t count() const { return items_.size(); }
    const Delivery &at(size_t i) const { return items_[i]; }
    uint8_t *bytes(size_t offset) { return buf_.get() + offset; }
    void clear() {
        items_.clear();
        used_ = 0;
    }

private:
    std::vector<Delivery> items_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t used_ = 0, cap_ = 0;
};

struct Delayed {
    TimePoint due;
    bool rx = false;
    wire::Addr to; // tx: destination; rx: where it came from
    bool viaRelay = false;
    std::vector<uint8_t> bytes;
    bool operator>(const Delayed &o) const { return due > o.due; }
};

class Core {
public:
    static Core &get();

    int initialize(uint16_t port);
    int deinitialize();
    void setMaxSessions(unsigned n);

    int newSessionId();
    int connect(const char *uid, int sid);
    int connectStop(int sid);
    int close(int sid);
    int check(int sid, st_VexoSessInfo *info);
    int status(int sid);
    int remoteProtocol(int sid);
    int write(int sid, const char *buf, int size, uint8_t channel);
    int channelOnOff(int sid, uint8_t channel, bool on);
    int setRecvCb(int sid, uint8_t channel, VEXO_RecvCallback fn);
    int setCloseCb(int sid, uint8_t channel, VEXO_CloseCallback fn);
    int sendErrorCode(int sid, int code, const char *name);

    // key: the device key as 64 hex digits; NULL takes one from the test
    // provisioning secret.
    int deviceLogin(const char *uid, const char *key);
    int deviceLogout(const char *uid);
    int deviceStatus(const char *uid, st_VexoDeviceStatus *out);
    int accept(const char *uid, int *sid, int timeoutMs, char *uidOut);

    // Logged-in UIDs and our session port, for LAN search answers.
    std::vector<std::string> loggedInUids();

    std::recursive_mutex &apiLock() { return apiLock_; }
    // Takes up changed settings at once (test hooks).
    void refreshSettings();
    // Handles one datagram as if it had arrived from the server or from a
    // peer (fuzzing).
    void injectDatagram(const uint8_t *buf, size_t len, bool fromServer);

    // Blocking calls count themselves so de-init can wait for them to leave.
    void enterCall();
    void leaveCall();

private:
    Core() = default;

    // The network thread and its batches.
    void netLoop();
    static bool onNetworkThread();
    // Runs work with packets and failures collected in rb and datagrams to
    // send in sb (null: they leave at once), then the callbacks, then sends
    // what was collected.
    template <typename F> void inBatch(RecvBatch &rb, net::SendBatch *sb, F &&work);
    void runCallbacks(RecvBatch &rb);
    void flushSends(net::SendBatch &sb);
    void handleDatagram(const uint8_t *buf, size_t len, const wire::Addr &from, bool viaRelay,
                        uint32_t relayId);
    void handleServerMessage(uint8_t type, wire::Reader &r);
    void handleHello(wire::Reader &r, const wire::Addr &from, bool viaRelay, uint32_t relayId);
    void handleHelloAnswer(uint8_t type, wire::Reader &r, const uint8_t *whole,
                           const wire::Addr &from, bool viaRelay, uint32_t relayId);
    void handleSessionPacket(uint8_t type, wire::Reader &r, const uint8_t *whole, size_t wholeLen,
                             const wire::Addr &from, bool viaRelay, uint32_t relayId,
                             bool faultsDone);
    void handleLanSearch();
    void runTimers(TimePoint now);
    void runConnect(int sid, Session &s, TimePoint now);
    int nextTimeoutMs(TimePoint now);
    void flushDelayed(TimePoint now);

    // Sending (safe from any thread). In a batch on the network thread the
    // datagram is kept for the batch's sendmmsg; else it leaves at once.
    int transmit(const wire::Addr &to, const uint8_t *buf, size_t len);
    void sendServer(const uint8_t *buf, size_t len);
    static constexpr size_t kMaxWire = wire::kMaxDatagram + 16;
    size_t onWire(const Path &p, bool fromClient, const uint8_t *buf, size_t len, uint8_t *out,
                  wire::Addr *to);
    int sendPath(const Path &p, bool fromClient, const uint8_t *buf, size_t len);
    int sendData(const Path &p, bool fromClient, const uint8_t *buf, size_t len);
    void sendSimple(const Session &s, wire::Type t);
    void sendAck(const Session &s);
    void sendRegister(const std::string &uid);
    void sendProof(const Login &l, const uint8_t *nonce);

    // Helpers under m_.
    void failConnect(Session &s, int code);
    void failSession(int sid, Session &s, int code);
    void releaseSession(int sid, Session &s);
    int allocSessionId();
    // 0 when sid names a session handed out; else the code to return.
    int usable(int sid) const;
    int deviceSessionsInUse() const;
    bool validSid(int sid) const { return sid >= 0 && sid < VEXO_MAX_SESSIONS; }
    uint32_t newConnId();
    int modeFor(const Path &p) const;
    // The current batch's collection; null outside a batch.
    static RecvBatch *batch();
    // Wakes the network thread, unless it is the caller.
    void wakeNet();

    std::recursive_mutex apiLock_;
    std::mutex m_;
    std::condition_variable cv_;
    bool initialized_ = false;
    bool deinitializing_ = false;
    uint32_t epoch_ = 0; // changes at every de-init
    int activeCalls_ = 0;
    unsigned maxSessions_ = VEXO_MAX_SESSIONS;
    Session sessions_[VEXO_MAX_SESSIONS];
    int nextSid_ = 0;
    std::unordered_map<uint32_t, int> byConn_;
    std::deque<Pending> pending_;
    // Client addresses the server announced, by client connection id: what a
    // device reports as the peer of a session that only the relay carries.
    std::unordered_map<uint32_t, std::pair<wire::Addr, TimePoint>> announced_;
    // Client connection ids of device sessions closed lately: a copy of their
    // hello that arrives late is no new client and must not wait for an accept.
    std::unordered_map<uint32_t, TimePoint> closedConns_;
    std::vector<Login> logins_;
    Settings cfg_; // copy refreshed by the network thread

    // Writers send outside m_; de-init closes the sockets only when no write
    // is between reading a descriptor and using it, so a number reused by a
    // file or connection opened meanwhile never receives our datagrams.
    std::shared_mutex sockM_;
    std::atomic<int> fd_{-1};
    std::atomic<int> lanFd_{-1};
    std::atomic<int> wakeFd_{-1};
    std::atomic<uint64_t> server_{0};
    std::atomic<bool> blockDirect_{false}; // cfg_.blockDirect, for reads outside m_
    std::atomic<bool> running_{false};
    std::thread net_;

    // Network thread only: its batches, when the timers last ran and whether
    // a session was connecting then (it wants them every 10 ms).
    RecvBatch recv_;
    net::SendBatch send_;
    TimePoint lastTimers_;
    bool timersSkipped_ = false;
    bool anyConnecting_ = false;

    std::mutex delayM_;
    std::vector<Delayed> delayed_; // heap, earliest first
};

wire::Addr unpackAddr(uint64_t v);
uint64_t packAddr(const wire::Addr &a);

} // namespace vexolink

// One AV channel record. The table of records lives from avInitialize to
// avDeInitialize and records never move, so a call still pending on a record
// that was stopped under it reads valid memory and notices through the
// generation counter. Fields written on the receive thread and polled by a
// waiting caller are atomics; the rest is guarded by the session lock.
#pragma once

#include "block_fifo.h"
#include "clock.h"
#include "morvik_wire.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "morvik.h"

namespace morvik {

enum Role : uint8_t { kRoleClient = 0, kRoleServer = 1 };

enum CloseStatus : int { kOpen = 0, kClosedDeinit = 1, kClosedSession = 2 };

// Error report of the second-generation layer: (avIndex, code, session
// channel, info or null, user data).
using ErrorCallback = void (*)(int avIndex, int code, uint8_t sessionChannel, void *info,
                               void *userData);

struct Record {
    // ---- identity (session lock) ----
    std::atomic<int> sid{-1};
    std::atomic<bool> inUse{false}; // from allocation until its owner frees it
    std::atomic<int> closeStatus{kOpen};
    std::atomic<uint32_t> generation{0}; // raised by every free
    int closedSid = -1;                  // session the record had when it closed
    int index = 0;
    uint8_t channel = 0;
    Role role = kRoleClient;
    uint32_t serviceType = 0;
    unsigned accountLen = wire::kFieldLong;
    unsigned passwordLen = wire::kFieldLong;

    // ---- session flags ----
    std::atomic<bool> invalidSid{false};
    std::atomic<bool> remoteClosed{false};
    std::atomic<bool> remoteTimeout{false};
    std::atomic<bool> clientForceExit{false};
    std::atomic<bool> serverForceExit{false};

    // ---- login ----
    std::atomic<int> loginResult{-1};       // client: -1 pending, else the server's result
    std::atomic<bool> loginAccepted{false}; // server
    std::atomic<bool> resend{false};
    std::atomic<int> peerVer{-1}; // the peer's protocol version, stored once
    bool haveLoginId = false;
    uint32_t lastLoginId = 0;
    bool lastAuthOk = false;
    bool checkAccount = false;
    bool checkPassword = false;
    std::string account; // server's configured credentials
    std::string password;
    avServAuthFn auth = nullptr;
    wire::Capability ownCap;
    wire::Capability peerCap;
    std::atomic<bool> audioV2Possible{false};
    std::atomic<bool> audioWithVideo{false};

    // ---- timing ----
    std::atomic<uint32_t> rtt{100};           // round-trip estimate of the mode
    std::atomic<uint32_t> ioctrlInterval{50}; // control-message resend interval
    std::atomic<uint32_t> resendTimeout{100}; // video resend timeout, 10..6000

    // ---- control-message send ----
    std::atomic<uint32_t> sendSeq{0};
    std::atomic<uint32_t> awaitingSeq{0};
    std::atomic<int> ackMarker{-1};
    std::atomic<bool> busy{false};
    std::atomic<bool> exitRequested{false};

    // ---- control-message receive ----
    uint32_t highestRecvSeq = 0;
    BlockFifo ioQueue{BlockFifo::kArrival};

    // ---- inner control ----
    std::atomic<bool> innerAcked{false};
    std::atomic<uint8_t> innerSendSeq{0};
    std::atomic<uint8_t> innerAwaiting{0};
    uint8_t lastInnerRecv = 0;
    std::atomic<uint16_t> sendDelay{0}; // server pacing delay asked by the client

    // ---- second-generation hooks ----
    ErrorCallback errorCb = nullptr;
    void *userData = nullptr;

    Waiter events; // woken by answers, messages, exits, flags and closes

    std::mutex mtx; // record lock: below the session lock, above queue locks
};

} // namespace morvik

// One AV channel record. The table of records lives from avInitialize to
// avDeInitialize and records never move, so a call still pending on a record
// that was stopped under it reads valid memory and notices through the
// generation counter. Fields written on the receive thread and polled by a
// waiting caller are atomics; the queues have locks of their own; the rest
// is guarded by the session lock. The plain fields are grouped by concern
// with their defaults beside them, so a reset of a group is `group = {}`. A waiting call checks its
// condition under the lock of `events`, which is taken after the session lock and before a queue's
// lock.
#pragma once

#include "audio_slots.h"
#include "block_fifo.h"
#include "clock.h"
#include "ioctrl_pass.h"
#include "m2_canal.h"
#include "m2_client.h"
#include "morvik_wire.h"
#include "prebuffer.h"
#include "stats.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "morvik.h"

namespace morvik {

enum Role : uint8_t { kRoleClient = 0, kRoleServer = 1 };

enum CloseStatus : int { kOpen = 0, kClosedDeinit = 1, kClosedSession = 2 };

// Error report of the second-generation layer: (avIndex, code, session
// channel, info or null, user data).
using ErrorCallback = void (*)(int avIndex, int code, uint8_t sessionChannel, void *info,
                               void *userData);
// Status report: (code, value, avIndex, session channel, info or null, user data).
using StatusCallback = void (*)(int code, int value, int avIndex, uint8_t sessionChannel,
                                void *info, void *userData);

struct Record {
    // ---- identity (session lock) ----
    std::atomic<int> sid{-1};
    std::atomic<bool> inUse{false}; // from allocation until its owner frees it
    std::atomic<int> closeStatus{kOpen};
    std::atomic<uint32_t> generation{0}; // raised by every free
    int index = 0;                       // place in the table, never reset
    struct Identity {
        int closedSid = -1; // session the record had when it closed
        uint8_t channel = 0;
        Role role = kRoleClient;
        uint32_t serviceType = 0;
        unsigned accountLen = wire::kFieldLong;
        unsigned passwordLen = wire::kFieldLong;
    } ident;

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
    // server: a refusal sticks until a new session; the waiting start call
    // reads it without the session lock
    std::atomic<int> loginRefusals{0};
    struct Login {
        bool haveLoginId = false;
        uint32_t lastLoginId = 0;
        bool lastAuthOk = false;
        uint32_t nextLoginMs = 0; // server: no new login is checked before this
        std::string peerIp;       // server: the client's address, for the guessing limit
        bool checkAccount = false;
        bool checkPassword = false;
        std::string account; // server's configured credentials
        std::string password;
        avServAuthFn auth = nullptr;
        wire::Capability ownCap = wire::localCapability();
        wire::Capability peerCap = wire::defaultCapability();
    } login;
    std::atomic<bool> audioV2Possible{false};
    std::atomic<bool> audioWithVideo{false};

    // ---- timing ----
    std::atomic<uint32_t> rtt{100};           // round-trip estimate of the mode
    std::atomic<uint32_t> ioctrlInterval{50}; // control-message resend interval
    std::atomic<uint32_t> resendTimeout{100}; // video resend timeout, 10..6000

    // ---- control-message send ----
    std::atomic<uint32_t> sendSeq{0};
    std::atomic<uint32_t> awaitingSeq{0};
    // The last sequence acknowledged while awaited. A sequence rather than a
    // flag: an acknowledgement of the previous message handled while the next
    // send starts then cannot complete that next send.
    std::atomic<uint32_t> ackedSeq{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> exitRequested{false};

    // ---- control-message receive ----
    BlockFifo ioQueue{BlockFifo::kArrival};
    struct Received {
        uint32_t highestRecvSeq = 0;
        uint8_t lastInnerRecv = 0; // inner control
    } recv;

    // ---- inner control ----
    std::atomic<uint8_t> innerAckedSeq{0}; // as ackedSeq, for inner messages
    std::atomic<uint8_t> innerSendSeq{0};
    std::atomic<uint8_t> innerAwaiting{0};
    std::atomic<uint16_t> sendDelay{0}; // server pacing delay asked by the client

    // ---- video (client: reception; server: sending) ----
    BlockFifo videoQueue{BlockFifo::kFrameOrdered};  // received blocks
    BlockFifo resendQueue{BlockFifo::kFrameOrdered}; // client requests / server sent blocks
    BlockFifo completeQueue{BlockFifo::kArrival};    // frame-complete entries (bounded)
    std::atomic<bool> videoResetPending{false};
    std::atomic<bool> audioResetPending{false};
    struct Video {
        uint32_t expectedFrame = 0;
        uint32_t highestFrame = 0;
        bool waitFirstBlock = false;
        uint8_t readerCalls = 0;
        bool noResendRead = false; // the no-resend reader handed out a frame
        uint32_t lastNoResendFrame = 0;
        uint32_t lastResendPass = 0; // per channel
        uint32_t videoSerial = 0;
        uint32_t audioSerial = 0;
        uint32_t nextVideoFrame = 0; // server
        uint32_t resendBufSize = 262144;
        uint16_t delayInterval = 0; // server pacing: blocks between sleeps
        uint32_t resetTarget = 0;
        uint32_t carriedAudio = 0; // audio frames that came on the video path
    } video;

    // ---- audio ----
    AudioSlots slots;
    BlockFifo audioCompleteQueue{BlockFifo::kArrival};
    std::atomic<bool> audioV2InUse{false};
    struct Audio {
        uint32_t nextAudioFrame = 0;
        uint32_t highestAudioFrame = 0;
        bool haveHighestAudio = false;
        uint32_t audioReceived = 0;
        int audioLostCondition = 25;
        uint32_t firstMissTime = 0;
        bool firstMissSet = false;
        uint32_t lastAudioAckPass = 0;
        bool videoReadDone = false;  // audio with video: a video read has happened
        bool firstAudioRead = false; // audio with video: slots reset on first read
        uint32_t lastScratchRead = 0;
        uint32_t nextCarriedOut = 0;
        uint32_t serverNextAudioFrame = 0;
    } audio;

    // ---- clean ----
    std::atomic<bool> cleanRunning{false};
    struct Clean {
        uint32_t cleanDeadline = 0;
        uint32_t cleanLastResend = 0;
        wire::Bytes pendingInner; // a no-wait inner message, kept for re-sending
    } clean;
    // The client's clean task; started and ended under taskMtx, never reset
    // with the other fields.
    std::mutex taskMtx;
    std::thread cleanTask;
    std::atomic<bool> cleanTaskStop{false};
    Waiter cleanTaskWake;

    // ---- statistics and adaptive sending (both under stats.mtx) ----
    StatRings stats;
    struct Adaptive {
        bool dasaOn = false;
        int dasa[6] = {3, 50, 5, 3, 50, 4}; // window, clean %, keep s, good count, growth %, level
        int dasaGood = 0;
        uint32_t dasaLastChange = 0;
    } adaptive;

    // ---- second-generation canal ----
    Prebuffer videoPre{Prebuffer::kVideo};
    Prebuffer audioPre{Prebuffer::kAudio};
    Prebuffer ioctrlPre{Prebuffer::kIoctrl};
    std::atomic<int> congestionMode{0};
    struct Callbacks {
        ErrorCallback errorCb = nullptr;
        StatusCallback statusCb = nullptr;
        void *userData = nullptr;
    } canal;
    // Set while a task's pass (a send task, or a second-generation receive
    // thread) re-sends this canal's control messages: avSendIOCtrl then
    // writes once and keeps the packet instead of blocking.
    std::atomic<bool> ioctrlByPass{false};
    IoctrlOut ioctrlOut;
    M2Server m2s; // server canal
    M2Client m2c; // second-generation client canal

    Waiter events; // woken by answers, messages, exits, flags and closes
};

} // namespace morvik

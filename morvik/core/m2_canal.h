// What a second-generation server canal keeps besides the AV channel record:
// its send task, the resend queues, the frames held back, the login wait and
// the server clean. Touched by the send task, the receive thread (queues)
// and the caller's clean and stop calls.
#pragma once

#include "m2_resend_queue.h"
#include "morvik_wire.h"
#include "prebuffer.h"
#include "send_rules.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace morvik {

struct M2Server {
    std::atomic<int> sendTask{0};         // session-layer task handle; 0 when none
    std::atomic<uint32_t> loginWaitMs{0}; // 0: no limit
    std::atomic<bool> counted{false};     // counts as a connected client
    // The server-wide control-message callback, for canals of the listen
    // task: (ioType, canal, ioType, data, size, user data).
    std::atomic<void (*)(uint32_t, int, uint32_t, const char *, int, void *)> ioctrlCb{nullptr};

    VideoResendQueue videoResends;
    AudioResendQueue audioResends;

    // A frame the resend buffer refused, sent again next pass (send task and
    // cleans).
    std::mutex heldMtx;
    std::optional<Prebuffer::Item> heldVideo;
    std::optional<Prebuffer::Item> heldAudio;

    // Frames dropped for waiting too long (video: with those the seek to
    // the next key frame dropped); read by the test hooks.
    std::atomic<uint32_t> ageDroppedVideo{0};
    std::atomic<uint32_t> ageDroppedAudio{0};

    // Send task only.
    bool started = false;
    uint32_t lastPass = 0;
    LoginWait loginWait{0};
    bool loggedInReported = false;
    int lastFailure = 0;
    int forceExitPasses = 0;
    uint32_t lastVideoStamp = 0;
    uint32_t lastAudioStamp = 0;

    // Server clean: the reset packet written again by the send task until
    // acknowledged (cleanMtx).
    std::atomic<bool> cleanRunning{false};
    std::atomic<int> cleanTarget{0}; // 0 video, 1 audio, 2 both
    std::mutex cleanMtx;
    uint32_t cleanDeadline = 0;
    uint32_t cleanLastWrite = 0;
    wire::Bytes resetPacket;

    // Back to the state of a free record; the send task is gone by then.
    void reset();
};

} // namespace morvik

// What a second-generation client canal keeps besides the AV channel record:
// its receive thread, the callbacks it calls, the non-blocking login, the
// frame buffers, the clean marks and the time-sync state.
#pragma once

#include "clock.h"
#include "m2_time_sync.h"
#include "morvik_wire.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "morvik.h"

namespace morvik {

struct Record;

// One registered callback. Clearing it is final for the calls that follow:
// the receive thread takes the function under the slot's lock before every
// call, and a clear made outside the callback waits for a running call to
// end (made from inside it, it cannot, and the running call completes).
template <typename Fn> class CallbackSlot {
public:
    void set(Fn fn) {
        std::lock_guard<std::mutex> g(m_);
        fn_ = fn;
        set_ = fn != nullptr;
    }
    void clear() {
        std::unique_lock<std::mutex> l(m_);
        fn_ = nullptr;
        set_ = false;
        if (running_ && runner_ != std::this_thread::get_id())
            cv_.wait(l, [this] { return !running_; });
    }
    // Clears without waiting (the record's reset, under the session lock).
    void drop() {
        std::lock_guard<std::mutex> g(m_);
        fn_ = nullptr;
        set_ = false;
    }
    // Without the lock: every pass asks, most often of a slot left empty.
    bool has() const { return set_.load(); }
    // Calls the function, if any, with args; false when none was set.
    template <typename... Args> bool call(Args... args) {
        Fn fn;
        {
            std::lock_guard<std::mutex> g(m_);
            if (!fn_)
                return false;
            fn = fn_;
            running_ = true;
            runner_ = std::this_thread::get_id();
        }
        fn(args...);
        {
            std::lock_guard<std::mutex> g(m_);
            running_ = false;
        }
        cv_.notify_all();
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    Fn fn_ = nullptr;
    std::atomic<bool> set_{false}; // fn_ != nullptr, kept under m_
    bool running_ = false;
    std::thread::id runner_;
};

// Run states of the receive thread.
enum RecvRun : int { kRecvStopAsked = 0, kRecvStarting = 1, kRecvRunning = 2, kRecvEnded = -1 };

constexpr uint32_t kRecvPeriodMs = 30;
constexpr std::size_t kVideoBufStep = 128 * 1024;
constexpr std::size_t kAudioBufStep = 1024;
constexpr int kFrameInfoBuf = 1024;
// The largest frame the wire takes (data and info), so the buffer never
// grows past it.
constexpr std::size_t kVideoBufCap = wire::kMaxFrameBytes;
constexpr uint32_t kCallbackSlowMs = 29;

// The next size of the video buffer for a frame that did not fit: one step
// more, or 0 when that step would pass the cap (the frame is skipped).
inline std::size_t grownVideoBuf(std::size_t now) {
    return now + kVideoBufStep <= kVideoBufCap ? now + kVideoBufStep : 0;
}

// A frame read into a canal's buffer and not yet handed out (time sync).
struct HeldFrame {
    bool held = false;
    int result = 0;
    int actual = 0;
    int expected = 0;
    int infoSize = 0;
    uint32_t index = 0;
    uint32_t stamp = 0;
    char info[kFrameInfoBuf] = {};
};

struct M2Client {
    // ---- receive thread (threadMtx guards the thread object) ----
    std::mutex threadMtx;
    std::thread thread;
    std::atomic<int> run{kRecvEnded};
    Waiter wake;

    // ---- callbacks ----
    CallbackSlot<MORVIK2_VideoCB> video;
    CallbackSlot<MORVIK2_AudioCB> audio;
    CallbackSlot<MORVIK2_VideoCB> meta;
    // Called on the session layer's thread under its lock (written under it).
    MORVIK2_IoCtrlCB ioctrlCb = nullptr;

    // ---- login without blocking (session lock) ----
    // Written under the session lock, read without it by a pass first.
    std::atomic<bool> loginPending{false};
    bool loginReported = false; // a refusal or time-out was reported
    uint32_t loginDeadline = 0;
    uint32_t loginLastWrite = 0;
    wire::Bytes loginPacket;

    // ---- receive pass (receive thread only) ----
    std::atomic<bool> localClean{false};
    std::atomic<bool> timeSync{false};
    TimeSync sync;
    bool syncActive = false;
    uint32_t nextAudioPoll = 0;
    uint32_t nextVideoPoll = 0;
    uint32_t frameDelayTolerance = 0; // 0: off
    std::vector<char> videoBuf;
    std::vector<char> audioBuf;
    HeldFrame heldVideo;
    HeldFrame heldAudio;
    int lastFailure = 0;

    // Back to the state of a free record; the thread object stays.
    void reset();
};

// A canal's status and error callbacks with its user data and channel, as
// they stand now (taken under the session lock), to call with no lock held.
struct CanalReports {
    int canal = -1;
    MORVIK2_StatusCB status = nullptr;
    MORVIK2_ErrorCB error = nullptr;
    void *user = nullptr;
    uint8_t channel = 0;
    void report(int code, int value) const {
        if (status)
            status(code, value, canal, channel, nullptr, user);
    }
    void fail(int code) const {
        if (error)
            error(canal, code, channel, nullptr, user);
    }
};
CanalReports canalReports(Record &r);

// Per-session flags of the non-blocking login, bounds-checked by session id.
// A flag is set only around the start call it is meant for, so a later
// session given the same id logs in as usual.
void setAsyncLogin(int sid, bool on);
bool asyncLogin(int sid);
bool asyncLoginSidOk(int sid);

// Under the session lock: a client start on an async session keeps its login
// packet for the receive thread instead of waiting for the answer.
void keepLoginPacket(Record &r, wire::Bytes pkt);

// Under the session lock: the canal's audio is read from its first frame
// on. (With audio on the video path a first read would empty the slots,
// losing what video reads put there before it.)
void startAudioReader(Record &r);

// Starts the canal's receive thread; false when it cannot be made.
bool startRecvThread(Record &r);
// Asks the receive thread to stop (it stops the channel as it ends) and,
// unless called on that thread, waits for it. Never under the session lock.
void stopRecvThread(Record &r);
// The thread of a record runs (for the lookups of other layers).
bool hasRecvThread(Record &r);

// The control-message callback of a client canal, from the receive path
// (under the session lock); false when none is registered.
bool deliverIoctrl(Record &r, uint32_t ioType, const uint8_t *data, int len);

} // namespace morvik

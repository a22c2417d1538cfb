/*
 * Turns the client library's callbacks into counters and records that a test can wait on. Call
 * connect, waitLoggedIn and startStreams in that order, because onStatus supplies the canal_ that
 * the start calls need. The callbacks find the viewer through the user pointer, change its fields
 * under mu_ and notify cv_, on which waitFor sleeps.
 */
#pragma once
// A viewer on the second-generation client: connects by UID, starts video
// and audio (or meta frames), and checks each frame as it comes: whole
// (received size equals the announced one, and, given the clip the camera
// loops, the same bytes as that clip's next frame) and in order (frame
// numbers without a gap). Keeps the latency from the sender's stamp (info
// offset 12, ms of the monotonic clock, which both processes share).

#include "morvik.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class Gen2Viewer {
public:
    struct Frame {
        std::vector<uint8_t> data;
        bool key = false;
    };
    // A frame or sound handed out, with its stamp.
    struct Handed {
        bool video;
        uint32_t stamp;
    };

    // expected: the frames the camera loops, from its first; empty: not compared.
    explicit Gen2Viewer(std::vector<Frame> expected = {}) : expected_(std::move(expected)) {}
    // The library was given a plain pointer to this object, so the connection is closed before the
    // members go.
    ~Gen2Viewer() { close(); }

    // Returns the library's result as it is. The login is reported later through onStatus, so
    // follow this with waitLoggedIn.
    int connect(const std::string &uid, const std::string &password, unsigned timeoutSec = 20) {
        return MORVIK2_ClientConnectByUID(uid.c_str(), "admin", password.c_str(), timeoutSec, 0,
                                          onError, onStatus, this);
    }
    bool waitLoggedIn(int ms) {
        // A reported failure ends the wait at once instead of using up the time, and then gives
        // false.
        return waitFor(ms, [this] { return loggedIn_ || failed_; }) && loggedIn_;
    }
    // Video (or, with meta, meta frames) and audio.
    int startStreams(bool meta = false) {
        // With meta, onVideo is registered for meta frames before the frame stream starts, so both
        // kinds pass the same checks. The first nonzero result skips the remaining steps and is
        // returned.
        int r = meta ? MORVIK2_RegRecvMetaCB(canal_, onVideo)
                     : MORVIK2_StartRecvFrame(canal_, 0, onVideo);
        if (r == 0 && meta)
            r = MORVIK2_StartRecvFrame(canal_, 0, onVideo);
        if (r == 0)
            r = MORVIK2_StartRecvAudio(canal_, 0, onAudio);
        return r;
    }
    void close() {
        int c = -1;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Swapping in -1 makes a second close, such as the destructor's, do nothing. The
            // disconnect runs after the lock is released, so a callback still under way can take
            // mu_ and finish.
            std::swap(c, canal_);
        }
        if (c >= 0)
            MORVIK2_ClientDisconnectAndCloseVEXO(c);
    }

    bool waitFor(int ms, const std::function<bool()> &done) {
        std::unique_lock<std::mutex> lock(mu_);
        // done runs with mu_ held: it reads the fields directly and must not call the locking
        // getters, which would deadlock. On timeout the result is done's last answer.
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
    bool waitFrames(long n, int ms) {
        // A problem also ends the wait, so true does not prove that n frames came; look at
        // problems() as well.
        return waitFor(ms, [&] { return frames_ >= n || !problems_.empty(); });
    }
    bool waitAudio(long n, int ms) {
        return waitFor(ms, [&] { return audio_ >= n; });
    }

    int canal() const { return canal_; }
    std::vector<int> statuses() {
        std::lock_guard<std::mutex> lock(mu_);
        return statuses_;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> lock(mu_);
        return errors_;
    }
    long frames() {
        std::lock_guard<std::mutex> lock(mu_);
        return frames_;
    }
    long audioFrames() {
        std::lock_guard<std::mutex> lock(mu_);
        return audio_;
    }
    long long videoBytes() {
        std::lock_guard<std::mutex> lock(mu_);
        return bytes_;
    }
    // The first faults seen ("frame 12: ..."), empty when every frame was right.
    std::vector<std::string> problems() {
        std::lock_guard<std::mutex> lock(mu_);
        return problems_;
    }
    std::vector<int> latencies() {
        std::lock_guard<std::mutex> lock(mu_);
        return latencies_;
    }
    // Video and audio in the order handed out.
    std::vector<Handed> handed() {
        std::lock_guard<std::mutex> lock(mu_);
        return handed_;
    }

    // A u32 field of the client's statistics ring, summed over its slots.
    long long clientRingSum(int offset) {
        uint8_t block[MORVIK2_STATISTICAL_CLIENT_DATA_SIZE] = {};
        if (MORVIK2_GetStatisticalClientData(canal_, block) != 0)
            return -1;
        long long sum = 0;
        for (int slot = 0; slot < 10; ++slot) {
            // Skips 12 bytes, then 64 for each slot: offset 8 in slot 2 is byte 12 + 128 + 8 =
            // 148.
            const uint8_t *p = block + 12 + slot * 64 + offset;
            // Lowest byte first: 01 02 00 00 is 513. The top byte is made unsigned before the
            // shift so that values from 128 up do not run into a sign bit.
            sum += p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
        return sum;
    }

private:
    // Cut to 32 bits, so it wraps after about 49 days.
    static uint32_t monoMs() {
        using namespace std::chrono;
        return static_cast<uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    // Reads bytes 15 down to 12, so the lowest comes first in memory: 10 27 00 00 (hex) is 10000.
    // The cast stops a negative char from spreading its sign. info must hold at least 16 bytes.
    static uint32_t stampOf(const char *info) {
        uint32_t stamp = 0;
        for (int i = 3; i >= 0; --i)
            stamp = stamp << 8 | static_cast<uint8_t>(info[12 + i]);
        return stamp;
    }
    // Call with mu_ held. Keeps the first ten only, numbered from 0 because frames_ is raised
    // after the checks.
    void problem(const std::string &what) {
        if (problems_.size() < 10)
            problems_.push_back("frame " + std::to_string(frames_) + ": " + what);
    }

    static void onStatus(int status, int, int canal, uint8_t, void *, void *user) {
        auto *v = static_cast<Gen2Viewer *>(user);
        std::lock_guard<std::mutex> lock(v->mu_);
        // Each status is kept, but only those tested below change the state. loggedIn_ and failed_
        // are never cleared again.
        v->statuses_.push_back(status);
        if (status == 2)
            v->canal_ = canal;
        if (status == 3)
            v->loggedIn_ = true;
        if (status == -1 || status == -2 || status == -6)
            v->failed_ = true;
        v->cv_.notify_all();
    }
    static void onError(int, int code, uint8_t, void *, void *user) {
        auto *v = static_cast<Gen2Viewer *>(user);
        std::lock_guard<std::mutex> lock(v->mu_);
        // Only recorded: an error code does not set failed_, so it does not end waitLoggedIn.
        v->errors_.push_back(code);
        v->cv_.notify_all();
    }
    static void onVideo(int, int result, char *data, int actual, int expected, char *info,
                        int infoSize, unsigned frameIndex, void *user) {
        auto *v = static_cast<Gen2Viewer *>(user);
        // Taken before the lock, so time spent waiting for mu_ does not count as latency.
        const uint32_t now = monoMs();
        std::lock_guard<std::mutex> lock(v->mu_);
        if (result <= 0 || !data) {
            v->problem("result " + std::to_string(result));
        } else {
            if (actual != expected)
                v->problem("actual " + std::to_string(actual) + " of " + std::to_string(expected));
            // The first frame may carry any number; later ones must follow the last good one.
            if (v->frames_ > 0 && frameIndex != v->lastIndex_ + 1)
                v->problem("number " + std::to_string(frameIndex) + " after " +
                           std::to_string(v->lastIndex_));
            v->lastIndex_ = frameIndex;
            const bool key = info && infoSize >= 4 && info[2] != 0;
            if (!v->expected_.empty()) {
                // The clip repeats: with 30 frames, frame 31 is compared with entry 1. This holds
                // only if the viewer receives the camera's frames from the first one on.
                const Frame &f =
                    v->expected_[static_cast<size_t>(v->frames_) % v->expected_.size()];
                // Sizes are compared before the bytes, so memcmp never reads past the received
                // data.
                if (f.key != key || f.data.size() != static_cast<size_t>(actual) ||
                    std::memcmp(f.data.data(), data, f.data.size()) != 0)
                    v->problem("not the camera's frame");
            }
            if (info && infoSize >= 16) {
                const uint32_t stamp = stampOf(info);
                // Unsigned subtraction survives the wrap: now 5 and stamp 4294967291 give 10.
                v->latencies_.push_back(static_cast<int>(now - stamp));
                v->handed_.push_back({true, stamp});
            }
            v->bytes_ += actual;
        }
        // Failed frames count too, which keeps the place in the clip and the numbering of problems
        // in step.
        ++v->frames_;
        v->cv_.notify_all();
    }
    static void onAudio(int, int result, char *, int, char *info, unsigned, void *user) {
        auto *v = static_cast<Gen2Viewer *>(user);
        std::lock_guard<std::mutex> lock(v->mu_);
        // Only good sounds are counted, though waiters are woken either way.
        if (result > 0) {
            ++v->audio_;
            if (info) // a sound's info is 16 bytes
                v->handed_.push_back({false, stampOf(info)});
        }
        v->cv_.notify_all();
    }

    const std::vector<Frame> expected_;
    std::mutex mu_;
    std::condition_variable cv_;
    // -1 while there is no connection; set by onStatus and taken back by close.
    int canal_ = -1;
    bool loggedIn_ = false;
    bool failed_ = false;
    std::vector<int> statuses_;
    std::vector<int> errors_;
    long frames_ = 0;
    long audio_ = 0;
    long long bytes_ = 0;
    unsigned lastIndex_ = 0;
    std::vector<std::string> problems_;
    std::vector<int> latencies_;
    std::vector<Handed> handed_;
};

// A second-generation canal's prebuffer: frames or control messages put by
// the caller, time-stamped on entry, taken by the canal's send task in
// arrival order. Its own lock; limits by bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace morvik {

constexpr uint32_t kPrebufDefaultKiB = 256;
constexpr uint32_t kPrebufMaxKiB = 64 * 1024;

// Called once a queued control message is acknowledged: (0, canal, ioType,
// user data).
using IoctrlDoneFn = void (*)(int result, int canal, uint32_t ioType, void *userData);

class Prebuffer {
public:
    struct Item {
        uint32_t number = 0; // running number of the prebuffer
        uint16_t codec = 0;  // codec id, or the control message's type
        uint8_t flags = 0;   // non-zero: a key frame
        uint32_t stamp = 0;  // clock when put
        std::vector<uint8_t> data;
        IoctrlDoneFn done = nullptr; // control messages only
    };
    enum Kind { kVideo, kAudio, kIoctrl };

    explicit Prebuffer(Kind kind) : kind_(kind) {}
    Prebuffer(const Prebuffer &) = delete;
    Prebuffer &operator=(const Prebuffer &) = delete;

    // Limit in KiB: 0 is the default of 256 KiB, more than 64 MiB is cut.
    void setLimitKiB(uint32_t kib);
    uint64_t limit() const;

    // 0, AV_ER_EXCEED_MAX_SIZE (full, or the item alone reaches the limit),
    // AV_ER_WAIT_KEY_FRAME (video without flags while waiting for a key
    // frame; flags end the wait) or AV_ER_MEM_INSUFF.
    int put(int canal, uint16_t codec, uint8_t flags, const void *data, std::size_t size,
            uint32_t stamp, IoctrlDoneFn done = nullptr);
    std::optional<Item> take();
    // The stamp of the oldest item; false when empty.
    bool frontStamp(uint32_t &stamp) const;

    // Drops the frames before the first key frame queued, or, with none, all
    // of them and waits for the next; the bytes dropped (and, given frames,
    // how many frames).
    uint64_t seekKeyFrame(int canal, std::size_t *frames = nullptr);
    // Empties it; video then waits for a key frame. The bytes dropped.
    uint64_t clean();

    uint64_t bytes() const;
    std::size_t count() const;
    // Without the lock: a pass with nothing queued looks no further.
    bool empty() const { return count_.load() == 0; }
    bool waitingForKey() const;

private:
    const char *name() const;

    const Kind kind_;
    mutable std::mutex mtx_;
    std::deque<Item> items_;
    uint64_t bytes_ = 0;
    std::atomic<std::size_t> count_{0}; // items_.size(), kept under mtx_
    uint64_t limit_ = uint64_t{kPrebufDefaultKiB} * 1024;
    uint32_t next_ = 0;
    bool waitKey_ = true; // video only: nothing is sent before a key frame
};

} // namespace morvik

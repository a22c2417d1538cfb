// The resend queues of a canal's send task: the receive thread queues what
// the client asks for again, the send task answers it within its budget.
// Each queue has its own lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace morvik {

struct Record;

struct ResendEntry {
    uint32_t requests = 0; // times asked for
    uint32_t time = 0;     // queued at, or served at once served
    bool served = false;
};

// One entry per key asked for, in key order, behind its own lock. The count
// is kept beside the map, so that a send pass sees an empty queue without
// the lock, and so without the session lock that answering needs.
template <typename Key> class ResendQueue {
public:
    // Adds the entry or marks it requested again.
    void request(const Key &k, uint32_t now) {
        std::lock_guard<std::mutex> g(mtx_);
        ResendEntry &e = entries_[k];
        ++e.requests;
        if (e.requests == 1 || e.served) {
            e.served = false;
            e.time = now;
        }
        count_.store(entries_.size());
    }
    void clear() {
        std::lock_guard<std::mutex> g(mtx_);
        entries_.clear();
        count_.store(0);
    }
    std::size_t size() const { return count_.load(); }
    bool empty() const { return count_.load() == 0; }
    bool has(const Key &k) const {
        std::lock_guard<std::mutex> g(mtx_);
        return entries_.count(k) != 0;
    }

    // Visits the entries in order; fn(key, entry) returns what to do with
    // each. A template, not a std::function: a pass allocates nothing.
    enum Visit { kKeep, kDrop, kStop };
    template <typename Fn> void walk(Fn &&fn) {
        std::lock_guard<std::mutex> g(mtx_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            const Visit v = fn(it->first, it->second);
            if (v == kStop)
                break;
            it = v == kDrop ? entries_.erase(it) : std::next(it);
        }
        count_.store(entries_.size());
    }

protected:
    // Erases the entries from first on while more(key) holds whose key
    // fails keep(key); how many.
    template <typename More, typename Keep>
    std::size_t eraseFrom(const Key &first, More more, Keep keep) {
        std::lock_guard<std::mutex> g(mtx_);
        std::size_t dropped = 0;
        for (auto it = entries_.lower_bound(first); it != entries_.end() && more(it->first);) {
            if (keep(it->first)) {
                ++it;
            } else {
                it = entries_.erase(it);
                ++dropped;
            }
        }
        count_.store(entries_.size());
        return dropped;
    }

private:
    mutable std::mutex mtx_;
    std::map<Key, ResendEntry> entries_;
    std::atomic<std::size_t> count_{0};
};

// Video: one entry per (frame, position), in frame order.
class VideoResendQueue : public ResendQueue<std::pair<uint32_t, uint16_t>> {
public:
    using Key = std::pair<uint32_t, uint16_t>;
    void request(uint32_t frame, uint16_t pos, uint32_t now) {
        ResendQueue::request(Key(frame, pos), now);
    }
    bool has(uint32_t frame, uint16_t pos) const { return ResendQueue::has(Key(frame, pos)); }
    // Drops the frame's entries whose position fails keep(pos).
    template <typename Keep> std::size_t dropUnwanted(uint32_t frame, Keep keep) {
        return eraseFrom(
            Key(frame, 0), [frame](const Key &k) { return k.first == frame; },
            [&keep](const Key &k) { return keep(k.second); });
    }
};

// Audio: one entry per frame number.
using AudioResendQueue = ResendQueue<uint32_t>;

// Receive thread, under the session lock.
void putVideoRequest(Record &r, uint32_t frame, const std::vector<uint16_t> &positions);
void putAudioResend(Record &r, const std::vector<uint32_t> &frames);
void dropByBitmap(Record &r, uint32_t frame, const std::function<bool(unsigned)> &bitSet);

// Send task steps. Video: blocks sent (at most maxSent when not 0); ends at
// the pass's end time too. Audio: frames sent.
int videoResendStep(Record &r, uint32_t passEnd, int maxSent);
int audioResendStep(Record &r, uint32_t passEnd);

} // namespace morvik

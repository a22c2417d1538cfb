// The resend queues of a canal's send task: the receive thread queues what
// the client asks for again, the send task answers it within its budget.
// Each queue has its own lock.
#pragma once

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

// Video: one entry per (frame, position), in frame order.
class VideoResendQueue {
public:
    using Key = std::pair<uint32_t, uint16_t>;
    // Adds the entry or marks it requested again.
    void request(uint32_t frame, uint16_t pos, uint32_t now);
    // Drops the frame's entries whose position fails keep(pos).
    std::size_t dropUnwanted(uint32_t frame, const std::function<bool(uint16_t)> &keep);
    void clear();
    std::size_t size() const;
    bool has(uint32_t frame, uint16_t pos) const;

    // Visits the entries in order; fn returns what to do with each.
    enum Visit { kKeep, kDrop, kStop };
    void walk(const std::function<Visit(const Key &, ResendEntry &)> &fn);

private:
    mutable std::mutex mtx_;
    std::map<Key, ResendEntry> entries_;
};

// Audio: one entry per frame number.
class AudioResendQueue {
public:
    void request(uint32_t frame, uint32_t now);
    void clear();
    std::size_t size() const;
    enum Visit { kKeep, kDrop, kStop };
    void walk(const std::function<Visit(uint32_t, ResendEntry &)> &fn);

private:
    mutable std::mutex mtx_;
    std::map<uint32_t, ResendEntry> entries_;
};

// Receive thread, under the session lock.
void putVideoRequest(Record &r, uint32_t frame, const std::vector<uint16_t> &positions);
void putAudioResend(Record &r, const std::vector<uint32_t> &frames);
void dropByBitmap(Record &r, uint32_t frame, const std::function<bool(unsigned)> &bitSet);

// Send task steps. Video: blocks sent (at most maxSent when not 0); ends at
// the pass's end time too. Audio: frames sent.
int videoResendStep(Record &r, uint32_t passEnd, int maxSent);
int audioResendStep(Record &r, uint32_t passEnd);

} // namespace morvik

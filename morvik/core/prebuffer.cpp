/*
 * Queues a canal's outgoing items under one lock and a byte limit. put() copies data in at the
 * back, take() moves the oldest item out, and seekKeyFrame() and clean() drop what is queued.
 * Changes to the queue update bytes_ and the atomic count_ before the lock is released, which lets
 * empty() do without it.
 */
#include "prebuffer.h"

#include "log.h"
#include "morvik.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace morvik {

const char *Prebuffer::name() const {
    switch (kind_) {
    case kVideo:
        return "avPutPrebufVideo";
    case kAudio:
        return "avPutPrebufAudio";
    default:
        return "avPutPrebufIoctrl";
    }
}

void Prebuffer::setLimitKiB(uint32_t kib) {
    // 0 gives 262144 bytes, and 100000 KiB is cut to 65536 KiB. Lowering the limit drops nothing
    // already queued; put() just refuses until enough has been taken.
    const uint64_t k = kib == 0 ? kPrebufDefaultKiB : std::min(kib, kPrebufMaxKiB);
    std::lock_guard<std::mutex> g(mtx_);
    limit_ = k * 1024;
}

uint64_t Prebuffer::limit() const {
    std::lock_guard<std::mutex> g(mtx_);
    return limit_;
}

int Prebuffer::put(int canal, uint16_t codec, uint8_t flags, const void *data, std::size_t size,
                   uint32_t stamp, IoctrlDoneFn done) {
    std::lock_guard<std::mutex> g(mtx_);
    // The fill is tested before the new item is added, so the last one may overshoot: at a limit
    // of 262144 with 262000 queued, 5000 more bytes are accepted.
    if (bytes_ >= limit_ || size >= limit_) {
        MV_LOG("%s [%d] nDataSize[%d] Now Prebuffer Size[%d] Prebuffer Max Size[%d]", name(), canal,
               static_cast<int>(size), static_cast<int>(bytes_), static_cast<int>(limit_));
        return AV_ER_EXCEED_MAX_SIZE;
    }
    if (kind_ == kVideo && waitKey_) {
        if (flags == 0) {
            MV_VLOG("avPutPrebufVideo [%d] Wait Key Frame", canal);
            return AV_ER_WAIT_KEY_FRAME;
        }
        waitKey_ = false;
    }
    Item it;
    it.number = next_++;
    it.codec = codec;
    it.flags = flags;
    it.stamp = stamp;
    it.done = done;
    try {
        const auto *p = static_cast<const uint8_t *>(data);
        it.data.assign(p, p + size);
        items_.push_back(std::move(it));
    } catch (const std::bad_alloc &) {
        MV_LOG("%s [%d] malloc error", name(), canal);
        return AV_ER_MEM_INSUFF;
    }
    // Counted after the copy and the push, so running out of memory leaves the totals matching the
    // queue.
    bytes_ += size;
    count_.store(items_.size());
    return 0;
}

std::optional<Prebuffer::Item> Prebuffer::take() {
    std::lock_guard<std::mutex> g(mtx_);
    if (items_.empty())
        return std::nullopt;
    Item it = std::move(items_.front());
    items_.pop_front();
    bytes_ -= it.data.size();
    count_.store(items_.size());
    return it;
}

bool Prebuffer::frontStamp(uint32_t &stamp) const {
    std::lock_guard<std::mutex> g(mtx_);
    if (items_.empty())
        return false;
    stamp = items_.front().stamp;
    return true;
}

// With queued frames of 100 and 200 bytes before a key frame, two frames and 300 bytes go. A key
// frame already in front means nothing is dropped.
uint64_t Prebuffer::seekKeyFrame(int canal, std::size_t *frames) {
    std::lock_guard<std::mutex> g(mtx_);
    const auto key =
        std::find_if(items_.begin(), items_.end(), [](const Item &it) { return it.flags != 0; });
    if (frames)
        *frames = static_cast<std::size_t>(key - items_.begin());
    uint64_t dropped = 0;
    for (auto it = items_.begin(); it != key; ++it)
        dropped += it->data.size();
    if (key == items_.end()) {
        MV_LOG("yelm_block_FifoSeekKeyFrame [%d] Remove all frame in video prebuffer and wait next "
               "key frame",
               canal);
        items_.clear();
        waitKey_ = true;
    } else {
        MV_LOG("yelm_block_FifoSeekKeyFrame [%d] seek to key frame frmNo[%u]", canal, key->number);
        items_.erase(items_.begin(), key);
    }
    bytes_ -= dropped;
    count_.store(items_.size());
    return dropped;
}

uint64_t Prebuffer::clean() {
    std::lock_guard<std::mutex> g(mtx_);
    const uint64_t dropped = bytes_;
    items_.clear();
    bytes_ = 0;
    count_.store(0);
    if (kind_ == kVideo)
        waitKey_ = true;
    return dropped;
}

uint64_t Prebuffer::bytes() const {
    std::lock_guard<std::mutex> g(mtx_);
    return bytes_;
}

std::size_t Prebuffer::count() const {
    std::lock_guard<std::mutex> g(mtx_);
    return items_.size();
}

bool Prebuffer::waitingForKey() const {
    std::lock_guard<std::mutex> g(mtx_);
    // waitKey_ starts true for audio and control messages too, and put() does not lower it there,
    // hence the test of the kind.
    return kind_ == kVideo && waitKey_;
}

} // namespace morvik

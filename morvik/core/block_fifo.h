// Locked queue of received or stored blocks, in arrival order or ordered by
// (frame number, block position). Keeps node and byte counts so limits are
// checked without walking it. Every operation holds the queue's own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace morvik {

struct BlockNode {
    uint32_t frame = 0;
    uint16_t pos = 0;    // block position, or the count of a resend request
    uint16_t small = 0;  // frame-info size of a video block, or a counter
    uint32_t second = 0; // frame size of a video block, or a time
    uint32_t time = 0;   // time of last sending (server resend store, client requests)
    bool sent = false;   // a client request went out at least once
    std::vector<uint8_t> data;
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }
};
using NodePtr = std::unique_ptr<BlockNode>;
using Chain = std::vector<NodePtr>;

// Node holding a copy of size bytes; null when memory runs out.
NodePtr newNode(const void *data, std::size_t size);

class BlockFifo {
public:
    enum Mode { kArrival = 0, kFrameOrdered = 1 };
    static constexpr unsigned kMaxMissing = 650;
    static constexpr unsigned kMaxArrivalBlocks = 2048;

    explicit BlockFifo(Mode mode) : mode_(mode) {}
    BlockFifo(const BlockFifo &) = delete;
    BlockFifo &operator=(const BlockFifo &) = delete;

    Mode mode() const { return mode_; }

    // Returns the byte count after the put.
    uint64_t put(NodePtr node);
    // Refuses a node whose (frame, position) is queued: returns 0 and leaves
    // the node with the caller; otherwise takes it and returns non-zero.
    uint64_t putUnique(NodePtr &node);
    // Inserts a whole chain of one frame; refused (0, chain untouched) when the
    // frame is queued (frame-ordered mode).
    uint64_t putFrame(Chain &chain);

    NodePtr get();
    Chain getFrame(uint32_t frame);
    NodePtr getNode(uint32_t frame, uint16_t pos);
    int removeFrame(uint32_t frame);
    // Calls fn on the node in place, under the lock; false when absent.
    bool findNode(uint32_t frame, uint16_t pos, const std::function<void(BlockNode &)> &fn);
    // 1 with the missing positions (none: the frame is absent, ask for all of
    // it), 0 when nothing is missing.
    int getMissingPos(uint32_t frame, std::vector<uint16_t> &missing);

    uint64_t size() const;
    uint32_t count() const;
    uint32_t frameNodeCount(uint32_t frame) const;
    // (frame size, info size) of the frame's first node; (0, 0) when absent.
    std::pair<uint32_t, uint16_t> frameInfo(uint32_t frame) const;
    uint64_t removeBefore(uint32_t frame);
    uint64_t removeAfter(uint32_t frame);
    uint32_t maxFrame() const;
    uint32_t minFrame() const;
    uint32_t frameCount() const;
    // True when the frame is queued or lastSeen is at or after it; otherwise
    // advances lastSeen by one.
    bool isDuplicate(uint32_t number, uint32_t &lastSeen) const;
    void clear();

    // Visits each frame's chain in frame order (frame-ordered mode) under the
    // lock; fn may change node fields, not the chain; it returns false to stop.
    void forEachFrame(const std::function<bool(uint32_t frame, const Chain &chain)> &fn);

private:
    void account(const BlockNode &n, bool add);
    uint64_t removeIf(const std::function<bool(uint32_t)> &pred);

    const Mode mode_;
    mutable std::mutex mtx_;
    std::map<uint32_t, Chain> frames_; // frame-ordered mode
    std::deque<NodePtr> list_;         // arrival mode
    uint64_t bytes_ = 0;
    uint32_t nodes_ = 0;
};

} // namespace morvik

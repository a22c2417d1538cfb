// Block FIFO: the scenarios of both modes, and a randomised run against a
// plain reference model.
#include "block_fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using morvik::BlockFifo;
using morvik::BlockNode;
using morvik::NodePtr;

namespace {

// Builds a block whose payload is size copies of the low byte of frame + pos. The missing-position
// tests pass the frame size as second and the info size as small.
NodePtr node(uint32_t frame, uint16_t pos, std::size_t size = 4, uint32_t second = 0,
             uint16_t small = 0) {
    std::vector<uint8_t> d(size, static_cast<uint8_t>(frame + pos));
    NodePtr n = morvik::newNode(d.data(), d.size());
    n->frame = frame;
    n->pos = pos;
    n->second = second;
    n->small = small;
    return n;
}

// Keeps the chain's order, so comparing the result checks the sequence as well as the contents.
std::vector<uint16_t> positions(const morvik::Chain &c) {
    std::vector<uint16_t> p;
    for (const NodePtr &n : c)
        p.push_back(n->pos);
    return p;
}

} // namespace

// Blocks go in out of order, four of 4 bytes each, hence 16. Taking frame 7 from behind frame 5
// must return its positions sorted and leave frame 5 for get().
TEST(MorvikFifo, FrameOrderedGetFrameThenGet) {
    BlockFifo f(BlockFifo::kFrameOrdered);
    f.put(node(7, 3));
    f.put(node(7, 1));
    f.put(node(5, 0));
    f.put(node(7, 2));
    EXPECT_EQ(f.count(), 4u);
    EXPECT_EQ(f.size(), 16u);
    EXPECT_EQ(f.minFrame(), 5u);
    EXPECT_EQ(f.maxFrame(), 7u);
    EXPECT_EQ(f.frameCount(), 2u);
    EXPECT_EQ(positions(f.getFrame(7)), (std::vector<uint16_t>{1, 2, 3}));
    NodePtr n = f.get();
    // ASSERT rather than EXPECT, because the lines below dereference n.
    ASSERT_TRUE(n);
    EXPECT_EQ(n->frame, 5u);
    EXPECT_EQ(n->pos, 0u);
    EXPECT_EQ(f.count(), 0u);
    EXPECT_EQ(f.size(), 0u);
    EXPECT_FALSE(f.get());
}

TEST(MorvikFifo, PutUniqueRefusesRepeatsInBothModes) {
    for (auto mode : {BlockFifo::kFrameOrdered, BlockFifo::kArrival}) {
        BlockFifo f(mode);
        NodePtr a = node(7, 1);
        EXPECT_NE(f.putUnique(a), 0u);
        // An accepted node is moved out of the caller's pointer, which is therefore empty
        // afterwards.
        EXPECT_FALSE(a);
        NodePtr b = node(7, 1);
        EXPECT_EQ(f.putUnique(b), 0u);
        EXPECT_TRUE(b); // a refused node stays with the caller
        EXPECT_EQ(f.count(), 1u);
        EXPECT_EQ(f.size(), 4u);
        NodePtr empty = node(8, 0, 0);
        EXPECT_NE(f.putUnique(empty), 0u); // non-zero even when nothing counts
    }
}

// The expected lists follow from 1024-byte blocks over frame size plus info size: 2500 + 16 = 2516
// needs positions 0 to 2, and 1008 + 17 = 1025 just spills into position 1. An absent frame
// returns 1 with an empty list, which tells it apart from a complete one, which returns 0.
TEST(MorvikFifo, MissingPositions) {
    struct Case {
        const char *name;
        std::vector<uint16_t> present;
        uint32_t frameSize;
        uint16_t infoSize;
        int want;
        std::vector<uint16_t> missing;
    };
    const std::vector<Case> cases = {
        {"gap in the middle", {0, 2}, 2500, 16, 1, {1}}, {"complete", {0, 1, 2}, 2500, 16, 0, {}},
        {"frame absent", {}, 2500, 16, 1, {}},           {"tail missing", {0}, 3000, 16, 1, {1, 2}},
        {"info-only block", {0}, 1008, 17, 1, {1}},
    };
    for (auto mode : {BlockFifo::kFrameOrdered, BlockFifo::kArrival}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            BlockFifo f(mode);
            f.put(node(99, 0, 4, 100, 0)); // another frame must not matter
            for (uint16_t p : c.present)
                f.put(node(3, p, 1024, c.frameSize, c.infoSize));
            std::vector<uint16_t> missing;
            EXPECT_EQ(f.getMissingPos(3, missing), c.want);
            EXPECT_EQ(missing, c.missing);
        }
    }
}

TEST(MorvikFifo, MissingListIsCapped) {
    BlockFifo f(BlockFifo::kFrameOrdered);
    // 4 MiB in 1024-byte blocks makes 4096 positions, of which only 0 is present. The list must
    // stop at kMaxMissing and keep the lowest positions, starting at 1.
    f.put(node(1, 0, 1024, 4 * 1024 * 1024, 0));
    std::vector<uint16_t> missing;
    EXPECT_EQ(f.getMissingPos(1, missing), 1);
    EXPECT_EQ(missing.size(), BlockFifo::kMaxMissing);
    EXPECT_EQ(missing.front(), 1u);
}

TEST(MorvikFifo, RemoveBeforeAfterAndFrameQueries) {
    for (auto mode : {BlockFifo::kFrameOrdered, BlockFifo::kArrival}) {
        BlockFifo f(mode);
        // Each frame gets two blocks of 10 bytes, so removing a frame frees 20.
        for (uint32_t fr : {4u, 1u, 3u, 2u, 5u})
            for (uint16_t p = 0; p < 2; ++p)
                f.put(node(fr, p, 10, 2000, 16));
        EXPECT_EQ(f.frameNodeCount(3), 2u);
        EXPECT_EQ(f.frameInfo(3), std::make_pair(2000u, static_cast<uint16_t>(16)));
        EXPECT_EQ(f.frameInfo(42), std::make_pair(0u, static_cast<uint16_t>(0)));
        // Both bounds are exclusive: removeBefore(3) frees frames 1 and 2, 40 bytes, and
        // removeAfter(4) frees only frame 5, 20 bytes.
        EXPECT_EQ(f.removeBefore(3), 40u);
        EXPECT_EQ(f.removeAfter(4), 20u);
        EXPECT_EQ(f.minFrame(), 3u);
        EXPECT_EQ(f.maxFrame(), 4u);
        EXPECT_EQ(f.frameCount(), 2u);
        // The second call finds nothing left to remove and reports -1.
        EXPECT_EQ(f.removeFrame(3), 0);
        EXPECT_EQ(f.removeFrame(3), -1);
        // getNode takes the block out of the queue, so asking again fails. findNode works on the
        // block in place, so the time set by one call is seen by the next.
        NodePtr n = f.getNode(4, 1);
        ASSERT_TRUE(n);
        EXPECT_FALSE(f.getNode(4, 1));
        EXPECT_TRUE(f.findNode(4, 0, [](BlockNode &b) { b.time = 77; }));
        EXPECT_TRUE(f.findNode(4, 0, [](BlockNode &b) { EXPECT_EQ(b.time, 77u); }));
        EXPECT_FALSE(f.findNode(4, 1, [](BlockNode &) {}));
        f.clear();
        EXPECT_EQ(f.count(), 0u);
        EXPECT_EQ(f.size(), 0u);
        EXPECT_EQ(f.maxFrame(), 0u);
    }
}

// Refusal goes by frame number alone: position 2 is new, yet frame 6 is already queued. An
// accepted chain is emptied, a refused one stays with the caller, and blocks chained as 1, 0 come
// out as 0, 1.
TEST(MorvikFifo, PutFrameRefusesAQueuedFrame) {
    BlockFifo f(BlockFifo::kFrameOrdered);
    morvik::Chain c;
    c.push_back(node(6, 1));
    c.push_back(node(6, 0));
    EXPECT_NE(f.putFrame(c), 0u);
    EXPECT_TRUE(c.empty());
    morvik::Chain again;
    again.push_back(node(6, 2));
    EXPECT_EQ(f.putFrame(again), 0u);
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(positions(f.getFrame(6)), (std::vector<uint16_t>{0, 1}));
}

TEST(MorvikFifo, IsDuplicate) {
    BlockFifo f(BlockFifo::kArrival);
    f.put(node(10, 0));
    // last is passed by reference and moves only when a frame is accepted as new, so the checks
    // depend on their order: it stays 3 until frame 4 makes it 4.
    uint32_t last = 3;
    EXPECT_TRUE(f.isDuplicate(10, last)); // queued
    EXPECT_TRUE(f.isDuplicate(2, last));  // at or before the last seen
    EXPECT_TRUE(f.isDuplicate(3, last));
    EXPECT_FALSE(f.isDuplicate(4, last));
    EXPECT_EQ(last, 4u);
    uint32_t wrap = 0xFFFFFFFFu;
    EXPECT_FALSE(f.isDuplicate(0, wrap)); // 0 follows 0xFFFFFFFF
}

// A plain model: a vector kept in the order each mode defines.
class ReferenceFifo {
public:
    // With ordered false, sort() does nothing and the vector keeps arrival order.
    explicit ReferenceFifo(bool ordered) : ordered_(ordered) {}
    // Does not look for repeats; the caller asks has() first.
    void put(uint32_t frame, uint16_t pos, uint32_t size) {
        Item it{frame, pos, size, seq_++};
        items_.push_back(it);
        sort();
    }
    bool has(uint32_t frame, uint16_t pos) const {
        return std::any_of(items_.begin(), items_.end(),
                           [&](const Item &i) { return i.frame == frame && i.pos == pos; });
    }
    bool get(uint32_t &frame, uint16_t &pos) {
        if (items_.empty())
            return false;
        frame = items_.front().frame;
        pos = items_.front().pos;
        items_.erase(items_.begin());
        return true;
    }
    // Removes the frame's blocks and returns their positions in queue order: ascending when
    // ordered, as they arrived otherwise.
    std::vector<uint16_t> getFrame(uint32_t frame) {
        std::vector<uint16_t> out;
        for (auto it = items_.begin(); it != items_.end();) {
            if (it->frame == frame) {
                out.push_back(it->pos);
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // Removes one block and writes size only when it is found.
    bool take(uint32_t frame, uint16_t pos, uint32_t &size) {
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it->frame == frame && it->pos == pos) {
                size = it->size;
                items_.erase(it);
                return true;
            }
        }
        return false;
    }
    // Drops frames strictly below the bound and returns the bytes freed. The comparison is plain,
    // without wrap-around, which suffices for the small frame numbers of the randomised run.
    uint64_t removeBefore(uint32_t frame) {
        uint64_t freed = 0;
        items_.erase(std::remove_if(items_.begin(), items_.end(),
                                    [&](const Item &i) {
                                        if (i.frame >= frame)
                                            return false;
                                        freed += i.size;
                                        return true;
                                    }),
                     items_.end());
        return freed;
    }
    uint64_t bytes() const {
        uint64_t b = 0;
        for (const Item &i : items_)
            b += i.size;
        return b;
    }
    std::size_t count() const { return items_.size(); }

private:
    struct Item {
        uint32_t frame;
        uint16_t pos;
        uint32_t size;
        uint64_t seq;
    };
    void sort() {
        if (ordered_)
            std::stable_sort(items_.begin(), items_.end(), [](const Item &a, const Item &b) {
                // Orders by frame, then by position within the frame.
                return a.frame != b.frame ? a.frame < b.frame : a.pos < b.pos;
            });
    }
    bool ordered_;
    uint64_t seq_ = 0;
    std::vector<Item> items_;
};

// Applies the same random operations to both queues and compares results after each step. Two of
// six picks insert, and the others remove by different routes.
TEST(MorvikFifo, RandomisedAgainstReference) {
    for (auto mode : {BlockFifo::kFrameOrdered, BlockFifo::kArrival}) {
        SCOPED_TRACE(mode);
        // A fixed seed per mode makes a failing run repeatable.
        std::mt19937 rng(20261221 + mode);
        BlockFifo f(mode);
        ReferenceFifo ref(mode == BlockFifo::kFrameOrdered);
        for (int step = 0; step < 20000; ++step) {
            // 24 frames by 6 positions give only 144 different blocks, so repeats and successful
            // lookups come up often.
            const uint32_t frame = rng() % 24;
            const uint16_t pos = static_cast<uint16_t>(rng() % 6);
            switch (rng() % 6) {
            case 0:
            case 1: {
                // Size 0 is included, so putUnique must still return non-zero for an empty block
                // it accepts.
                const uint32_t size = rng() % 50;
                NodePtr n = node(frame, pos, size);
                const bool dup = ref.has(frame, pos);
                EXPECT_EQ(f.putUnique(n) == 0, dup);
                if (!dup)
                    ref.put(frame, pos, size);
                break;
            }
            case 2: {
                uint32_t fr = 0;
                uint16_t p = 0;
                NodePtr n = f.get();
                // Both queues are popped here, even when empty. A mismatch ends the test, since
                // the two would no longer hold the same blocks.
                ASSERT_EQ(static_cast<bool>(n), ref.get(fr, p));
                if (n) {
                    EXPECT_EQ(n->frame, fr);
                    EXPECT_EQ(n->pos, p);
                }
                break;
            }
            case 3:
                EXPECT_EQ(positions(f.getFrame(frame)), ref.getFrame(frame));
                break;
            case 4:
                // Runs on one in eight of these picks, as a high bound can clear most of the queue
                // at once.
                if (rng() % 8 == 0) {
                    EXPECT_EQ(f.removeBefore(frame), ref.removeBefore(frame));
                }
                break;
            default: {
                NodePtr n = f.getNode(frame, pos);
                uint32_t size = 0;
                ASSERT_EQ(static_cast<bool>(n), ref.take(frame, pos, size));
                if (n) {
                    EXPECT_EQ(n->size(), size);
                }
                break;
            }
            }
            // Checking the totals after each step catches a wrong count or byte sum at the
            // operation that caused it.
            ASSERT_EQ(f.count(), ref.count());
            ASSERT_EQ(f.size(), ref.bytes());
        }
    }
}

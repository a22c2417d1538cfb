/*
 * Stores blocks in one of two containers, picked at construction: a deque in arrival order, or a
 * map from frame number to a chain sorted by position. Nodes are moved in by the put calls and out
 * by the get calls, so a queued node belongs to the queue alone. Insertions and removals go
 * through account, which keeps the byte and node counts in step; clear zeroes them instead. A
 * chain that runs empty is erased from the map, and get relies on that. The mutex is not
 * recursive, so callbacks run under it must not call back into the queue.
 */
#include "block_fifo.h"

#include "clock.h"
#include "log.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace morvik {

// Null data with a non-zero size gives a zero-filled buffer of that size.
NodePtr newNode(const void *data, std::size_t size) {
    try {
        NodePtr n(new BlockNode);
        if (size) {
            n->data.resize(size);
            if (data)
                std::memcpy(n->data.data(), data, size);
        }
        return n;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

namespace {

// Index after the last node with a position not above pos, so an equal
// position goes after the existing one.
std::size_t insertAt(const Chain &chain, uint16_t pos) {
    // Needs the chain sorted by pos: for positions 0, 2, 2, 5 and pos 2 the result is 3.
    auto it = std::upper_bound(chain.begin(), chain.end(), pos,
                               [](uint16_t p, const NodePtr &n) { return p < n->pos; });
    return static_cast<std::size_t>(it - chain.begin());
}

// Rounds the frame plus its info up to blocks of 1024 bytes: 3000 + 48 gives 4071 / 1024 = 3. The
// sum is 64-bit because the two fields together can pass 32 bits.
uint64_t frameBlocks(const BlockNode &first) {
    return (uint64_t{first.second} + first.small + 1023) / 1024;
}

} // namespace

// Call with mtx_ held. It reads the node's current data size, so a queued node must leave with the
// size it came in with or the byte count drifts.
void BlockFifo::account(const BlockNode &n, bool add) {
    if (add) {
        bytes_ += n.size();
        ++nodes_;
        return;
    }
    bytes_ = bytes_ >= n.size() ? bytes_ - n.size() : 0;
    if (nodes_ > 0)
        --nodes_;
    else
        MV_LOG("\n???\n");
}

uint64_t BlockFifo::put(NodePtr node) {
    // Asked before locking, because size() takes the same mutex.
    if (!node)
        return size();
    std::lock_guard<std::mutex> lock(mtx_);
    account(*node, true);
    if (mode_ == kArrival) {
        list_.push_back(std::move(node));
    } else {
        Chain &chain = frames_[node->frame];
        const std::size_t at = insertAt(chain, node->pos);
        chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    }
    return bytes_;
}

uint64_t BlockFifo::putUnique(NodePtr &node) {
    if (!node)
        return 0;
    std::lock_guard<std::mutex> lock(mtx_);
    if (mode_ == kArrival) {
        for (const NodePtr &n : list_)
            if (n->frame == node->frame && n->pos == node->pos)
                return 0;
        account(*node, true);
        list_.push_back(std::move(node));
    } else {
        // A chain created here is empty, so it holds no duplicate and the insertion below follows;
        // a refusal leaves no empty chain behind.
        Chain &chain = frames_[node->frame];
        for (const NodePtr &n : chain)
            if (n->pos == node->pos)
                return 0;
        account(*node, true);
        const std::size_t at = insertAt(chain, node->pos);
        chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    }
    // Zero means refused, so a queue holding only empty nodes reports 1.
    return bytes_ ? bytes_ : 1;
}

uint64_t BlockFifo::putFrame(Chain &chain) {
    if (chain.empty())
        return 0;
    std::lock_guard<std::mutex> lock(mtx_);
    if (mode_ == kArrival) {
        // Arrival mode takes the chain as it is, without looking for duplicates.
        for (NodePtr &n : chain) {
            account(*n, true);
            list_.push_back(std::move(n));
        }
        chain.clear();
        return bytes_ ? bytes_ : 1;
    }
    // The first node's frame number keys the whole chain, so the nodes must share it; they may
    // come in any order, as each is sorted in.
    const uint32_t frame = chain.front()->frame;
    if (frames_.count(frame)) {
        MV_LOG("\n_BinaryTreeInsertFrame == 0\n");
        return 0;
    }
    Chain &dst = frames_[frame];
    for (NodePtr &n : chain) {
        account(*n, true);
        const std::size_t at = insertAt(dst, n->pos);
        dst.insert(dst.begin() + static_cast<std::ptrdiff_t>(at), std::move(n));
    }
    // The moves left null pointers behind; clearing keeps the caller from using them.
    chain.clear();
    return bytes_ ? bytes_ : 1;
}

NodePtr BlockFifo::get() {
    std::lock_guard<std::mutex> lock(mtx_);
    NodePtr n;
    if (mode_ == kArrival) {
        if (list_.empty())
            return nullptr;
        n = std::move(list_.front());
        list_.pop_front();
    } else {
        if (frames_.empty())
            return nullptr;
        // Lowest frame number first, by plain numeric order, then its lowest position.
        auto it = frames_.begin();
        n = std::move(it->second.front());
        it->second.erase(it->second.begin());
        if (it->second.empty())
            frames_.erase(it);
    }
    account(*n, false);
    return n;
}

Chain BlockFifo::getFrame(uint32_t frame) {
    std::lock_guard<std::mutex> lock(mtx_);
    Chain out;
    if (mode_ == kArrival) {
        for (auto it = list_.begin(); it != list_.end();) {
            if ((*it)->frame == frame) {
                // Counted out before the move, after which the iterator points at a null node.
                account(**it, false);
                out.push_back(std::move(*it));
                it = list_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    auto it = frames_.find(frame);
    if (it == frames_.end())
        return out;
    out = std::move(it->second);
    frames_.erase(it);
    for (const NodePtr &n : out)
        account(*n, false);
    return out;
}

NodePtr BlockFifo::getNode(uint32_t frame, uint16_t pos) {
    std::lock_guard<std::mutex> lock(mtx_);
    NodePtr n;
    if (mode_ == kArrival) {
        for (auto it = list_.begin(); it != list_.end(); ++it) {
            if ((*it)->frame == frame && (*it)->pos == pos) {
                n = std::move(*it);
                list_.erase(it);
                break;
            }
        }
    } else {
        auto f = frames_.find(frame);
        if (f == frames_.end())
            return nullptr;
        Chain &chain = f->second;
        for (auto it = chain.begin(); it != chain.end(); ++it) {
            if ((*it)->pos == pos) {
                n = std::move(*it);
                chain.erase(it);
                break;
            }
        }
        // Keeps the map free of empty chains, whose front get would otherwise read.
        if (chain.empty())
            frames_.erase(f);
    }
    if (n)
        account(*n, false);
    return n;
}

int BlockFifo::removeFrame(uint32_t frame) {
    // The nodes are freed when c goes out of scope, after getFrame has released the lock.
    Chain c = getFrame(frame);
    return c.empty() ? -1 : 0;
}

// fn must keep frame, pos and the data size: the first two decide where the node is filed, and the
// last is already counted.
bool BlockFifo::findNode(uint32_t frame, uint16_t pos, const std::function<void(BlockNode &)> &fn) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (mode_ == kArrival) {
        for (NodePtr &n : list_) {
            if (n->frame == frame && n->pos == pos) {
                fn(*n);
                return true;
            }
        }
        return false;
    }
    auto f = frames_.find(frame);
    if (f == frames_.end())
        return false;
    for (NodePtr &n : f->second) {
        if (n->pos == pos) {
            fn(*n);
            return true;
        }
    }
    return false;
}

// The expected number of blocks comes from the sizes in the frame's first queued node. With 2500
// bytes and no info that is 3 blocks; if positions 0 and 2 are queued, missing becomes {1} and the
// result is 1. An absent frame also returns 1, with the list empty.
int BlockFifo::getMissingPos(uint32_t frame, std::vector<uint16_t> &missing) {
    missing.clear();
    std::lock_guard<std::mutex> lock(mtx_);
    std::vector<bool> have;
    uint64_t blocks = 0;
    unsigned cap = kMaxMissing;
    if (mode_ == kArrival) {
        const BlockNode *first = nullptr;
        for (const NodePtr &n : list_) {
            if (n->frame != frame)
                continue;
            if (!first) {
                first = n.get();
                blocks = std::min<uint64_t>(frameBlocks(*first), kMaxArrivalBlocks);
                have.assign(static_cast<std::size_t>(blocks), false);
            }
            if (n->pos < blocks)
                have[n->pos] = true;
        }
        if (!first)
            return 1;
        cap = kMaxArrivalBlocks;
    } else {
        auto f = frames_.find(frame);
        if (f == frames_.end() || f->second.empty())
            return 1;
        blocks = frameBlocks(*f->second.front());
        // A position has 16 bits, so the table needs no more than 65536 entries; the list itself
        // stops at cap, 650 in this mode.
        have.assign(static_cast<std::size_t>(std::min<uint64_t>(blocks, 65536)), false);
        for (const NodePtr &n : f->second)
            if (n->pos < have.size())
                have[n->pos] = true;
    }
    for (std::size_t i = 0; i < have.size() && missing.size() < cap; ++i)
        if (!have[i])
            missing.push_back(static_cast<uint16_t>(i));
    return missing.empty() ? 0 : 1;
}

uint64_t BlockFifo::size() const {
    std::lock_guard<std::mutex> lock(mtx_);
    return bytes_;
}

uint32_t BlockFifo::count() const {
    std::lock_guard<std::mutex> lock(mtx_);
    return nodes_;
}

uint32_t BlockFifo::frameNodeCount(uint32_t frame) const {
    std::lock_guard<std::mutex> lock(mtx_);
    if (mode_ == kArrival)
        return static_cast<uint32_t>(std::count_if(
            list_.begin(), list_.end(), [frame](const NodePtr &n) { return n->frame == frame; }));
    auto f = frames_.find(frame);
    return f == frames_.end() ? 0 : static_cast<uint32_t>(f->second.size());
}

std::pair<uint32_t, uint16_t> BlockFifo::frameInfo(uint32_t frame) const {
    std::lock_guard<std::mutex> lock(mtx_);
    if (mode_ == kArrival) {
        for (const NodePtr &n : list_)
            if (n->frame == frame)
                return {n->second, n->small};
        return {0, 0};
    }
    auto f = frames_.find(frame);
    if (f == frames_.end() || f->second.empty())
        return {0, 0};
    return {f->second.front()->second, f->second.front()->small};
}

// pred sees frame numbers only and is asked once per node in arrival mode, once per frame in the
// other. The result is the number of bytes freed.
uint64_t BlockFifo::removeIf(const std::function<bool(uint32_t)> &pred) {
    std::lock_guard<std::mutex> lock(mtx_);
    uint64_t freed = 0;
    if (mode_ == kArrival) {
        for (auto it = list_.begin(); it != list_.end();) {
            if (pred((*it)->frame)) {
                freed += (*it)->size();
                account(**it, false);
                it = list_.erase(it);
            } else {
                ++it;
            }
        }
        return freed;
    }
    for (auto it = frames_.begin(); it != frames_.end();) {
        if (pred(it->first)) {
            for (const NodePtr &n : it->second) {
                freed += n->size();
                account(*n, false);
            }
            it = frames_.erase(it);
        } else {
            ++it;
        }
    }
    return freed;
}

// Plain numeric comparison; the frame itself stays, here and in removeAfter.
uint64_t BlockFifo::removeBefore(uint32_t frame) {
    return removeIf([frame](uint32_t f) { return f < frame; });
}

uint64_t BlockFifo::removeAfter(uint32_t frame) {
    return removeIf([frame](uint32_t f) { return f > frame; });
}

uint32_t BlockFifo::maxFrame() const {
    std::lock_guard<std::mutex> lock(mtx_);
    if (mode_ == kArrival) {
        uint32_t m = 0;
        for (const NodePtr &n : list_)
            m = std::max(m, n->frame);
        return m;
    }
    return frames_.empty() ? 0 : frames_.rbegin()->first;
}

uint32_t BlockFifo::minFrame() const {
    std::lock_guard<std::mutex> lock(mtx_);
    if (mode_ == kArrival) {
        // Without this test an empty queue would report UINT32_MAX. A result of 0 can mean an
        // empty queue or frame 0.
        if (list_.empty())
            return 0;
        uint32_t m = UINT32_MAX;
        for (const NodePtr &n : list_)
            m = std::min(m, n->frame);
        return m;
    }
    return frames_.empty() ? 0 : frames_.begin()->first;
}

uint32_t BlockFifo::frameCount() const {
    std::lock_guard<std::mutex> lock(mtx_);
    if (mode_ == kArrival) {
        // Frames may be interleaved in arrival order, so each number is looked up among those
        // seen; the cost grows with nodes times frames.
        std::vector<uint32_t> seen;
        for (const NodePtr &n : list_)
            if (std::find(seen.begin(), seen.end(), n->frame) == seen.end())
                seen.push_back(n->frame);
        return static_cast<uint32_t>(seen.size());
    }
    return static_cast<uint32_t>(frames_.size());
}

// Changes only the caller's counter: with lastSeen 5, an unqueued 9 returns false and moves it to
// 6.
bool BlockFifo::isDuplicate(uint32_t number, uint32_t &lastSeen) const {
    std::lock_guard<std::mutex> lock(mtx_);
    bool queued = false;
    if (mode_ == kArrival) {
        for (const NodePtr &n : list_)
            if (n->frame == number) {
                queued = true;
                break;
            }
    } else {
        queued = frames_.count(number) != 0;
    }
    if (queued || !seqAfter(number, lastSeen))
        return true;
    ++lastSeen;
    return false;
}

void BlockFifo::clear() {
    std::lock_guard<std::mutex> lock(mtx_);
    frames_.clear();
    list_.clear();
    bytes_ = 0;
    nodes_ = 0;
}

// Walks frames_ only, so in arrival mode fn is never called.
void BlockFifo::forEachFrame(const std::function<bool(uint32_t, const Chain &)> &fn) {
    std::lock_guard<std::mutex> lock(mtx_);
    for (auto &[frame, chain] : frames_)
        if (!fn(frame, chain))
            break;
}

} // namespace morvik

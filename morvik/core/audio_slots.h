// The audio slots of one channel: a fixed table of frames in states empty,
// reserved for writing, ready, and taken. Guarded by the session lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace morvik {

enum SlotState : uint8_t { kSlotEmpty = 0, kSlotForWrite = 1, kSlotReady = 2, kSlotForRead = 3 };

struct AudioSlot {
    uint32_t frame = 0;
    uint16_t infoSize = 0;
    uint16_t dataSize = 0;
    SlotState state = kSlotEmpty;
    std::vector<uint8_t> buffer; // info then data
};

class AudioSlots {
public:
    static constexpr int kMax = 256;
    static constexpr int kDefaultInUse = 128;

    int inUse() const { return inUse_; }
    AudioSlot &at(int i) { return slots_[static_cast<std::size_t>(i)]; }

    int reserveEmptyOrOldest(); // -1 when every slot is reserved or taken
    int reserveEmpty();
    int fill(int slot, uint32_t frame, const uint8_t *info, uint16_t infoSize, const uint8_t *data,
             uint16_t dataSize);
    int findReady(uint32_t frame);     // marks it taken; -1 when absent
    int holding(uint32_t frame) const; // READY slot with the frame, unmarked
    // Smallest READY frame (wrap-aware when `wrapAware`), marked taken.
    int takeSmallest(uint32_t &frame, bool wrapAware);
    bool smallestReady(uint32_t &frame) const; // wrap-aware, unmarked
    enum RetrieveMode { kTake, kPeek };
    int retrieve(int slot, uint8_t *data, int dataMax, uint8_t *info, int infoMax, int *infoSize,
                 RetrieveMode mode);
    void release(int slot, SlotState to) { at(slot).state = to; }
    int readyCount() const;
    // Frames in [from, to) not held by a READY slot; nothing when the span is
    // 256 or more.
    std::vector<uint32_t> missing(uint32_t from, uint32_t to) const;
    void grow(int n);
    void resetAll();
    void dropAfter(uint32_t frame); // READY slots at or after frame become empty
    int slotOfHighest(uint32_t highest) const;

private:
    std::array<AudioSlot, kMax> slots_{};
    int inUse_ = kDefaultInUse;
};

} // namespace morvik

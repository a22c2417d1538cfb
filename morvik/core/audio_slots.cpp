/*
 * Moves a channel's audio frames through a fixed table of slots. A writer reserves a slot, then
 * fills it, which makes it ready; a reader marks a ready slot taken, by frame number or as the
 * smallest, then copies it out and frees it or leaves it ready. The slot's state is the hand-over
 * between these steps. Searches stop at inUse_, and nothing here locks, so the caller must.
 */
#include "audio_slots.h"

#include "clock.h"
#include "log.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace morvik {

int AudioSlots::reserveEmptyOrOldest() {
    int cand = -1;
    for (int i = 0; i < inUse_; ++i) {
        AudioSlot &s = at(i);
        if (s.state == kSlotEmpty) {
            s.state = kSlotForWrite;
            return i;
        }
        // The signed difference keeps the age test right across the wrap: candidate 2 against
        // frame 0xFFFFFFFE gives 4, so the latter is older and is given up first.
        if (s.state == kSlotReady &&
            (cand < 0 || static_cast<int32_t>(at(cand).frame - s.frame) >= 1))
            cand = i;
    }
    if (cand >= 0)
        at(cand).state = kSlotForWrite;
    return cand;
}

int AudioSlots::reserveEmpty() {
    for (int i = 0; i < inUse_; ++i)
        if (at(i).state == kSlotEmpty) {
            at(i).state = kSlotForWrite;
            return i;
        }
    return -1;
}

// On -20000 the state is left alone, so a reserved slot stays reserved until it is released;
// running out of memory frees it.
int AudioSlots::fill(int slot, uint32_t frame, const uint8_t *info, uint16_t infoSize,
                     const uint8_t *data, uint16_t dataSize) {
    AudioSlot &s = at(slot);
    if (s.state != kSlotForWrite)
        return -20000;
    if ((infoSize && !info) || (dataSize && !data))
        return -20000;
    try {
        s.buffer.resize(std::size_t{infoSize} + dataSize);
    } catch (const std::bad_alloc &) {
        s.state = kSlotEmpty;
        return -20003;
    }
    if (infoSize)
        std::memcpy(s.buffer.data(), info, infoSize);
    if (dataSize)
        std::memcpy(s.buffer.data() + infoSize, data, dataSize);
    s.frame = frame;
    s.infoSize = infoSize;
    s.dataSize = dataSize;
    s.state = kSlotReady;
    return 0;
}

int AudioSlots::holding(uint32_t frame) const {
    for (int i = 0; i < inUse_; ++i)
        if (slots_[static_cast<std::size_t>(i)].state == kSlotReady &&
            slots_[static_cast<std::size_t>(i)].frame == frame)
            return i;
    return -1;
}

int AudioSlots::findReady(uint32_t frame) {
    int i = holding(frame);
    if (i >= 0)
        at(i).state = kSlotForRead;
    return i;
}

bool AudioSlots::smallestReady(uint32_t &frame) const {
    int best = -1;
    for (int i = 0; i < inUse_; ++i) {
        const AudioSlot &s = slots_[static_cast<std::size_t>(i)];
        if (s.state == kSlotReady &&
            (best < 0 || seqAfter(slots_[static_cast<std::size_t>(best)].frame, s.frame)))
            best = i;
    }
    if (best < 0)
        return false;
    frame = slots_[static_cast<std::size_t>(best)].frame;
    return true;
}

int AudioSlots::takeSmallest(uint32_t &frame, bool wrapAware) {
    int best = -1;
    for (int i = 0; i < inUse_; ++i) {
        const AudioSlot &s = at(i);
        if (s.state != kSlotReady)
            continue;
        // With 0xFFFFFFFF and 0 both ready, plain order takes 0 and wrap-aware order takes
        // 0xFFFFFFFF.
        if (best < 0 || (wrapAware ? seqAfter(at(best).frame, s.frame) : s.frame < at(best).frame))
            best = i;
    }
    if (best >= 0) {
        at(best).state = kSlotForRead;
        frame = at(best).frame;
    }
    return best;
}

int AudioSlots::retrieve(int slot, uint8_t *data, int dataMax, uint8_t *info, int infoMax,
                         int *infoSize, RetrieveMode mode) {
    AudioSlot &s = at(slot);
    if (s.state != kSlotForRead)
        return -20000;
    // A data buffer that is too small leaves the slot taken, so the caller can retry with more
    // room or release it.
    if (s.dataSize > dataMax)
        return -20001;
    if (infoMax > 0 && !info)
        return -20000;
    // Info is cut to what fits without an error; infoSize reports the full length, so the caller
    // can see the cut.
    const int infoCopy = std::min<int>(s.infoSize, std::max(infoMax, 0));
    if (infoCopy > 0)
        std::memcpy(info, s.buffer.data(), static_cast<std::size_t>(infoCopy));
    if (infoSize)
        *infoSize = s.infoSize;
    if (s.dataSize)
        std::memcpy(data, s.buffer.data() + s.infoSize, s.dataSize);
    s.state = mode == kTake ? kSlotEmpty : kSlotReady;
    return s.dataSize;
}

int AudioSlots::readyCount() const {
    int n = 0;
    for (int i = 0; i < inUse_; ++i)
        n += slots_[static_cast<std::size_t>(i)].state == kSlotReady;
    return n;
}

std::vector<uint32_t> AudioSlots::missing(uint32_t from, uint32_t to) const {
    std::vector<uint32_t> out;
    // Unsigned span: from 0xFFFFFFFE to 2 is 4 and passes, while a to just before from becomes
    // huge and returns nothing.
    if (to - from >= static_cast<uint32_t>(kMax))
        return out;
    for (uint32_t f = from; f != to; ++f)
        if (holding(f) < 0)
            out.push_back(f);
    return out;
}

// Only raises the count, up to kMax, and clears the slots it adds; resetAll is what brings it back
// down.
void AudioSlots::grow(int n) {
    n = std::min(n, kMax);
    for (int i = inUse_; i < n; ++i)
        at(i) = AudioSlot{};
    inUse_ = std::max(inUse_, n);
}

void AudioSlots::resetAll() {
    for (AudioSlot &s : slots_)
        s = AudioSlot{};
    inUse_ = kDefaultInUse;
}

void AudioSlots::dropAfter(uint32_t frame) {
    for (int i = 0; i < inUse_; ++i)
        if (at(i).state == kSlotReady && !seqAfter(frame, at(i).frame))
            at(i).state = kSlotEmpty;
}

// Falls back to slot 0, so a result of 0 does not prove that the frame is held.
int AudioSlots::slotOfHighest(uint32_t highest) const {
    int i = holding(highest);
    return i >= 0 ? i : 0;
}

} // namespace morvik

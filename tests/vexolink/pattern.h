// Test packets whose size and bytes follow from (index, channel), so a
// receiver can tell a whole packet from a cut or mixed one.
#pragma once

#include <cstdint>
#include <cstring>

namespace vxtest {

constexpr int kMinSize = 24;
constexpr int kMaxSize = 1334;

inline uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline int packetSize(uint32_t index, uint8_t channel) {
    return kMinSize + static_cast<int>(mix(index * 257u + channel) % (kMaxSize - kMinSize + 1));
}

inline uint8_t patternByte(uint32_t index, uint8_t channel, int k) {
    return static_cast<uint8_t>(
        mix(index ^ (static_cast<uint32_t>(channel) << 24) ^ (static_cast<uint32_t>(k) << 8)));
}

// Returns the size written into buf (at least kMaxSize bytes).
inline int makePacket(uint32_t index, uint8_t channel, char *buf) {
    const int size = packetSize(index, channel);
    for (int i = 0; i < 4; ++i)
        buf[i] = static_cast<char>(index >> (8 * i));
    buf[4] = static_cast<char>(channel);
    for (int k = 5; k < size; ++k)
        buf[k] = static_cast<char>(patternByte(index, channel, k));
    return size;
}

// The packet's index when it is whole and on the right channel, else -1.
inline long checkPacket(const char *buf, int size, uint8_t channel) {
    if (size < kMinSize || size > kMaxSize)
        return -1;
    uint32_t index = 0;
    for (int i = 0; i < 4; ++i)
        index |= static_cast<uint32_t>(static_cast<uint8_t>(buf[i])) << (8 * i);
    if (static_cast<uint8_t>(buf[4]) != channel || size != packetSize(index, channel))
        return -1;
    for (int k = 5; k < size; ++k) {
        if (static_cast<uint8_t>(buf[k]) != patternByte(index, channel, k))
            return -1;
    }
    return static_cast<long>(index);
}

} // namespace vxtest

#pragma once
// Little-endian field access for wire records. Callers check bounds first:
// these helpers read and write exactly the bytes they are given.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zoctrl {
namespace bytes {

inline void putU8(uint8_t *p, size_t off, uint8_t v) {
    p[off] = v;
}

inline void putU16(uint8_t *p, size_t off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(uint8_t *p, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void putI32(uint8_t *p, size_t off, int32_t v) {
    putU32(p, off, static_cast<uint32_t>(v));
}

inline uint16_t getU16(const uint8_t *p, size_t off) {
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}

inline uint32_t getU32(const uint8_t *p, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[off + i];
    return v;
}

inline int32_t getI32(const uint8_t *p, size_t off) {
    return static_cast<int32_t>(getU32(p, off));
}

// Writes s into [off, off + width), zero padded; always leaves room for the
// terminating zero, so a long text is cut to width - 1 bytes.
inline void putString(uint8_t *p, size_t off, size_t width, const std::string &s) {
    if (width == 0)
        return;
    size_t n = s.size() < width - 1 ? s.size() : width - 1;
    for (size_t i = 0; i < width; ++i)
        p[off + i] = i < n ? static_cast<uint8_t>(s[i]) : 0;
}

// Reads a zero-terminated string from [off, end) of a buffer of size bytes;
// stops at the first zero or at min(end, size), whichever comes first.
inline std::string getString(const uint8_t *p, size_t size, size_t off, size_t end) {
    std::string s;
    if (end > size)
        end = size;
    for (size_t i = off; i < end && p[i] != 0; ++i)
        s.push_back(static_cast<char>(p[i]));
    return s;
}

} // namespace bytes
} // namespace zoctrl

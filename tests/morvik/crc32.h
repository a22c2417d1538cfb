// CRC-32 (IEEE) of test data, so tests need no compression library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik::test {

inline uint32_t crc32(const void *data, std::size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

} // namespace morvik::test

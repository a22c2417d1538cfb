// The fuzz targets' datagram from an input: the bytes after the control
// byte, with a valid header of one of types stamped on when the control
// byte's lowest bit is set, so the parsers behind each type are reached and
// not only the magic check.
#pragma once

#include "wire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

template <size_t N>
std::vector<uint8_t> stampedDatagram(const uint8_t *data, size_t size, const uint8_t (&types)[N],
                                     uint8_t typeChoice) {
    std::vector<uint8_t> d(data + 1, data + size);
    if ((data[0] & 1) && d.size() >= vexolink::wire::kHeaderSize) {
        d[0] = vexolink::wire::kMagic0;
        d[1] = vexolink::wire::kMagic1;
        d[2] = types[typeChoice % N];
        d[3] = vexolink::wire::kVersion;
    }
    return d;
}

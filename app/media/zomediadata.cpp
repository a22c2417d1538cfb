/*
 * Gives pictures and sound buffers memory of their own, so they can outlive the source they were
 * copied from. Picture constructors clamp the size, then copy each plane row by row into a packed
 * buffer without the source's row padding, or start from zeroed planes. Audio constructors reserve
 * or duplicate up to two buffers. Everything comes from malloc or calloc, and the destructors
 * therefore release it with free.
 */
#include "zomediadata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

ZoMediaData::~ZoMediaData() = default;

// A negative size becomes 0 here, so the later conversions to size_t cannot turn it into a huge
// number.
ZoYUVData::ZoYUVData(int w, int h) : width(w > 0 ? w : 0), height(h > 0 ? h : 0) {}

namespace {

// Copies rows x rowBytes into a new packed buffer, taking at most lineSize
// bytes of each source row.
uint8_t *copyPlane(const uint8_t *src, int rowBytes, int rows, int lineSize) {
    const size_t total = size_t(rowBytes) * size_t(rows);
    // At least one byte is requested, so an empty plane still gets a real pointer. Zero filling
    // also defines the content when there is no source or its rows are short.
    uint8_t *dst = static_cast<uint8_t *>(std::calloc(total ? total : 1, 1));
    if (!dst || !src || total == 0)
        return dst;
    // No line size means the source rows already lie back to back, so one copy is enough.
    if (lineSize <= 0) {
        std::memcpy(dst, src, total);
        return dst;
    }
    // With rowBytes 640 and lineSize 672, 640 bytes of each row are copied and 32 skipped. With
    // lineSize 600, the last 40 bytes of each row stay zero.
    const int n = std::min(rowBytes, lineSize);
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * rowBytes, src + size_t(r) * lineSize, n);
    return dst;
}

uint8_t *dupBytes(const uint8_t *src, int size) {
    if (size <= 0)
        return nullptr;
    uint8_t *dst = static_cast<uint8_t *>(std::malloc(size_t(size)));
    if (dst && src)
        std::memcpy(dst, src, size_t(size));
    return dst;
}

} // namespace

ZoYUV420P::ZoYUV420P(const uint8_t *const planes[3], int w, int h, const int *lineSizes)
    : ZoYUVData(w, h) {
    // Chroma is halved in both directions and rounded up, so a width of 641 needs 321 samples a
    // row.
    const int cw = zoChromaSize(width), ch = zoChromaSize(height);
    y = copyPlane(planes ? planes[0] : nullptr, width, height, lineSizes ? lineSizes[0] : 0);
    u = copyPlane(planes ? planes[1] : nullptr, cw, ch, lineSizes ? lineSizes[1] : 0);
    v = copyPlane(planes ? planes[2] : nullptr, cw, ch, lineSizes ? lineSizes[2] : 0);
}

ZoYUV420P::~ZoYUV420P() {
    std::free(y);
    std::free(u);
    std::free(v);
}

ZoNV12Data::ZoNV12Data(int w, int h) : ZoYUVData(w, h) {
    // The extra byte keeps the request above zero for an empty picture.
    y = static_cast<uint8_t *>(std::calloc(size_t(width) * height + 1, 1));
    uv = static_cast<uint8_t *>(
        std::calloc(size_t(zoChromaSize(width)) * 2 * zoChromaSize(height) + 1, 1));
}

ZoNV12Data::ZoNV12Data(const uint8_t *const planes[2], int w, int h, const int *lineSizes)
    : ZoYUVData(w, h) {
    // The interleaved plane holds both chroma samples of each pair, so a row
    // is width bytes rounded up to whole pairs.
    const int uvRow = zoChromaSize(width) * 2;
    const bool strided = lineSizes && lineSizes[0] != width && lineSizes[1] != uvRow;
    y = copyPlane(planes ? planes[0] : nullptr, width, height, strided ? lineSizes[0] : 0);
    uv = copyPlane(planes ? planes[1] : nullptr, uvRow, zoChromaSize(height),
                   strided ? lineSizes[1] : 0);
}

ZoNV12Data::~ZoNV12Data() {
    std::free(y);
    std::free(uv);
}

ZoAudioData::ZoAudioData() = default;

ZoAudioData::ZoAudioData(int s0, int s1) {
    if (s0 > 0) {
        data0 = static_cast<uint8_t *>(std::malloc(size_t(s0)));
        // The size is recorded only if the allocation worked, so a size above 0 means the buffer
        // exists.
        size0 = data0 ? s0 : 0;
    }
    if (s1 > 0) {
        data1 = static_cast<uint8_t *>(std::malloc(size_t(s1)));
        size1 = data1 ? s1 : 0;
    }
}

ZoAudioData::ZoAudioData(const uint8_t *const data[2], const int sizes[2], int fmt) : format(fmt) {
    data0 = dupBytes(data ? data[0] : nullptr, sizes ? sizes[0] : 0);
    data1 = dupBytes(data ? data[1] : nullptr, sizes ? sizes[1] : 0);
    // A non-null buffer proves that sizes was given, because dupBytes returns null for the 0 used
    // in its place. That makes reading sizes[0] valid here.
    size0 = data0 ? sizes[0] : 0;
    size1 = data1 ? sizes[1] : 0;
}

ZoAudioData::~ZoAudioData() {
    std::free(data0);
    std::free(data1);
}

void freeMediaData(void *data) {
    // The pointer must have been a ZoMediaData pointer before it became void, as the cast cannot
    // adjust it. Null is harmless.
    delete static_cast<ZoMediaData *>(data);
}

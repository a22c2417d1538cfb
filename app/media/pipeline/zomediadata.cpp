/*
 * Builds the picture and sound records that own their buffers, by copying caller memory or
 * allocating room to fill. Planes of ZoYUV420P come from a shared, mutex-guarded pool and return
 * to it in the destructor, while NV12 and audio buffers use plain malloc and free. copyPlane does
 * the copying for both picture types and takes the allocator as an argument. freeMediaData deletes
 * any of these records through the virtual destructor.
 */
#include "zomediadata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

ZoMediaData::~ZoMediaData() = default;

// Negative sizes become 0, because cast to size_t in the plane sizes they would turn into huge
// numbers.
ZoYUVData::ZoYUVData(int w, int h) : width(w > 0 ? w : 0), height(h > 0 ? h : 0) {}

namespace {

// Picture planes are large and made and dropped at the frame rate. Fresh
// large blocks come from the kernel and fault in page by page, which costs
// more than the copy, so recently freed planes are handed out again.
class PlanePool {
public:
    // Smaller blocks bypass the pool. A 320 x 240 picture pools its 76800-byte Y plane, but its
    // 19200-byte chroma planes go through malloc and free.
    static constexpr size_t kMinBytes = 64 * 1024;
    static constexpr size_t kMaxBlocks = 32;
    static constexpr size_t kMaxBytes = 64 * 1024 * 1024;

    // Searches from the newest block and accepts an exact size only, so a change of picture size
    // finds no match and falls through to malloc. A reused block still holds old picture bytes, so
    // the caller has to write all of it.
    uint8_t *take(size_t n) {
        if (n >= kMinBytes) {
            std::lock_guard<std::mutex> l(mutex);
            for (size_t i = blocks.size(); i-- > 0;) {
                if (blocks[i].size != n)
                    continue;
                uint8_t *p = blocks[i].data;
                blocks.erase(blocks.begin() + long(i));
                held -= n;
                return p;
            }
        }
        // malloc(0) may return null, which would look like a failure, so at least one byte is
        // asked for.
        return static_cast<uint8_t *>(std::malloc(n ? n : 1));
    }
    // The size must be the one passed to take, since it decides between pool and free and is what
    // later takes match against.
    void give(uint8_t *p, size_t n) {
        if (!p)
            return;
        if (n < kMinBytes) {
            std::free(p);
            return;
        }
        // Evicted blocks are collected here and freed after the lock is released, so other threads
        // don't wait on free.
        std::vector<Block> dropped;
        {
            std::lock_guard<std::mutex> l(mutex);
            blocks.push_back({p, n});
            held += n;
            // Drops the oldest blocks until both limits hold: a 33rd block pushes out the first. A
            // block above 64 MB on its own empties the pool and is dropped too.
            while (blocks.size() > kMaxBlocks || held > kMaxBytes) {
                dropped.push_back(blocks.front());
                held -= blocks.front().size;
                blocks.erase(blocks.begin());
            }
        }
        for (const Block &b : dropped)
            std::free(b.data);
    }
    ~PlanePool() {
        for (const Block &b : blocks)
            std::free(b.data);
    }

private:
    struct Block {
        uint8_t *data;
        size_t size;
    };
    std::mutex mutex;
    std::vector<Block> blocks;
    // Sum of the sizes in blocks; every insert and erase has to adjust it.
    size_t held = 0;
};

PlanePool &planePool() {
    static PlanePool pool;
    return pool;
}

// Copies rows x rowBytes into a new packed buffer, taking at most lineSize
// bytes of each source row; bytes the source does not have are zero.
uint8_t *copyPlane(const uint8_t *src, int rowBytes, int rows, int lineSize,
                   uint8_t *(*alloc)(size_t)) {
    // Widened before multiplying, so a large plane does not overflow int.
    const size_t total = size_t(rowBytes) * size_t(rows);
    uint8_t *dst = alloc(total);
    if (!dst)
        return dst;
    // Without a source the plane is all zero, which also clears stale bytes in a pooled block.
    if (!src || total == 0) {
        std::memset(dst, 0, total);
        return dst;
    }
    // A line size of 0, as passed when there are no lineSizes, means packed rows, and one copy
    // does.
    if (lineSize <= 0) {
        std::memcpy(dst, src, total);
        return dst;
    }
    // For rows of 1920 bytes at a line size of 1984, 1920 are copied and 64 skipped. For rows of 5
    // at a line size of 4, 4 are copied and the fifth is zeroed.
    const int n = std::min(rowBytes, lineSize);
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dst + size_t(r) * rowBytes, src + size_t(r) * lineSize, size_t(n));
        if (n < rowBytes)
            std::memset(dst + size_t(r) * rowBytes + n, 0, size_t(rowBytes - n));
    }
    return dst;
}

uint8_t *plainAlloc(size_t n) {
    return static_cast<uint8_t *>(std::malloc(n ? n : 1));
}

uint8_t *pooledAlloc(size_t n) {
    return planePool().take(n);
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
    // A 5 x 3 picture has 3 x 2 chroma: 15 bytes of Y and 6 each of U and V.
    const int cw = zoChromaSize(width), ch = zoChromaSize(height);
    sizes[0] = size_t(width) * height;
    sizes[1] = sizes[2] = size_t(cw) * ch;
    y = copyPlane(planes ? planes[0] : nullptr, width, height, lineSizes ? lineSizes[0] : 0,
                  pooledAlloc);
    u = copyPlane(planes ? planes[1] : nullptr, cw, ch, lineSizes ? lineSizes[1] : 0, pooledAlloc);
    v = copyPlane(planes ? planes[2] : nullptr, cw, ch, lineSizes ? lineSizes[2] : 0, pooledAlloc);
}

ZoYUV420P::~ZoYUV420P() {
    // Uses the stored sizes, since width and height are public and may have changed since the
    // planes were taken. A plane whose allocation failed is null and is ignored.
    planePool().give(y, sizes[0]);
    planePool().give(u, sizes[1]);
    planePool().give(v, sizes[2]);
}

ZoNV12Data::ZoNV12Data(int w, int h) : ZoYUVData(w, h) {
    // The extra byte keeps an empty picture from asking calloc for zero bytes.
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
    y = copyPlane(planes ? planes[0] : nullptr, width, height, strided ? lineSizes[0] : 0,
                  plainAlloc);
    uv = copyPlane(planes ? planes[1] : nullptr, uvRow, zoChromaSize(height),
                   strided ? lineSizes[1] : 0, plainAlloc);
}

ZoNV12Data::~ZoNV12Data() {
    std::free(y);
    std::free(uv);
}

ZoAudioData::ZoAudioData() = default;

// Allocates without filling; the bytes are undefined until the caller writes them. A failed or
// unrequested buffer leaves its pointer null and its size 0.
ZoAudioData::ZoAudioData(int s0, int s1) {
    if (s0 > 0) {
        data0 = static_cast<uint8_t *>(std::malloc(size_t(s0)));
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
    // A non-null buffer implies that sizes was given, so this read never goes through a null
    // pointer.
    size0 = data0 ? sizes[0] : 0;
    size1 = data1 ? sizes[1] : 0;
}

ZoAudioData::~ZoAudioData() {
    std::free(data0);
    std::free(data1);
}

// The void pointer must have been made from a ZoMediaData pointer or one that shares its address,
// as the cast adjusts nothing.
void freeMediaData(void *data) {
    delete static_cast<ZoMediaData *>(data);
}

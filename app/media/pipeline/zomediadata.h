#pragma once

#include <cstddef>
#include <cstdint>

// Picture and sound records handed between the media stages and the view.
// Chroma planes of 4:2:0 pictures are (width + 1) / 2 x (height + 1) / 2,
// so odd sizes keep their last column and row.
class ZoMediaData {
public:
    virtual ~ZoMediaData();
};

class ZoYUVData : public ZoMediaData {
public:
    ZoYUVData(int width, int height);

    int width;
    int height;
    // Full-range (JPEG) levels; otherwise Y is 16..235 and chroma 16..240.
    bool fullRange = false;
};

inline int zoChromaSize(int n) {
    return (n + 1) / 2;
}

class ZoYUV420P : public ZoYUVData {
public:
    // Copies the three planes into tightly packed buffers; lineSizes may be
    // null for planes that are packed already.
    ZoYUV420P(const uint8_t *const planes[3], int width, int height, const int *lineSizes);
    ~ZoYUV420P() override;

    uint8_t *y = nullptr;
    uint8_t *u = nullptr;
    uint8_t *v = nullptr;

private:
    ZoYUV420P(const ZoYUV420P &) = delete;
    ZoYUV420P &operator=(const ZoYUV420P &) = delete;

    size_t sizes[3] = {0, 0, 0};
};

class ZoNV12Data : public ZoYUVData {
public:
    ZoNV12Data(int width, int height);
    ZoNV12Data(const uint8_t *const planes[2], int width, int height, const int *lineSizes);
    ~ZoNV12Data() override;

    uint8_t *y = nullptr;
    uint8_t *uv = nullptr; // interleaved, width bytes per row, (height + 1) / 2 rows

private:
    ZoNV12Data(const ZoNV12Data &) = delete;
    ZoNV12Data &operator=(const ZoNV12Data &) = delete;
};

class ZoAudioData : public ZoMediaData {
public:
    ZoAudioData();
    ZoAudioData(int size0, int size1);
    ZoAudioData(const uint8_t *const data[2], const int sizes[2], int format);
    ~ZoAudioData() override;

    uint8_t *data0 = nullptr;
    uint8_t *data1 = nullptr;
    int size0 = 0;
    int size1 = 0;
    int format = 0; // FFmpeg sample format
    double time = 0.0;

private:
    ZoAudioData(const ZoAudioData &) = delete;
    ZoAudioData &operator=(const ZoAudioData &) = delete;
};

// Queue free function for any ZoMediaData record; null is ignored.
void freeMediaData(void *data);

#pragma once

#include "zoffmpeg.h"

class ZoYUV420P;

// Turns any decoded picture into planar 4:2:0, the layout the view draws.
// 4:2:0 frames pass by reference; every other layout (4:2:2 JPEG, grey,
// 10-bit) goes through swscale first, keeping its range. One per video
// thread.
class ZoFrameConverter {
public:
    ZoFrameConverter();
    ~ZoFrameConverter();

    // A packed copy. Null for frames without picture data or when
    // conversion fails.
    ZoYUV420P *convert(const AVFrame *frame);

    // Makes out (emptied first) a 4:2:0 picture of the frame: a reference to
    // the frame's own buffers when it is 4:2:0 already, otherwise a
    // conversion into a buffer of this converter's pool, which hands out
    // buffers returned by earlier pictures of the same size again. 0, or a
    // negative code with out left empty.
    int toPicture(const AVFrame *frame, AVFrame *out);

    // Pool buffers made so far (a size change makes new ones).
    int buffersMade() const { return made; }

    static bool isFullRange(const AVFrame *frame);
    // 8-bit planar 4:2:0 with all three planes.
    static bool isPicture(const AVFrame *frame);

private:
    ZoFrameConverter(const ZoFrameConverter &) = delete;
    ZoFrameConverter &operator=(const ZoFrameConverter &) = delete;

    SwsContext *prepareScaler(const AVFrame *frame);
    int preparePool(int width, int height);
    static AVBufferRef *allocBuffer(void *self, size_t size);

    SwsContext *scaler = nullptr;
    AVFrame *scratch = nullptr;
    AVBufferPool *pool = nullptr;
    int poolWidth = 0;
    int poolHeight = 0;
    int made = 0;
};

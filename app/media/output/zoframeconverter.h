#pragma once

#include "zoffmpeg.h"

class ZoYUV420P;

// Turns any decoded picture into the packed 4:2:0 record the view draws.
// 4:2:0 frames are copied; every other layout (4:2:2 JPEG, grey, 10-bit)
// goes through swscale first, keeping its range. One per video thread.
class ZoFrameConverter {
public:
    ZoFrameConverter();
    ~ZoFrameConverter();

    // Null for frames without picture data or when conversion fails.
    ZoYUV420P *convert(const AVFrame *frame);

    static bool isFullRange(const AVFrame *frame);

private:
    ZoFrameConverter(const ZoFrameConverter &) = delete;
    ZoFrameConverter &operator=(const ZoFrameConverter &) = delete;

    SwsContext *scaler = nullptr;
    AVFrame *scratch = nullptr;
};

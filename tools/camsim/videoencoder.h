#pragma once
// libavcodec video encoder producing one packet per picture, no B-frames,
// parameter sets repeated on every key frame so any key frame starts a stream.

#include "encoded.h"

#include <string>

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

namespace camsim {

class VideoEncoder {
public:
    VideoEncoder() = default;
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;

    // false and a message in *error when the encoder cannot be opened.
    // bitRate 0: width x height x fps / 12 (ignored by MJPEG).
    bool open(VideoCodec codec, int width, int height, int fps, int keyInterval, std::string *error,
              long long bitRate = 0);
    // A writable picture in the encoder's format to paint into before encode().
    AVFrame *picture();
    // Encodes picture() as frame number pts; appends what comes out.
    bool encode(long long pts, std::vector<EncodedFrame> *out);
    // Drains the encoder.
    void flush(std::vector<EncodedFrame> *out);

private:
    void drain(std::vector<EncodedFrame> *out);

    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
};

} // namespace camsim

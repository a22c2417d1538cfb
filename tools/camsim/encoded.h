#pragma once
// Encoded media held in memory and sent in a loop.

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct EncodedFrame {
    std::vector<uint8_t> data;
    bool key = false;
};

struct VideoClip {
    uint16_t codec = 0; // camera codec id
    int fps = 25;
    int width = 0;
    int height = 0;
    std::vector<EncodedFrame> frames; // starts with a key frame
};

struct AudioClip {
    uint16_t codec = 0; // camera codec id
    int frameMs = 40;
    int sampleRate = 8000;
    std::vector<std::vector<uint8_t>> frames;
};

enum class VideoCodec { H264, HEVC, MJPEG };
enum class AudioCodec { ALaw, AAC };

bool parseVideoCodec(const std::string &name, VideoCodec *out);
bool parseAudioCodec(const std::string &name, AudioCodec *out);
uint16_t camCodecOf(VideoCodec c);
uint16_t camCodecOf(AudioCodec c);

} // namespace camsim

#pragma once
// Builds the looped media a camera sends: encoded once at start.

#include "encoded.h"

#include <string>

namespace camsim {

struct VideoSettings {
    VideoCodec codec = VideoCodec::H264;
    int width = 640;
    int height = 360;
    int fps = 25;
    int keyInterval = 50;  // frames between key frames
    long long bitRate = 0; // bits a second; 0: width x height x fps / 12
    std::string file;      // when set: the video stream of this file, looped
};

// A loop of two key intervals: the camera's name, a frame counter and a bar
// that sweeps once per loop. The loop restarts on a key frame.
bool buildSyntheticClip(const VideoSettings &s, const std::string &name, int styleIndex,
                        VideoClip *out, std::string *error);

// The first video stream of a media file (H.264, H.265 or MJPEG), from its
// first key frame, at most maxFrames frames; H.264/H.265 as Annex B.
bool loadClipFromFile(const std::string &path, int maxFrames, VideoClip *out, std::string *error);

// One second of sound (a 1 kHz beep of 200 ms, then silence): A-law 8 kHz mono
// in 40 ms frames, or AAC-LC 16 kHz mono in ADTS frames.
bool buildBeepClip(AudioCodec codec, AudioClip *out, std::string *error);

// The 7-byte ADTS header for an AAC-LC frame of payloadSize bytes.
void writeAdtsHeader(uint8_t *out, int sampleRateIndex, int channels, int payloadSize);

} // namespace camsim

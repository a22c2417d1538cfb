#pragma once
// The ffmpeg tool as the benchmark's yardstick: the reference streams it
// encodes once into a cache folder, and rounds of plain decodes of them.

#include <string>

// Empty when the ffmpeg tool runs and has libx264, else why not.
std::string ffmpegToolMissing();

struct ReferenceStream {
    int width = 640;
    int height = 360;
    int kbitPerSecond = 1000;
};

// The stream for the size: 1 Mbit/s up to 640x360, 4 Mbit/s above.
ReferenceStream referenceFor(int width, int height);

// The file of the stream in cacheDir, encoded there first when missing
// (testsrc2, x264, 25 fps, a key frame every 50, no B-frames). Empty with
// error set when it cannot be made.
std::string referenceFile(const std::string &cacheDir, const ReferenceStream &s,
                          std::string *error);

// A round of `decodes` ffmpeg processes, each `ffmpeg -threads 1 -re -i
// path -f null -` for `seconds`, all at once. Started through launcher so
// that they end with this process; runWhileWaiting keeps the caller's
// event loop turning for the given milliseconds. The CPU they used together,
// in % of one core over the round, or -1 when one failed.
double ffmpegDecodeRound(const std::string &launcher, const std::string &path, int decodes,
                         int seconds, void (*runWhileWaiting)(int ms));

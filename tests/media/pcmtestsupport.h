#pragma once

#include "zoffmpeg.h"

#include <cstdint>
#include <vector>

// Mono signed 16-bit frames of a sine, continuing from sample `start`.
AVFrame *makeToneFrame(int rate, int samples, double hz, int64_t start, double amplitude = 12000);
// Strength of one frequency in mono 16-bit samples (Goertzel).
double toneLevel(const std::vector<int16_t> &samples, int rate, double hz);

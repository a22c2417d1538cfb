#pragma once
// Synthetic camera picture: a tinted background, a bar that sweeps across once
// per loop (a stalled stream stops it) and lines of text in a bitmap font.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
struct AVFrame;
}

namespace camsim {

struct SceneStyle {
    uint8_t tintU = 128; // background chroma, set from the camera's index
    uint8_t tintV = 128;
};

SceneStyle styleForIndex(int index);

// Paints frame (YUV 4:2:0, planar, already allocated) for position `step` of
// `steps`, with `lines` centred from top to bottom.
void paintScene(AVFrame *frame, const SceneStyle &style, int step, int steps,
                const std::vector<std::string> &lines);

// Text in the font, scaled `scale` times, top-left at (x, y) on the luma plane.
void drawText(uint8_t *luma, int stride, int width, int height, int x, int y, int scale,
              const std::string &text, uint8_t value);

int textWidth(const std::string &text, int scale);

} // namespace camsim

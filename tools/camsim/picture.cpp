/*
 * Builds a picture by painting straight into the planes of the caller's frame. paintScene fills
 * luma and chroma first, lays the bar over the gradient, then writes a dark box and its text for
 * each line, so later steps cover earlier ones and their order matters. textWidth supplies the
 * width used for centring and for the box, and it has to agree with the spacing drawText uses. No
 * state is kept between calls.
 */
#include "picture.h"

#include "glyphs.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

namespace camsim {

// The index wraps around the eight pairs, so 9 gives {160, 90} like 1. The cast to unsigned keeps
// a negative index inside the table: -1 becomes 4294967295, which is 7 modulo 8.
SceneStyle styleForIndex(int index) {
    static const uint8_t tints[][2] = {{90, 160},  {160, 90},  {100, 100}, {170, 150},
                                       {128, 180}, {180, 128}, {80, 128},  {128, 80}};
    SceneStyle s;
    const auto &t = tints[static_cast<unsigned>(index) % (sizeof tints / sizeof tints[0])];
    s.tintU = t[0];
    s.tintV = t[1];
    return s;
}

// Counts bytes, and includes the blank column after the last glyph, exactly as drawText advances.
int textWidth(const std::string &text, int scale) {
    return static_cast<int>(text.size()) * (kGlyphWidth + 1) * scale;
}

void drawText(uint8_t *luma, int stride, int width, int height, int x, int y, int scale,
              const std::string &text, uint8_t value) {
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t *rows = glyphRows(text[i]);
        // A character without a glyph still takes up a cell, so the text keeps the width textWidth
        // gave.
        if (!rows)
            rows = glyphRows('#');
        int gx = x + static_cast<int>(i) * (kGlyphWidth + 1) * scale;
        for (int r = 0; r < kGlyphHeight; ++r)
            for (int c = 0; c < kGlyphWidth; ++c) {
                // Bit 0x10 is the leftmost column; c = 2 tests 0x04.
                if (!(rows[r] & (0x10 >> c)))
                    continue;
                for (int dy = 0; dy < scale; ++dy) {
                    int py = y + r * scale + dy;
                    // Clipping is done pixel by pixel, so text may start outside the plane or run
                    // over its edge.
                    if (py < 0 || py >= height)
                        continue;
                    for (int dx = 0; dx < scale; ++dx) {
                        int px = gx + c * scale + dx;
                        if (px >= 0 && px < width)
                            luma[py * stride + px] = value;
                    }
                }
            }
    }
}

void paintScene(AVFrame *frame, const SceneStyle &style, int step, int steps,
                const std::vector<std::string> &lines) {
    const int w = frame->width, h = frame->height;
    uint8_t *Y = frame->data[0];
    const int ys = frame->linesize[0];
    // Vertical gradient background.
    for (int y = 0; y < h; ++y)
        std::memset(Y + y * ys, 60 + (y * 60) / std::max(h, 1), static_cast<size_t>(w));
    // Chroma has half the luma resolution, rounded up so that an odd edge is covered: a width of 5
    // needs 3 bytes.
    for (int y = 0; y < (h + 1) / 2; ++y) {
        std::memset(frame->data[1] + y * frame->linesize[1], style.tintU,
                    static_cast<size_t>((w + 1) / 2));
        std::memset(frame->data[2] + y * frame->linesize[2], style.tintV,
                    static_cast<size_t>((w + 1) / 2));
    }
    // The sweeping bar.
    const int barW = std::max(w / 40, 2);
    // The last step puts the bar flush with the right edge. With w = 640 the bar is 16 wide, and
    // step 7 of 15 gives 7 * 624 / 14 = 312. The inner max avoids dividing by zero when there is a
    // single step.
    const int barX =
        steps > 0
            ? static_cast<int>((static_cast<long long>(step) * (w - barW)) / std::max(steps - 1, 1))
            : 0;
    for (int y = 0; y < h; ++y)
        std::memset(Y + y * ys + barX, 235, static_cast<size_t>(barW));

    // Text, as large as fits.
    size_t longest = 1;
    // Starting from 1 keeps the division below valid when there are no lines or only empty ones.
    for (const auto &l : lines)
        longest = std::max(longest, l.size());
    // Text may take 80% of the width, and one spare line of height is left. The scale never drops
    // below 1, so a tiny picture can still overflow; the box loops and drawText clip that.
    int scale =
        std::max(1, std::min(w * 8 / 10 / (static_cast<int>(longest) * (kGlyphWidth + 1)),
                             h / (static_cast<int>(lines.size() + 1) * (kGlyphHeight + 3))));
    const int lineH = (kGlyphHeight + 3) * scale;
    int y = (h - lineH * static_cast<int>(lines.size())) / 2;
    for (const auto &l : lines) {
        int x = (w - textWidth(l, scale)) / 2;
        // Dark box behind the text keeps it readable over the bar.
        for (int yy = std::max(0, y - scale); yy < std::min(h, y + lineH - scale); ++yy)
            for (int xx = std::max(0, x - scale); xx < std::min(w, x + textWidth(l, scale) + scale);
                 ++xx)
                Y[yy * ys + xx] = 16;
        drawText(Y, ys, w, h, x, y, scale, l, 235);
        y += lineH;
    }
}

} // namespace camsim

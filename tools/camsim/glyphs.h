#pragma once
// A 5x7 bitmap font for the text burnt into the synthetic picture: upper-case
// letters, digits and a little punctuation (lower case prints as upper case).

#include <cstdint>

namespace camsim {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Seven rows, bit 4 the leftmost pixel; nullptr for a character without a glyph.
const uint8_t *glyphRows(char c);

} // namespace camsim

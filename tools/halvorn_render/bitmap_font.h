// A small bitmap font of our own for printable ASCII: 5 x 8 cells (capital
// height 7, one row of descender), one empty column between characters. The
// test scene writes its text with it so the scene is the same on every
// machine; labels use it when no system font is found.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace halvorn_render {

inline constexpr int kGlyphColumns = 5;
inline constexpr int kGlyphRows = 8;
inline constexpr int kGlyphAdvance = 6;  // columns from one character to the next

// Row 0 at the top; bit 4 is the leftmost column. Characters outside
// printable ASCII show as '?'.
const std::array<std::uint8_t, kGlyphRows>& glyph(char c);

// Width of a line of text in cells (no trailing gap).
int textColumns(std::string_view text);

// Calls fill(x0, y0, x1, y1) for each lit cell of the text, cells `cell`
// pixels square, the text's top left at (x, y), y down.
template <class Fill>
void forEachLitCell(std::string_view text, double x, double y, double cell, Fill&& fill)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto& rows = glyph(text[i]);
        const double left = x + static_cast<double>(i * kGlyphAdvance) * cell;
        for (int r = 0; r < kGlyphRows; ++r)
            for (int c = 0; c < kGlyphColumns; ++c)
                if (rows[r] & (0x10 >> c))
                    fill(left + c * cell, y + r * cell, left + (c + 1) * cell, y + (r + 1) * cell);
    }
}

}  // namespace halvorn_render

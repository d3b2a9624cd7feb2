// Pixel rectangles in the two coordinate systems the program meets. Image
// files count rows from the top of the display window down; OpenFX counts
// them from the bottom up. A row y of a file whose display window starts at
// row fy and is fh rows high is OpenFX row 2 fy + fh - 1 - y, so the display
// window keeps its place and only the direction of y changes.
#pragma once

#include "openfx/ofx_api.h"

#include <string>
#include <string_view>

namespace halvorn_render {

// File coordinates: x to the right, y down, width x height pixels at (x, y).
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const noexcept { return width <= 0 || height <= 0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// "WxH+X+Y" (offsets may be negative: "WxH-X-Y"), or "WxH" at the origin.
// Throws std::invalid_argument naming the text.
PixelRect parseGeometry(std::string_view text);

// Between file rectangles and OpenFX rectangles for one display window (in
// file coordinates). The mapping is its own inverse.
OfxRectI toOfx(const PixelRect& rect, const PixelRect& display);
PixelRect fromOfx(const OfxRectI& rect, const PixelRect& display);

OfxRectI intersect(const OfxRectI& a, const OfxRectI& b);
bool isEmpty(const OfxRectI& r);

// The render scales (up to 1: proxies) and pixel aspect ratios the plug-in
// renders, and their ranges for messages.
bool renderScaleInRange(double s);
std::string renderScaleRange();
bool pixelAspectInRange(double ratio);
std::string pixelAspectRange();

// A full-resolution rectangle at render scale s: corners rounded to the
// nearest pixel, at least one pixel wide and high.
PixelRect scaled(const PixelRect& rect, double s);

}  // namespace halvorn_render

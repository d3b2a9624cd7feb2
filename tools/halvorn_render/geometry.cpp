/*
 * Turns geometry text into file rectangles, mirrors them to and from OpenFX rows, scales them, and
 * checks render scale and pixel aspect against the plug-in's limits. The parser consumes one
 * string view from the front, so its helpers must run in text order. Rectangle code works on
 * half-open edges, which keeps widths and heights unchanged when rows are mirrored.
 */
#include "tools/halvorn_render/geometry.h"

#include "plugin/render_limits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace halvorn_render {

namespace {

// Reads an int at the front of text, advancing it; false when there is none.
bool takeInt(std::string_view& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
    return true;
}

bool takeOffset(std::string_view& text, int& value)
{
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    // from_chars accepts a minus itself, so without this test "+-5" would pass as -5.
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    if (!takeInt(text, value)) return false;
    if (negative) value = -value;
    return true;
}

}  // namespace

PixelRect parseGeometry(std::string_view text)
{
    const std::string original(text);
    PixelRect r;
    bool ok = takeInt(text, r.width) && !text.empty() && (text.front() == 'x' || text.front() == 'X');
    if (ok) {
        text.remove_prefix(1);
        ok = takeInt(text, r.height);
    }
    // Offsets come as a pair and must end the text: "640x360+100" and "640x360+1+2z" both fail.
    if (ok && !text.empty()) ok = takeOffset(text, r.x) && takeOffset(text, r.y) && text.empty();
    if (!ok || r.width <= 0 || r.height <= 0)
        throw std::invalid_argument("\"" + original + "\" is not a geometry WIDTHxHEIGHT+X+Y (e.g. 640x360+100+50)");
    return r;
}

OfxRectI toOfx(const PixelRect& rect, const PixelRect& display)
{
    // With display y 0 and height 1080, a file rectangle at y 50, height 360, becomes rows 670 to
    // 1030.
    const int flip = 2 * display.y + display.height;
    return {rect.x, flip - rect.y - rect.height, rect.x + rect.width, flip - rect.y};
}

PixelRect fromOfx(const OfxRectI& rect, const PixelRect& display)
{
    const int flip = 2 * display.y + display.height;
    return {rect.x1, flip - rect.y2, rect.x2 - rect.x1, rect.y2 - rect.y1};
}

// Rectangles that do not overlap give crossed or touching edges, not zeros; test the result with
// isEmpty before using its size.
OfxRectI intersect(const OfxRectI& a, const OfxRectI& b)
{
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

bool isEmpty(const OfxRectI& r)
{
    return r.x2 <= r.x1 || r.y2 <= r.y1;
}

namespace {

std::string shortest(double v)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

}  // namespace

bool renderScaleInRange(double s)
{
    // A NaN fails both comparisons and so is refused.
    return s >= sorvel::kMinRenderScale && s <= 1.0;
}

std::string renderScaleRange()
{
    return shortest(sorvel::kMinRenderScale) + " to 1 (a proxy scale the plug-in renders)";
}

bool pixelAspectInRange(double ratio)
{
    return ratio >= 1.0 / sorvel::kMaxPixelShape && ratio <= sorvel::kMaxPixelShape;
}

std::string pixelAspectRange()
{
    return "1/" + shortest(sorvel::kMaxPixelShape) + " to " + shortest(sorvel::kMaxPixelShape) +
           " (the plug-in renders pixels at most that many times wider than tall, or the reverse)";
}

PixelRect scaled(const PixelRect& rect, double s)
{
    const int x1 = static_cast<int>(std::lround(rect.x * s));
    const int y1 = static_cast<int>(std::lround(rect.y * s));
    // Edges are rounded, not the size, so neighbours still meet: at 0.5, x 3 and width 3 give 2 to
    // 3. The max keeps one pixel when both edges round together.
    const int x2 = std::max(x1 + 1, static_cast<int>(std::lround((rect.x + rect.width) * s)));
    const int y2 = std::max(y1 + 1, static_cast<int>(std::lround((rect.y + rect.height) * s)));
    return {x1, y1, x2 - x1, y2 - y1};
}

}  // namespace halvorn_render

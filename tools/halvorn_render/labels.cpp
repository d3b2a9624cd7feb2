/*
 * Draws and measures one-line labels, deciding once at construction between the requested font and
 * the bitmap font. Drawing and measuring follow the same choice, so a measured width matches what
 * is drawn.
 */
#include "tools/halvorn_render/labels.h"

#include "tools/halvorn_render/bitmap_font.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>

namespace halvorn_render {

namespace {

int cellFor(int height)
{
    // At least 1, so a height below kGlyphRows still draws.
    return std::max(1, height / kGlyphRows);
}

OIIO::cspan<float> oiioSpan(std::span<const float> s)
{
    return {s.data(), static_cast<OIIO::cspan<float>::size_type>(s.size())};
}

}  // namespace

LabelFont::LabelFont(std::string requested) : font_(std::move(requested))
{
    // render_text reports a missing font only when asked to draw.
    OIIO::ImageBuf probe(OIIO::ImageSpec(8, 8, 1, OIIO::TypeDesc::FLOAT));
    const float white = 1.0f;
    // A trial draw into a scratch image is the test for the font; an empty name skips it.
    found_ = !font_.empty() && OIIO::ImageBufAlgo::render_text(probe, 0, 6, "x", 8, font_, {&white, 1});
    // Fetching the error clears it, so a failed trial is not reported later as another call's
    // failure.
    OIIO::geterror();
}

void LabelFont::draw(OIIO::ImageBuf& image, int x, int y, std::string_view text, int height,
                     std::span<const float> colour) const
{
    if (found_) {
        // On a common baseline, so labels with and without capitals line up.
        const int baseline = y + height * 4 / 5;
        // For height 20 the baseline lies 16 pixels below y.
        OIIO::ImageBufAlgo::render_text(image, x, baseline, text, height, font_, oiioSpan(colour));
        return;
    }
    const int cell = cellFor(height);
    forEachLitCell(text, x, y, cell, [&](double x0, double y0, double x1, double y1) {
        const OIIO::ROI roi(int(x0), int(x1), int(y0), int(y1), 0, 1, 0, image.nchannels());
        OIIO::ImageBufAlgo::fill(image, oiioSpan(colour), roi);
    });
}

int LabelFont::width(std::string_view text, int height) const
{
    if (found_) {
        const OIIO::ROI r = OIIO::ImageBufAlgo::text_size(text, height, font_);
        return r.defined() ? r.width() : 0;
    }
    return textColumns(text) * cellFor(height);
}

}  // namespace halvorn_render

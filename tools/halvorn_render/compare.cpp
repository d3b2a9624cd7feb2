/*
 * Builds the comparison inside the rendered image: the untouched frame is pasted over the left
 * part, then the line and the labels are drawn on top. The order matters, since a later paste
 * would cover them. Line width and text size follow the size of the region.
 */
#include "tools/halvorn_render/compare.h"

#include "tools/halvorn_render/image_io.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace halvorn_render {

void composeSplit(ofxhost::Image& after, const ofxhost::Image& before, const PixelRect& display, const OfxRectI& region,
                  double split, const LabelFont& font)
{
    const PixelRect r = fromOfx(region, display);
    OIIO::ImageBuf out = wrap(after, display);
    const OIIO::ImageBuf in = wrapForReading(before, display);
    const int n = after.componentCount();
    const int cut = r.x + static_cast<int>(std::lround(r.width * split));
    // A split of 0 pastes nothing and leaves the rendered pixels as they are.
    if (cut > r.x) {
        const OIIO::ROI left(r.x, cut, r.y, r.y + r.height, 0, 1, 0, n);
        if (!OIIO::ImageBufAlgo::paste(out, r.x, r.y, 0, 0, in, left))
            throw std::runtime_error("composing the split failed: " + out.geterror());
    }
    // Code values 0.95 and 0.05 read as light and dark in any I/O space.
    std::vector<float> light(static_cast<std::size_t>(n), 0.95f), dark(static_cast<std::size_t>(n), 0.05f);
    if (n == 4) light[3] = dark[3] = 1.0f;
    const int line = std::max(1, r.width / 640);
    // Keeps the line inside the region at both extremes. At width 1920 the line is 3 pixels wide,
    // and a split of 1 moves it back to start at 1917.
    const int lineX = std::clamp(cut - line / 2, r.x, std::max(r.x, r.x + r.width - line));
    OIIO::ImageBufAlgo::fill(out, light, OIIO::ROI(lineX, lineX + line, r.y, r.y + r.height, 0, 1, 0, n));
    const OIIO::ROI inside(r.x, r.x + r.width, r.y, r.y + r.height, 0, 1, 0, n);

    const int height = std::clamp(r.height / 30, 10, 48);
    const int pad = height / 2;
    auto label = [&](const char* text, int x) {
        const int w = font.width(text, height);
        const OIIO::ROI box(x - pad / 2, x + w + pad / 2, r.y + pad / 2, r.y + pad + height + pad / 2, 0, 1, 0, n);
        OIIO::ImageBufAlgo::fill(out, dark, OIIO::roi_intersection(box, inside));
        font.draw(out, x, r.y + pad, text, height, light);
    };
    // A label is left out where its side is too narrow: at height 1080 the text is 36 pixels high
    // and needs more than 144.
    if (cut - r.x > 4 * height) label("before", r.x + pad);
    if (r.x + r.width - cut > 4 * height) label("after", r.x + r.width - pad - font.width("after", height));
}

}  // namespace halvorn_render

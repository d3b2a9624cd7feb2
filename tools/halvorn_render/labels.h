// Text for sheet labels: a system font through OpenImageIO's render_text
// when the one asked for (a name OpenImageIO finds, e.g. DejaVuSans, or a
// path) is there, else the built-in bitmap font, so labels never fail.
#pragma once

#include <OpenImageIO/imagebuf.h>

#include <span>
#include <string>
#include <string_view>

namespace halvorn_render {

class LabelFont {
public:
    explicit LabelFont(std::string requested);

    // One line with its top left at (x, y), about `height` pixels high.
    void draw(OIIO::ImageBuf& image, int x, int y, std::string_view text, int height,
              std::span<const float> colour) const;
    int width(std::string_view text, int height) const;

private:
    std::string font_;
    bool found_ = false;
};

}  // namespace halvorn_render

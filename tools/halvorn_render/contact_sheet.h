// Contact sheets: one labelled grid of the same image rendered with every
// entry of a menu. "looks" varies the print/process look over a reduced
// image (a proxy render at the tile's scale); "stocks" varies the negative
// stock over a crop rendered at full resolution (the render window) and
// enlarged with whole pixels, so grain and halation can be compared.
#pragma once

#include "tools/halvorn_render/frame_render.h"
#include "tools/halvorn_render/image_io.h"
#include "tools/halvorn_render/options.h"

#include <optional>
#include <string>

namespace halvorn_render {

struct SheetJob {
    SheetKind kind = SheetKind::Looks;
    SourceImage* source = nullptr;  // full resolution
    std::string output;
    OutputFormat format;
    int tileWidth = 480;
    int columns = 0;
    int zoom = 2;
    PixelRect crop;  // stocks: full-resolution file coordinates
    std::string font;
    double time = 1.0;
};

// Renders every tile (jobs at once) and writes the sheet. Returns false
// when a stop was requested before all tiles were done (nothing is written).
bool renderContactSheet(const RunContext& context, const SheetJob& job);

}  // namespace halvorn_render

// The command line of halvorn-render. Problems with what was asked for
// (unknown options, bad numbers, conflicting choices) are
// std::invalid_argument; main reports them with exit status 2.
#pragma once

#include "tools/halvorn_render/geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvorn_render {

enum class SheetKind { None, Looks, Stocks };
enum class ViewMode { Auto, On, Off };
enum class ProgressMode { Auto, Bar, Lines, Off };

struct Options {
    bool help = false;
    bool list = false;
    std::string writeViewLut;  // path; set means write the view LUT and stop
    std::string bundle;

    std::string input;  // empty: the built-in test scene
    std::string output;
    std::string frames;  // frame range text; empty: the input's frames or frame 1
    std::string depth = "keep";
    std::string channels = "keep";
    std::string compression;  // empty: the input's or the format's own
    int sceneWidth = 1920;
    int sceneHeight = 1080;

    std::vector<std::string> sets;  // "name=value", in order

    double renderScale = 1.0;
    std::optional<PixelRect> window;
    std::optional<double> pixelAspect;
    int jobs = 1;
    bool skipExisting = false;  // leave frames whose file is complete
    std::optional<std::int64_t> maxPixels;  // nullopt: what physical memory holds

    ViewMode view = ViewMode::Auto;
    bool compare = false;
    double split = 0.5;
    SheetKind sheet = SheetKind::None;
    int tileWidth = 480;
    int columns = 0;  // 0: about square
    std::optional<PixelRect> crop;
    int zoom = 2;
    std::string font = "DejaVuSans";

    ProgressMode progress = ProgressMode::Auto;

    // The OpenCL road on this device (empty: the first GPU, else device 0);
    // none: the CPU road.
    std::optional<std::string> gpu;
    bool listDevices = false;
};

// argv[0] is the program; throws std::invalid_argument.
Options parseOptions(int argc, const char* const* argv);

std::string usageText();

}  // namespace halvorn_render

// The frames the farm test renders through every build of the bundle: every
// stage on, each pixel depth and layout the pipeline loads and stores, looks
// from tables and from the analytic models, both output-LUT domains, and
// frame times whose weave angles the C library rounds differently on CPUs
// with and without FMA.
#pragma once

#include <string>

#include "host/image.h"
#include "host/plugin_instance.h"

namespace halvorn_test {

struct FarmFrame {
    const char* name;
    double time;
    int ioSpace;
    int colorProcess;
    int negStock;
    double blackWhite;
    ofxhost::Components components;
    ofxhost::PixelDepth depth;
    const char* premultiplication;
    int outputLutDomain;
    double outputLutStrength;
};

inline constexpr OfxRectI kFarmFrameBounds{0, 0, 211, 97};  // odd sizes reach every vector tail

inline const FarmFrame kFarmFrames[] = {
    {"logc4_rgba_float_print_table", 157, 0, 8, 0, 0.3, ofxhost::Components::RGBA, ofxhost::PixelDepth::Float,
     kOfxImagePreMultiplied, 1, 0.7},
    {"logc3_rgba_float_scene_fit", 1229, 2, 2, 9, 0.0, ofxhost::Components::RGBA, ofxhost::PixelDepth::Float,
     kOfxImageOpaque, 0, 1.0},
    {"linear_rgb_float_model_look", 1589.4, 1, 3, 5, 0.5, ofxhost::Components::RGB, ofxhost::PixelDepth::Float,
     kOfxImageOpaque, 1, 1.0},
    {"rgba_16bit_mono_stock", 517, 4, 13, 14, 1.0, ofxhost::Components::RGBA, ofxhost::PixelDepth::Short,
     kOfxImageUnPreMultiplied, 0, 0.5},
    {"rgb_8bit_push", 9, 8, 12, 10, 0.2, ofxhost::Components::RGB, ofxhost::PixelDepth::Byte, kOfxImageOpaque, 1,
     0.9},
};

// Scene-linear values with highlights far above white for halation and
// bloom; stored as they are in float, clipped to [0, 1] by integer depths.
inline std::array<double, 4> farmPixel(int x, int y)
{
    const double r = 0.03 + 0.9 * ((x * 37 + y * 11) % 101) / 100.0;
    const double g = 0.02 + 0.8 * ((x * 13 + y * 29) % 97) / 96.0;
    const double b = 0.05 + 1.1 * ((x * 7 + y * 41) % 89) / 88.0;
    const double a = 0.2 + 0.8 * ((x + 3 * y) % 7) / 6.0;
    const double gain = (x % 23 == 5 && y % 17 == 3) ? 24.0 : 1.0;
    return {r * gain, g * gain, b * gain, a};
}

inline void setFarmParams(const ofxhost::PluginInstance& inst, const FarmFrame& f, const std::string& lutPath)
{
    inst.setParam("negStock", f.negStock);
    inst.setParam("ioSpace", f.ioSpace);
    inst.setParam("colorProcess", f.colorProcess);
    inst.setParam("detail", 0.7);
    inst.setParam("grainIntensity", 1.0);
    inst.setParam("halationIntensity", 0.8);
    inst.setParam("colorIntensity", 0.9);
    inst.setParam("gateWeave", 1.0);
    inst.setParam("flicker", 0.6);
    inst.setParam("bloom", 0.7);
    inst.setParam("blackWhite", f.blackWhite);
    inst.setParam("outputLutPath", lutPath);
    inst.setParam("outputLutStrength", f.outputLutStrength);
    inst.setParam("outputLutDomain", f.outputLutDomain);
}

}  // namespace halvorn_test

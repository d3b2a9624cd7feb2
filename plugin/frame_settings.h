// The parameter values of one frame, read once at the frame time and
// sanitised. Which stages run, and what they derive, is the frame's plan.
#pragma once

#include <memory>
#include <string>

#include "colour/colorspace.h"
#include "effects/stock_profiles.h"
#include "looks/print_process.h"
#include "lut/lut3d.h"
#include "openfx/ofx_api.h"

namespace sorvel {

struct FrameSettings {
    double time = 0.0;
    double renderScaleX = 1.0;
    double renderScaleY = 1.0;
    double scaleX = 1.0;  // render scale x over the pixel aspect ratio
    double scaleY = 1.0;
    int stockIndex = 0;  // 0..16, 16 = "Off"
    NegativeStock profileStock{};
    IOSpace io{};
    PrintProcess process = kProcessOff;
    double detail = 0.0;
    double grainIntensity = 0.0;
    double halationIntensity = 0.0;
    double colorIntensity = 0.0;
    double gateWeave = 0.0;
    double flicker = 0.0;
    double bloom = 0.0;
    double blackWhite = 0.0;
    std::string outputLutPath;
    double outputLutStrength = 0.0;
    bool outputLutLogC4 = false;
    std::shared_ptr<const LUT3D> outputLut;  // empty unless loaded for the frame
};

// Finite values clamp to [0, 1]; +inf becomes 1, -inf and NaN become 0.
double sanitiseUnit(double v);

// The raw values of the parameters before any derivation, as the host gave
// them at the frame time (menu indexes as stored).
struct RawParams {
    int negStock = 0;
    int ioSpace = 0;
    int colorProcess = 0;
    double detail = 0.0;
    double grainIntensity = 0.0;
    double halationIntensity = 0.0;
    double colorIntensity = 0.0;
    double gateWeave = 0.0;
    double flicker = 0.0;
    double bloom = 0.0;
    double blackWhite = 0.0;
    std::string outputLutPath;
    double outputLutStrength = 0.0;
    int outputLutDomain = 0;
};

RawParams readRawParams(OfxImageEffectHandle effect, OfxTime time);

// Sets the parameter fields of the settings (all but time, scales and the
// output LUT).
void applyParams(const RawParams& raw, FrameSettings& s);

}  // namespace sorvel

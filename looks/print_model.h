// The analytic print model: a tone curve on luminance with toe and shoulder,
// a chroma scale and highlight/shadow tints, on scene-linear AWG4. Four looks
// use it with the profiles below.
#pragma once

#include "lut/lut3d.h"

namespace sorvel {

// Eight doubles in this order.
struct PrintProfile {
    double exposure;       // gain on luminance before the tone curve
    double contrast;       // exponent of the tone curve around 0.18
    double toe;            // shadow lift if positive, shadow crush if negative
    double shoulder;       // highlight compression above 0.72
    double saturation;     // chroma scale around the new luminance
    double highlightWarm;  // red up, blue down in highlights
    double shadowCool;     // blue up, red down in shadows
    double greenOffset;    // added to the green gain
};
static_assert(sizeof(PrintProfile) == 8 * sizeof(double), "PrintProfile must stay 8 doubles");

inline constexpr PrintProfile kPrintProfileClassic{1.0, 1.075, 0.01, 0.34, 1.065, 0.07, 0.02, -0.004};
inline constexpr PrintProfile kPrintProfileLive{1.0, 1.01, 0.0, 0.16, 1.01, 0.015, 0.0, 0.0};
inline constexpr PrintProfile kPrintProfileReversal{1.015, 1.18, -0.07, 0.24, 1.23, 0.025, 0.03, 0.006};
inline constexpr PrintProfile kPrintProfileBleachBypass{0.97, 1.245, -0.145, 0.18, 0.47, 0.02, 0.075, -0.01};

// Scene-linear to scene-linear, in double precision; nothing is clamped and
// the result is rounded to float.
RGB evalPrintAnalytic(double r, double g, double b, const PrintProfile& q);

// N-point table of the model with scene-linear input on 0..1 and scene-linear
// output. The grid runs on the worker pool.
LUT3D buildPrintProfileLut(const PrintProfile& q, int n);

}  // namespace sorvel

// The pyramid rule of large blurs: sigmas above kPyramidMaxLevelSigma on
// planes whose sides are at least kPyramidMinSide are blurred on halved
// levels, so the cost stays roughly independent of the sigma. Each halving
// is preceded by a blur of kPyramidPreBlurSigma at that level; the top level
// gets the remaining blur.
#pragma once

#include <vector>

#include "effects/blur_sigmas.h"

namespace sorvel {

inline constexpr int kPyramidMinSide = 32;
inline constexpr double kPyramidMaxLevelSigma = 8.0;
inline constexpr double kPyramidPreBlurSigma = 1.0;

// Level 0 is the plane, each next one halved. direct: the blur runs on the
// plane itself, without levels.
struct PyramidLevel {
    int w, h;
};
struct PyramidPlan {
    bool direct = true;
    std::vector<PyramidLevel> levels;
    BlurSigmas top = {};
    int topLevel() const { return static_cast<int>(levels.size()) - 1; }
};
PyramidPlan pyramidPlan(int W, int H, double sigmaX, double sigmaY);

}  // namespace sorvel

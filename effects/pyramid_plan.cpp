#include "effects/pyramid_plan.h"

#include <algorithm>
#include <cmath>

namespace sorvel {

PyramidPlan pyramidPlan(int W, int H, double sigmaX, double sigmaY) {
    PyramidPlan plan;
    // A non-finite sigma must leave the plane untouched, so it never reaches
    // the level pre-blur.
    if (!std::isfinite(sigmaX) || !std::isfinite(sigmaY) || W < kPyramidMinSide || H < kPyramidMinSide ||
        !(std::max(sigmaX, sigmaY) > kPyramidMaxLevelSigma))
        return plan;
    plan.direct = false;
    // An axis with sigma <= 0 asks for no blur, so it gets no remaining blur
    // either (squaring would lose the sign).
    const double varX = sigmaX > 0.0 ? sigmaX * sigmaX : 0.0;
    const double varY = sigmaY > 0.0 ? sigmaY * sigmaY : 0.0;
    plan.levels = {{W, H}, {(W + 1) / 2, (H + 1) / 2}};
    // Variance applied so far, in full-resolution pixels squared: each level's
    // sigma-1 blur and 2 x 2 box at that level's scale s.
    double V = 4.0 / 3.0;
    double s = 2.0;
    double rx = 0.0, ry = 0.0;
    for (;;) {
        rx = std::sqrt(std::max(varX - V, 0.0));
        ry = std::sqrt(std::max(varY - V, 0.0));
        const PyramidLevel cur = plan.levels.back();
        if (cur.h < kPyramidMinSide || std::max(rx, ry) / s <= kPyramidMaxLevelSigma || cur.w < kPyramidMinSide)
            break;
        plan.levels.push_back({(cur.w + 1) / 2, (cur.h + 1) / 2});
        V = V + s * s + s * s / 3.0;
        s = 2.0 * s;
    }
    // The loop only went on while the larger remaining sigma was positive, so
    // the top blur is never a no-op (one axis may be 0: left unblurred).
    plan.top = {rx / s, ry / s};
    return plan;
}

}  // namespace sorvel

#include "effects/pyramid_upsample.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "colour/target_clones.h"
#include "effects/blur_rows.h"

namespace sorvel {
namespace {

// blendRow for a row twice as wide as its source (W = 2 w), where output
// column x blends source columns (x - 1) / 2 and (x + 1) / 2 (clamped at the
// ends) with weight colT[x]: 0.75 for even x, 0.25 for odd x, exactly, as
// pixel centres put them at that ratio. Each source pair (m, m + 1) gives
// columns 2 m + 1 and 2 m + 2 in one contiguous step, the same terms without
// gathers or strided stores.
HALVORN_TARGET_CLONES void blendRowDoubled(const float* __restrict s, int W, double* __restrict t) {
    const int w = W / 2;
    const double first = s[0], last = s[w - 1];
    t[0] = first * (1.0 - 0.75) + 0.75 * first;
    for (int m = 0; m + 1 < w; ++m) {
        const double a = s[m], b = s[m + 1];
        t[2 * m + 1] = a * (1.0 - 0.25) + 0.25 * b;
        t[2 * m + 2] = a * (1.0 - 0.75) + 0.75 * b;
    }
    t[W - 1] = last * (1.0 - 0.25) + 0.25 * last;
}

// Horizontal blend of one source row onto the W output columns.
HALVORN_TARGET_CLONES void blendRow(const float* __restrict s, const int* __restrict colA,
                                    const int* __restrict colB, const double* __restrict colT, int W,
                                    double* __restrict t) {
    for (int x = 0; x < W; ++x)
        t[x] = static_cast<double>(s[colA[x]]) * (1.0 - colT[x]) + colT[x] * static_cast<double>(s[colB[x]]);
}

// Vertical blend of two blended rows.
HALVORN_TARGET_CLONES void lerpRows(const double* __restrict t, const double* __restrict b, double ty, int W,
                                    float* __restrict d) {
    for (int x = 0; x < W; ++x) d[x] = static_cast<float>(t[x] * (1.0 - ty) + ty * b[x]);
}

// Column mapping of a pixel-centre bilinear resample, the same for every row.
void columnMap(int srcW, int W, std::vector<int>& colA, std::vector<int>& colB, std::vector<double>& colT) {
    const double sx = static_cast<double>(srcW) / W;
    colA.resize(W);
    colB.resize(W);
    colT.resize(W);
    for (int x = 0; x < W; ++x) {
        const double fx = (x + 0.5) * sx - 0.5;
        const double x0 = std::floor(fx);
        colT[x] = fx - x0;
        colA[x] = std::max(static_cast<int>(x0), 0);
        colB[x] = std::min(static_cast<int>(x0) + 1, srcW - 1);
    }
}

}  // namespace

PyramidUpsample::PyramidUpsample(const PyramidPlan& plan, const float* top) : top_(top) {
    const int L = plan.topLevel();
    steps_.resize(L);
    for (int i = 0; i < L; ++i) {
        Step& s = steps_[i];
        s.w = plan.levels[i].w;
        s.h = plan.levels[i].h;
        s.srcW = plan.levels[i + 1].w;
        s.srcH = plan.levels[i + 1].h;
        columnMap(s.srcW, s.w, s.colA, s.colB, s.colT);
        s.doubled = s.w == 2 * s.srcW;
        for (int x = 0; x < s.w && s.doubled; ++x)
            s.doubled = s.colA[x] == std::max((x - 1) / 2, 0) && s.colB[x] == std::min((x + 1) / 2, s.srcW - 1) &&
                        s.colT[x] == (x % 2 == 0 ? 0.75 : 0.25);
    }
}

PyramidUpsample::Rows::Rows(const PyramidUpsample& up) : up_(up), levels_(up.steps_.size()) {
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        levels_[i].blends = std::make_unique_for_overwrite<double[]>(2 * static_cast<std::size_t>(up.steps_[i].w));
        if (i > 0) levels_[i].out = std::make_unique_for_overwrite<float[]>(up.steps_[i].w);
    }
}

void PyramidUpsample::Rows::row(int y, float* out) { makeRow(0, y, out); }

// Row y of level i >= 1: the top plane's row, or made from the level above
// (and kept, since the level below asks for each of its rows twice).
const float* PyramidUpsample::Rows::levelRow(int level, int y) {
    if (level == static_cast<int>(levels_.size())) return up_.top_ + planeSize(up_.steps_[level - 1].srcW, y);
    Level& l = levels_[level];
    if (l.outRow != y) {
        makeRow(level, y, l.out.get());
        l.outRow = y;
    }
    return l.out.get();
}

// The horizontal blends of the two source rows in use ("top" and "bottom")
// are made once per source row instead of once per output row: neighbouring
// output rows share them.
void PyramidUpsample::Rows::makeRow(int level, int y, float* out) {
    const Step& s = up_.steps_[level];
    Level& l = levels_[level];
    const double sy = static_cast<double>(s.srcH) / s.h;
    const double fy = (y + 0.5) * sy - 0.5;
    const double fy0 = std::floor(fy);
    const double ty = fy - fy0;
    const int ya = std::max(static_cast<int>(fy0), 0);
    const int yb = std::min(static_cast<int>(fy0) + 1, s.srcH - 1);
    if (ya == l.bottomRow && ya != l.topRow) {
        l.topHalf ^= 1;
        std::swap(l.topRow, l.bottomRow);
    }
    double* top = l.blends.get() + planeSize(s.w, l.topHalf);
    double* bottom = l.blends.get() + planeSize(s.w, l.topHalf ^ 1);
    auto blend = [&](int row, double* t) {
        const float* src = levelRow(level + 1, row);
        if (s.doubled)
            blendRowDoubled(src, s.w, t);
        else
            blendRow(src, s.colA.data(), s.colB.data(), s.colT.data(), s.w, t);
    };
    if (ya != l.topRow) {
        blend(ya, top);
        l.topRow = ya;
    }
    if (yb != l.bottomRow) {
        blend(yb, bottom);
        l.bottomRow = yb;
    }
    lerpRows(top, bottom, ty, s.w, out);
}

}  // namespace sorvel

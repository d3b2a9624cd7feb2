#include "lut/tetrahedral_block.h"

#include <algorithm>
#include <cmath>

#include "colour/target_clones.h"

namespace sorvel {
namespace {

// Grid position of v on axis k: the fraction of the domain clamped to [0, 1]
// (NaN and -inf give 0, +inf 1), times size - 1.
[[gnu::always_inline]] inline double gridPosition(const BlockSampler& s, int k, double v) {
    const double q = (v - s.lo[k]) / s.span[k];
    const double clamped = q >= 0.0 ? (q <= 1.0 ? q : 1.0) : 0.0;
    return clamped * s.scale[k];
}

[[gnu::always_inline]] inline float tetraSum(float c000, float dx, double tx, float dy, double ty, float dz,
                                             double tz) {
    return c000 + static_cast<float>(tx * dx) + static_cast<float>(ty * dy) + static_cast<float>(tz * dz);
}

}  // namespace

BlockSampler blockSamplerFor(const LUT3D& lut) {
    BlockSampler s{};
    static_assert(sizeof(RGB) == 3 * sizeof(float));
    s.data = &lut.data.data()->r;
    s.last = lut.size - 2;
    s.sy = lut.size;
    s.sz = lut.size * lut.size;
    const float lo[3] = {lut.domainMin.r, lut.domainMin.g, lut.domainMin.b};
    const float hi[3] = {lut.domainMax.r, lut.domainMax.g, lut.domainMax.b};
    for (int k = 0; k < 3; ++k) {
        const bool usable = std::isfinite(lo[k]) && std::isfinite(hi[k]) && hi[k] > lo[k];
        s.lo[k] = lo[k];
        s.span[k] = static_cast<double>(hi[k]) - lo[k];
        s.scale[k] = usable ? lut.size - 1 : 0.0;
    }
    return s;
}

// The same clamped fractions as sampleLutTetrahedral, the same tetrahedron
// for ties (an axis steps before another when its fraction is larger, or
// equal and it comes first in x, y, z) and the same float sums in x, y, z
// order.
HALVORN_TARGET_CLONES void lookupBlock(const BlockSampler& s, LutBlock& __restrict v, int n, double c) {
    const float* __restrict d = s.data;
    const int dx = 3;
    const int dy = 3 * s.sy;
    const int dz = 3 * s.sz;
    for (int i = 0; i < n; ++i) {
        const double fr = gridPosition(s, 0, v.r[i]);
        const double fg = gridPosition(s, 1, v.g[i]);
        const double fb = gridPosition(s, 2, v.b[i]);
        // Positions are never negative, so truncation is the floor.
        const int ir = std::min(static_cast<int>(fr), s.last);
        const int ig = std::min(static_cast<int>(fg), s.last);
        const int ib = std::min(static_cast<int>(fb), s.last);
        const double tx = fr - ir;
        const double ty = fg - ig;
        const double tz = fb - ib;
        const int cell = 3 * (ib * s.sz + ig * s.sy + ir);
        const int x0 = cell + (ty > tx ? dy : 0) + (tz > tx ? dz : 0);
        const int y0 = cell + (tx >= ty ? dx : 0) + (tz > ty ? dz : 0);
        const int z0 = cell + (tx >= tz ? dx : 0) + (ty >= tz ? dy : 0);
        double o[3];
        for (int ch = 0; ch < 3; ++ch) {
            o[ch] = tetraSum(d[cell + ch], d[x0 + dx + ch] - d[x0 + ch], tx, d[y0 + dy + ch] - d[y0 + ch], ty,
                             d[z0 + dz + ch] - d[z0 + ch], tz);
        }
        v.r[i] += (o[0] - v.r[i]) * c;
        v.g[i] += (o[1] - v.g[i]) * c;
        v.b[i] += (o[2] - v.b[i]) * c;
    }
}

void lookupRows(float* R, float* G, float* B, std::size_t n, double c, const BlockSampler& s) {
    LutBlock values;
    for (std::size_t first = 0; first < n; first += kLutBlock) {
        const std::size_t m = std::min(kLutBlock, n - first);
        for (std::size_t i = 0; i < m; ++i) {
            values.r[i] = R[first + i];
            values.g[i] = G[first + i];
            values.b[i] = B[first + i];
        }
        lookupBlock(s, values, static_cast<int>(m), c);
        for (std::size_t i = 0; i < m; ++i) {
            R[first + i] = static_cast<float>(values.r[i]);
            G[first + i] = static_cast<float>(values.g[i]);
            B[first + i] = static_cast<float>(values.b[i]);
        }
    }
}


}  // namespace sorvel

#include "lut/tetrahedral_block.h"

#include <algorithm>
#include <cmath>

#include "colour/target_clones.h"
#include "lut/tetrahedral_sample.h"

namespace sorvel {
namespace {

// Grid position of v on axis k: the fraction of the domain clamped to [0, 1]
// (NaN and -inf give 0, +inf 1), times size - 1.
[[gnu::always_inline]] inline double gridPosition(const BlockSampler& s, int k, double v) {
    return unit_clamp((v - s.lo[k]) / s.span[k]) * s.scale[k];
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
    for (int i = 0; i < n; ++i) {
        double o[3];
        lut_tetra_grid(d, s.last, s.sy, s.sz, gridPosition(s, 0, v.r[i]), gridPosition(s, 1, v.g[i]),
                       gridPosition(s, 2, v.b[i]), o);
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

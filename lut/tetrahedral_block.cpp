#include "lut/tetrahedral_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/target_clones.h"
#include "lut/tetrahedral_sample.h"

namespace sorvel {
namespace {

// Grid position of v on axis k: the fraction of the domain clamped to [0, 1]
// (NaN and -inf give 0, +inf 1), times size - 1.
[[gnu::always_inline]] inline double gridPosition(const BlockSampler& s, int k, double v) {
    return unit_clamp((v - s.lo[k]) / s.span[k]) * s.scale[k];
}

// Samples whose cells are found before their entries are read.
constexpr int kCellRun = 64;
// Samples interpolated together: the entries of eight samples are loaded as
// whole triples and transposed into channel vectors.
constexpr int kGroup = 8;

// The cell of each sample in a run: its fractions, the rank of each axis and
// the offsets of the four vertices on its walk, as lut_tetra_grid finds them.
struct Cells {
    double t[3][kCellRun];
    int rank[3][kCellRun];
    int v[4][kCellRun];
};

HALVORN_TARGET_CLONES void findCells(const BlockSampler& s, const LutBlock& __restrict in, int first, int n,
                                     Cells& __restrict c) {
    const int dx = 3, dy = 3 * s.sy, dz = 3 * s.sz;
    for (int i = 0; i < n; ++i) {
        const double fr = gridPosition(s, 0, in.r[first + i]);
        const double fg = gridPosition(s, 1, in.g[first + i]);
        const double fb = gridPosition(s, 2, in.b[first + i]);
        const int tr = static_cast<int>(fr), tg = static_cast<int>(fg), tb = static_cast<int>(fb);
        const int ir = std::min(s.last, tr), ig = std::min(s.last, tg), ib = std::min(s.last, tb);
        const double tx = fr - ir, ty = fg - ig, tz = fb - ib;
        const int rx = (ty > tx ? 1 : 0) + (tz > tx ? 1 : 0);
        const int ry = (tx >= ty ? 1 : 0) + (tz > ty ? 1 : 0);
        const int rz = (tx >= tz ? 1 : 0) + (ty >= tz ? 1 : 0);
        const int v0 = 3 * (ib * s.sz + ig * s.sy + ir);
        const int v3 = v0 + dx + dy + dz;
        c.t[0][i] = tx;
        c.t[1][i] = ty;
        c.t[2][i] = tz;
        c.rank[0][i] = rx;
        c.rank[1][i] = ry;
        c.rank[2][i] = rz;
        c.v[0][i] = v0;
        c.v[1][i] = v0 + (rx == 0 ? dx : 0) + (ry == 0 ? dy : 0) + (rz == 0 ? dz : 0);
        c.v[2][i] = v3 - ((rx == 2 ? dx : 0) + (ry == 2 ? dy : 0) + (rz == 2 ? dz : 0));
        c.v[3][i] = v3;
    }
}

typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef int I8 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));

[[gnu::always_inline]] inline F4 load4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline V loadV(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One vertex of eight samples as channel vectors. Each entry is read as four
// floats from offset o + shift: the vertices before the last start at their
// entry (the fourth float is the next entry's), the last one a float early,
// so no read leaves the table.
template <int Shift>
[[gnu::always_inline]] inline void vertex(const float* d, const int* o, F8& r, F8& g, F8& b) {
    const F8 a = __builtin_shufflevector(load4(d + o[0] - Shift), load4(d + o[4] - Shift), 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 e = __builtin_shufflevector(load4(d + o[1] - Shift), load4(d + o[5] - Shift), 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 f = __builtin_shufflevector(load4(d + o[2] - Shift), load4(d + o[6] - Shift), 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 h = __builtin_shufflevector(load4(d + o[3] - Shift), load4(d + o[7] - Shift), 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 lo0 = __builtin_shufflevector(a, e, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 lo1 = __builtin_shufflevector(f, h, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 hi0 = __builtin_shufflevector(a, e, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 hi1 = __builtin_shufflevector(f, h, 2, 10, 3, 11, 6, 14, 7, 15);
    if constexpr (Shift == 0) {
        r = __builtin_shufflevector(lo0, lo1, 0, 1, 8, 9, 4, 5, 12, 13);
        g = __builtin_shufflevector(lo0, lo1, 2, 3, 10, 11, 6, 7, 14, 15);
        b = __builtin_shufflevector(hi0, hi1, 0, 1, 8, 9, 4, 5, 12, 13);
    } else {
        r = __builtin_shufflevector(lo0, lo1, 2, 3, 10, 11, 6, 7, 14, 15);
        g = __builtin_shufflevector(hi0, hi1, 0, 1, 8, 9, 4, 5, 12, 13);
        b = __builtin_shufflevector(hi0, hi1, 2, 3, 10, 11, 6, 7, 14, 15);
    }
}

// The difference an axis of rank k takes: that of the vertices k and k + 1.
[[gnu::always_inline]] inline F8 byRank(I8 k, F8 s0, F8 s1, F8 s2) { return k == 0 ? s0 : (k == 1 ? s1 : s2); }

[[gnu::always_inline]] inline F8 product(D8 t, F8 d) {
    return __builtin_convertvector(t * __builtin_convertvector(d, D8), F8);
}

// Interpolates eight samples of the run from sample j and moves the block's
// values from sample i by c.
[[gnu::always_inline]] inline void interpolateGroup(const float* d, const Cells& c, int j, LutBlock& v, int i,
                                                    double c_) {
    F8 e[4][3];
    vertex<0>(d, &c.v[0][j], e[0][0], e[0][1], e[0][2]);
    vertex<0>(d, &c.v[1][j], e[1][0], e[1][1], e[1][2]);
    vertex<0>(d, &c.v[2][j], e[2][0], e[2][1], e[2][2]);
    vertex<1>(d, &c.v[3][j], e[3][0], e[3][1], e[3][2]);
    const D8 tx = loadV<D8>(&c.t[0][j]), ty = loadV<D8>(&c.t[1][j]), tz = loadV<D8>(&c.t[2][j]);
    const I8 rx = loadV<I8>(&c.rank[0][j]), ry = loadV<I8>(&c.rank[1][j]), rz = loadV<I8>(&c.rank[2][j]);
    double* out[3] = {v.r + i, v.g + i, v.b + i};
    for (int ch = 0; ch < 3; ++ch) {
        const F8 s0 = e[1][ch] - e[0][ch];
        const F8 s1 = e[2][ch] - e[1][ch];
        const F8 s2 = e[3][ch] - e[2][ch];
        const F8 o = e[0][ch] + product(tx, byRank(rx, s0, s1, s2)) + product(ty, byRank(ry, s0, s1, s2)) +
                     product(tz, byRank(rz, s0, s1, s2));
        const D8 x = loadV<D8>(out[ch]);
        const D8 m = x + (__builtin_convertvector(o, D8) - x) * c_;
        std::memcpy(out[ch], &m, sizeof m);
    }
}

HALVORN_TARGET_CLONES void interpolateRun(const BlockSampler& s, const Cells& c, LutBlock& __restrict v, int first,
                                          int n, double cs) {
    const float* __restrict d = s.data;
    int j = 0;
    for (; j + kGroup <= n; j += kGroup) interpolateGroup(d, c, j, v, first + j, cs);
    for (; j < n; ++j) {
        const int i = first + j;
        double o[3];
        lut_tetra_grid(d, s.last, s.sy, s.sz, gridPosition(s, 0, v.r[i]), gridPosition(s, 1, v.g[i]),
                       gridPosition(s, 2, v.b[i]), o);
        v.r[i] += (o[0] - v.r[i]) * cs;
        v.g[i] += (o[1] - v.g[i]) * cs;
        v.b[i] += (o[2] - v.b[i]) * cs;
    }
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
void lookupBlock(const BlockSampler& s, LutBlock& v, int n, double c) {
    Cells cells;
    for (int first = 0; first < n; first += kCellRun) {
        const int m = std::min(kCellRun, n - first);
        findCells(s, v, first, m, cells);
        interpolateRun(s, cells, v, first, m, c);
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

#include "lut/tetrahedral_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/target_clones.h"
#include "lut/tetrahedral_sample.h"

namespace sorvel {
namespace {

// Grid position of v on axis k: the fraction of the domain clamped to [0, 1]
// (NaN and -inf give 0, +inf 1), times size - 1. With a span that is a power
// of two, multiplying by its inverse is the division, bit for bit.
template <bool ExactInverse>
[[gnu::always_inline]] inline double gridPosition(const BlockSampler& s, int k, double v) {
    const double q = ExactInverse ? (v - s.lo[k]) * s.inverse[k] : (v - s.lo[k]) / s.span[k];
    return unit_clamp(q) * s.scale[k];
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

// The three channels of a run, read and written in place: float planes or
// the double values of a block.
template <class T>
struct Channels {
    T* r;
    T* g;
    T* b;
};

template <class T, bool ExactInverse>
HALVORN_TARGET_CLONES void findCells(const BlockSampler& s, Channels<T> in, int n, Cells& __restrict c) {
    const int dx = 3, dy = 3 * s.sy, dz = 3 * s.sz;
    for (int i = 0; i < n; ++i) {
        const double fr = gridPosition<ExactInverse>(s, 0, in.r[i]);
        const double fg = gridPosition<ExactInverse>(s, 1, in.g[i]);
        const double fb = gridPosition<ExactInverse>(s, 2, in.b[i]);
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

template <class V>
[[gnu::always_inline]] inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight channel values as doubles, and back.
[[gnu::always_inline]] inline D8 load8(const double* p) { return load<D8>(p); }
[[gnu::always_inline]] inline D8 load8(const float* p) { return __builtin_convertvector(load<F8>(p), D8); }
[[gnu::always_inline]] inline void store8(double* p, D8 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline void store8(float* p, D8 v) {
    const F8 f = __builtin_convertvector(v, F8);
    std::memcpy(p, &f, sizeof f);
}

// Two entries from offsets a and b, four floats each.
[[gnu::always_inline]] inline F8 pair(const float* d, int a, int b) {
    return __builtin_shufflevector(load<F4>(d + a), load<F4>(d + b), 0, 1, 2, 3, 4, 5, 6, 7);
}

// One vertex of eight samples as channel vectors. Each entry is read as four
// floats from offset o - Shift: the vertices before the last start at their
// entry (the fourth float is the next entry's), the last one a float early,
// so no read leaves the table.
template <int Shift>
[[gnu::always_inline]] inline void vertex(const float* d, const int* o, F8* e) {
    const float* p = d - Shift;
    const F8 a = pair(p, o[0], o[4]), b = pair(p, o[1], o[5]), c = pair(p, o[2], o[6]), h = pair(p, o[3], o[7]);
    const F8 lo0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 lo1 = __builtin_shufflevector(c, h, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 hi0 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 hi1 = __builtin_shufflevector(c, h, 2, 10, 3, 11, 6, 14, 7, 15);
    if constexpr (Shift == 0) {
        e[0] = __builtin_shufflevector(lo0, lo1, 0, 1, 8, 9, 4, 5, 12, 13);
        e[1] = __builtin_shufflevector(lo0, lo1, 2, 3, 10, 11, 6, 7, 14, 15);
        e[2] = __builtin_shufflevector(hi0, hi1, 0, 1, 8, 9, 4, 5, 12, 13);
    } else {
        e[0] = __builtin_shufflevector(lo0, lo1, 2, 3, 10, 11, 6, 7, 14, 15);
        e[1] = __builtin_shufflevector(hi0, hi1, 0, 1, 8, 9, 4, 5, 12, 13);
        e[2] = __builtin_shufflevector(hi0, hi1, 2, 3, 10, 11, 6, 7, 14, 15);
    }
}

// The difference an axis of rank k takes: that of the vertices k and k + 1.
[[gnu::always_inline]] inline F8 byRank(I8 k, F8 s0, F8 s1, F8 s2) { return k == 0 ? s0 : (k == 1 ? s1 : s2); }

// t times d in double, rounded to float.
[[gnu::always_inline]] inline F8 product(D8 t, F8 d) {
    return __builtin_convertvector(t * __builtin_convertvector(d, D8), F8);
}

// Samples j to j + 7 of the run: tetra_sum of their cells, each value moved
// towards it by c.
template <class T>
[[gnu::always_inline]] inline void interpolateGroup(const float* d, const Cells& cells, Channels<T> v, int j,
                                                    double c) {
    F8 e[4][3];
    vertex<0>(d, &cells.v[0][j], e[0]);
    vertex<0>(d, &cells.v[1][j], e[1]);
    vertex<0>(d, &cells.v[2][j], e[2]);
    vertex<1>(d, &cells.v[3][j], e[3]);
    const D8 tx = load<D8>(&cells.t[0][j]), ty = load<D8>(&cells.t[1][j]), tz = load<D8>(&cells.t[2][j]);
    const I8 rx = load<I8>(&cells.rank[0][j]), ry = load<I8>(&cells.rank[1][j]), rz = load<I8>(&cells.rank[2][j]);
    T* const out[3] = {v.r + j, v.g + j, v.b + j};
    for (int ch = 0; ch < 3; ++ch) {
        const F8 s0 = e[1][ch] - e[0][ch];
        const F8 s1 = e[2][ch] - e[1][ch];
        const F8 s2 = e[3][ch] - e[2][ch];
        const F8 o = e[0][ch] + product(tx, byRank(rx, s0, s1, s2)) + product(ty, byRank(ry, s0, s1, s2)) +
                     product(tz, byRank(rz, s0, s1, s2));
        const D8 x = load8(out[ch]);
        store8(out[ch], x + (__builtin_convertvector(o, D8) - x) * c);
    }
}

template <class T, bool ExactInverse>
HALVORN_TARGET_CLONES void interpolateRun(const BlockSampler& s, const Cells& cells, Channels<T> v, int n,
                                          double c) {
    const float* __restrict d = s.data;
    int j = 0;
    for (; j + kGroup <= n; j += kGroup) interpolateGroup(d, cells, v, j, c);
    for (; j < n; ++j) {
        double x[3] = {v.r[j], v.g[j], v.b[j]};
        double o[3];
        lut_tetra_grid(d, s.last, s.sy, s.sz, gridPosition<ExactInverse>(s, 0, x[0]),
                       gridPosition<ExactInverse>(s, 1, x[1]), gridPosition<ExactInverse>(s, 2, x[2]), o);
        v.r[j] = static_cast<T>(x[0] + (o[0] - x[0]) * c);
        v.g[j] = static_cast<T>(x[1] + (o[1] - x[1]) * c);
        v.b[j] = static_cast<T>(x[2] + (o[2] - x[2]) * c);
    }
}

// n samples in runs: each run's cells first, then its entries.
template <class T, bool ExactInverse>
void lookupRuns(const BlockSampler& s, Channels<T> v, std::size_t n, double c) {
    Cells cells;
    for (std::size_t first = 0; first < n; first += kCellRun) {
        const int m = static_cast<int>(std::min<std::size_t>(kCellRun, n - first));
        const Channels<T> run{v.r + first, v.g + first, v.b + first};
        findCells<T, ExactInverse>(s, run, m, cells);
        interpolateRun<T, ExactInverse>(s, cells, run, m, c);
    }
}

template <class T>
void lookup(const BlockSampler& s, Channels<T> v, std::size_t n, double c) {
    if (s.exactInverse) {
        lookupRuns<T, true>(s, v, n, c);
    } else {
        lookupRuns<T, false>(s, v, n, c);
    }
}

bool powerOfTwo(double x) {
    int e = 0;
    return std::frexp(x, &e) == 0.5;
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
    s.exactInverse = true;
    for (int k = 0; k < 3; ++k) {
        const bool usable = std::isfinite(lo[k]) && std::isfinite(hi[k]) && hi[k] > lo[k];
        s.lo[k] = lo[k];
        s.span[k] = static_cast<double>(hi[k]) - lo[k];
        s.scale[k] = usable ? lut.size - 1 : 0.0;
        // A span of two floats lies within 2^-149 and 2^129, so the inverse
        // of a power of two is exact.
        const bool exact = std::isfinite(s.span[k]) && s.span[k] > 0.0 && powerOfTwo(s.span[k]);
        s.inverse[k] = exact ? 1.0 / s.span[k] : 0.0;
        s.exactInverse = s.exactInverse && exact;
    }
    return s;
}

// The same clamped fractions as sampleLutTetrahedral, the same tetrahedron
// for ties (an axis steps before another when its fraction is larger, or
// equal and it comes first in x, y, z) and the same float sums in x, y, z
// order.
void lookupBlock(const BlockSampler& s, LutBlock& v, int n, double c) {
    lookup(s, Channels<double>{v.r, v.g, v.b}, static_cast<std::size_t>(n), c);
}

void lookupRows(float* R, float* G, float* B, std::size_t n, double c, const BlockSampler& s) {
    lookup(s, Channels<float>{R, G, B}, n, c);
}

}  // namespace sorvel

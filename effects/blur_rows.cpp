#include "effects/blur_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "colour/target_clones.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

// Eight lanes: one AVX-512 register of doubles, or two or four narrower ones.
// Every lane does what the scalar loop would: the same products added in
// the same order; only the sums of neighbouring samples run side by side.
typedef double Lanes __attribute__((vector_size(64)));
typedef float FloatLanes __attribute__((vector_size(32)));
constexpr int kLanes = kBlurLanes;

// Horizontal outputs summed together in registers: kHVectors vectors of them.
constexpr int kHVectors = 4;
// Vertical outputs summed together: kVVectors vectors in each of the rows
// of a block.
constexpr int kVVectors = 2;

// Lanes pass by reference only: their by-value ABI differs between the
// vector widths the clones are built for.
[[gnu::always_inline]] inline void load(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

// Element by element, which GCC makes one widening load; a converted float
// vector would go through two halves.
[[gnu::always_inline]] inline void loadWidened(Lanes& v, const float* p) {
    v = Lanes{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
              static_cast<double>(p[3]), static_cast<double>(p[4]), static_cast<double>(p[5]),
              static_cast<double>(p[6]), static_cast<double>(p[7])};
}

[[gnu::always_inline]] inline void storeRounded(float* p, const Lanes& v) {
    const FloatLanes f = __builtin_convertvector(v, FloatLanes);
    std::memcpy(p, &f, sizeof f);
}

// kLanes * V outputs of the horizontal pass from the widened, padded row p:
// out[i] = 0 + k[0] p[i] + k[1] p[i + 1] + ..., added left to right.
template <int V>
[[gnu::always_inline]] inline void horizontalBlock(const double* p, const double* k, int taps, float* dst) {
    Lanes acc[V];
    for (int v = 0; v < V; ++v) acc[v] = Lanes{};
    for (int j = 0; j < taps; ++j) {
        const double w = k[j];
        for (int v = 0; v < V; ++v) {
            Lanes s;
            load(s, p + j + kLanes * v);
            acc[v] = acc[v] + w * s;
        }
    }
    for (int v = 0; v < V; ++v) storeRounded(dst + kLanes * v, acc[v]);
}

// One tap row j of a block of R vertical rows, each row i taking it as its
// tap j - i; guarded: some of those taps lie outside the kernel.
template <int R, int V, bool guarded>
[[gnu::always_inline]] inline void verticalStep(Lanes (&acc)[R][V], const float* row, const double* k, int j,
                                                int taps) {
    Lanes s[V];
    for (int v = 0; v < V; ++v) loadWidened(s[v], row + kLanes * v);
    for (int i = 0; i < R; ++i) {
        const int t = j - i;
        if (guarded && (t < 0 || t >= taps)) continue;
        Lanes w;
        load(w, k + kLanes * t);
        for (int v = 0; v < V; ++v) acc[i][v] = acc[i][v] + w * s[v];
    }
}

// kLanes * V columns from x on of R vertical rows: every tap row is widened
// once and added to each row it belongs to, in ascending tap order for each.
template <int R, int V>
[[gnu::always_inline]] inline void verticalBlock(const float* const* rows, const double* k, int taps, int x,
                                                 float* const* dst) {
    Lanes acc[R][V];
    for (int i = 0; i < R; ++i)
        for (int v = 0; v < V; ++v) acc[i][v] = Lanes{};
    const int span = taps + R - 1;
    // Tap rows [R - 1, taps) belong to every row of the block.
    const int all0 = std::min(R - 1, span), all1 = std::max(taps, all0);
    int j = 0;
    for (; j < all0; ++j) verticalStep<R, V, true>(acc, rows[j] + x, k, j, taps);
    for (; j < all1; ++j) verticalStep<R, V, false>(acc, rows[j] + x, k, j, taps);
    for (; j < span; ++j) verticalStep<R, V, true>(acc, rows[j] + x, k, j, taps);
    for (int i = 0; i < R; ++i)
        for (int v = 0; v < V; ++v) storeRounded(dst[i] + x + kLanes * v, acc[i][v]);
}

template <int R>
[[gnu::always_inline]] inline void verticalRows(const float* const* rows, int taps, const double* k, int W,
                                                float* const* dst) {
    int x = 0;
    for (; x + kLanes * kVVectors <= W; x += kLanes * kVVectors) verticalBlock<R, kVVectors>(rows, k, taps, x, dst);
    for (; x + kLanes <= W; x += kLanes) verticalBlock<R, 1>(rows, k, taps, x, dst);
    for (; x < W; ++x)
        for (int i = 0; i < R; ++i) {
            double a = 0.0;
            for (int t = 0; t < taps; ++t) a = a + k[kLanes * t] * static_cast<double>(rows[i + t][x]);
            dst[i][x] = static_cast<float>(a);
        }
}

// Asks for the cache lines of n floats from p on, one prefetch per line.
[[gnu::always_inline]] inline void prefetchFloats(const float* p, int n) {
    constexpr int kLineFloats = 64 / sizeof(float);
    for (int i = 0; i < n; i += kLineFloats) __builtin_prefetch(p + i);
}

}  // namespace

// The row is widened into pad with its end samples repeated r times on each
// side, so every output sample, at the edges too, is a clamp-free sum: the
// same terms in the same order as clamping each index. A kernel wider than
// the row clamps each index instead.
HALVORN_TARGET_CLONES void blurRowH(const float* src, float* dst, int W, const double* k, int taps, double* pad,
                                    const float* ahead) {
    const int r = taps / 2;
    if (r > W) {
        for (int x = 0; x < W; ++x) {
            double a = 0.0;
            for (int j = 0; j < taps; ++j) a += k[j] * static_cast<double>(src[std::clamp(x + j - r, 0, W - 1)]);
            dst[x] = static_cast<float>(a);
        }
        return;
    }
    std::fill(pad, pad + r, static_cast<double>(src[0]));
    for (int x = 0; x < W; ++x) pad[r + x] = static_cast<double>(src[x]);
    std::fill(pad + r + W, pad + 2 * r + W, static_cast<double>(src[W - 1]));
    int x = 0;
    for (; x + kLanes * kHVectors <= W; x += kLanes * kHVectors) {
        if (ahead != nullptr) prefetchFloats(ahead + x, kLanes * kHVectors);
        horizontalBlock<kHVectors>(pad + x, k, taps, dst + x);
    }
    if (ahead != nullptr) prefetchFloats(ahead + x, W - x);
    for (; x + kLanes <= W; x += kLanes) horizontalBlock<1>(pad + x, k, taps, dst + x);
    for (; x < W; ++x) {
        double a = 0.0;
        for (int j = 0; j < taps; ++j) a = a + k[j] * pad[x + j];
        dst[x] = static_cast<float>(a);
    }
}

std::size_t padDoubles(int W, int r) { return static_cast<std::size_t>(W) + 2 * static_cast<std::size_t>(std::min(r, W)); }

template <int R>
[[gnu::always_inline]] inline void verticalRowsOf(int n, const float* const* rows, int taps, const double* k, int W,
                                                  float* const* dst) {
    if constexpr (R > 1) {
        if (n < R) return verticalRowsOf<R - 1>(n, rows, taps, k, W, dst);
    }
    verticalRows<R>(rows, taps, k, W, dst);
}

HALVORN_TARGET_CLONES void blurRowsV(const float* const* rows, int taps, const double* k, int W, int n,
                                     float* const* dst) {
    verticalRowsOf<kBlurRowBlock>(n, rows, taps, k, W, dst);
}

std::vector<double> laneWeights(const std::vector<double>& k) {
    std::vector<double> lanes(k.size() * kLanes);
    for (std::size_t t = 0; t < lanes.size(); ++t) lanes[t] = k[t / kLanes];
    return lanes;
}

// Row of the 2 x 2 average (w = (W + 1) / 2) of rows a and b.
HALVORN_TARGET_CLONES void downsampleRow(const float* __restrict a, const float* __restrict b, int W,
                                         float* __restrict d, int w) {
    const int pairs = W / 2;  // output columns whose 2 x 2 block lies inside
    for (int x = 0; x < pairs; ++x) d[x] = (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) * 0.25f;
    if (pairs < w) {
        const int c = W - 1;
        d[pairs] = (a[c] + a[c] + b[c] + b[c]) * 0.25f;
    }
}

double* rowPad(std::size_t n) {
    std::vector<double>& pad = detail_par::blurAccumulator;
    if (pad.size() < n) pad.resize(n);
    return pad.data();
}

}  // namespace sorvel

#include "effects/blur_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "colour/target_clones.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

// L lanes of doubles: one vector register of them on the target a clone is
// built for (eight on AVX-512, four below). Every lane does what the
// scalar loop would: the same products added in the same order; only the
// sums of neighbouring samples run side by side, so the width never shows
// in the result.
template <int L>
struct LaneTypes {
    typedef double Doubles __attribute__((vector_size(L * sizeof(double))));
    typedef float Floats __attribute__((vector_size(L * sizeof(float))));
};
template <int L>
using Lanes = typename LaneTypes<L>::Doubles;
template <int L>
using FloatLanes = typename LaneTypes<L>::Floats;

// Outputs summed together in registers: 32 horizontal ones (L * 32 / L), and
// in each of the rows of a vertical block kVVectors vectors of them.
constexpr int kHOutputs = 32;
constexpr int kVVectors = 2;

// Lanes pass by reference only: their by-value ABI differs between the
// vector widths the clones are built for.
template <int L>
[[gnu::always_inline]] inline void load(Lanes<L>& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

// Element by element, which GCC makes one widening load; a converted float
// vector would go through two halves.
template <int L>
[[gnu::always_inline]] inline void loadWidened(Lanes<L>& v, const float* p) {
    if constexpr (L == 8)
        v = Lanes<L>{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                     static_cast<double>(p[3]), static_cast<double>(p[4]), static_cast<double>(p[5]),
                     static_cast<double>(p[6]), static_cast<double>(p[7])};
    else
        v = Lanes<L>{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                     static_cast<double>(p[3])};
}

template <int L>
[[gnu::always_inline]] inline void storeRounded(float* p, const Lanes<L>& v) {
    const FloatLanes<L> f = __builtin_convertvector(v, FloatLanes<L>);
    std::memcpy(p, &f, sizeof f);
}

// L * V outputs of the horizontal pass from the widened, padded row p:
// out[i] = 0 + k[0] p[i] + k[1] p[i + 1] + ..., added left to right.
template <int L, int V>
[[gnu::always_inline]] inline void horizontalBlock(const double* p, const double* k, int taps, float* dst) {
    Lanes<L> acc[V];
    for (int v = 0; v < V; ++v) acc[v] = Lanes<L>{};
    for (int j = 0; j < taps; ++j) {
        const double w = k[j];
        for (int v = 0; v < V; ++v) {
            Lanes<L> s;
            load<L>(s, p + j + L * v);
            acc[v] = acc[v] + w * s;
        }
    }
    for (int v = 0; v < V; ++v) storeRounded<L>(dst + L * v, acc[v]);
}

// Lanes s ... s + L - 1 of the 2 L lanes of a followed by b.
template <int L, int S, std::size_t... I>
[[gnu::always_inline]] inline void shifted(Lanes<L>& out, const Lanes<L>& a, const Lanes<L>& b,
                                           std::index_sequence<I...>) {
    out = __builtin_shufflevector(a, b, (S + static_cast<int>(I))...);
}

// Taps j0 + S ... j0 + count - 1 (count <= L) of horizontalBlockAligned:
// a[v] holds the row's samples from L v on (past j0), each window one
// shuffle of two of them.
template <int L, int V, int S>
[[gnu::always_inline]] inline void alignedTaps(Lanes<L> (&acc)[V], const Lanes<L> (&a)[V + 1], const double* k,
                                               int count) {
    if constexpr (S < L) {
        if (S >= count) return;
        const double w = k[S];
        for (int v = 0; v < V; ++v) {
            if constexpr (S == 0) {
                acc[v] = acc[v] + w * a[v];
            } else {
                Lanes<L> window;
                shifted<L, S>(window, a[v], a[v + 1], std::make_index_sequence<L>{});
                acc[v] = acc[v] + w * window;
            }
        }
        alignedTaps<L, V, S + 1>(acc, a, k, count);
    }
}

// horizontalBlock from a p aligned to L doubles: the taps go in groups of
// L (the last one maybe shorter), each group loading V + 1 aligned vectors
// and shifting them into its windows, instead of L V loads that mostly
// straddle cache lines. The same products added in the same order. Reads
// up to L - 1 doubles past the last sample the sums take (into the slack
// padDoubles leaves), but never sums them.
template <int L, int V>
[[gnu::always_inline]] inline void horizontalBlockAligned(const double* p, const double* k, int taps, float* dst) {
    Lanes<L> acc[V];
    for (int v = 0; v < V; ++v) acc[v] = Lanes<L>{};
    for (int j = 0; j < taps; j += L) {
        Lanes<L> a[V + 1];
        for (int v = 0; v <= V; ++v) load<L>(a[v], p + j + L * v);
        alignedTaps<L, V, 0>(acc, a, k + j, std::min(L, taps - j));
    }
    for (int v = 0; v < V; ++v) storeRounded<L>(dst + L * v, acc[v]);
}

// One tap row j of a block of R vertical rows, each row i taking it as its
// tap j - i; guarded: some of those taps lie outside the kernel.
template <int L, int R, int V, bool guarded>
[[gnu::always_inline]] inline void verticalStep(Lanes<L> (&acc)[R][V], const float* row, const double* k, int j,
                                                int taps) {
    Lanes<L> s[V];
    for (int v = 0; v < V; ++v) loadWidened<L>(s[v], row + L * v);
    for (int i = 0; i < R; ++i) {
        const int t = j - i;
        if (guarded && (t < 0 || t >= taps)) continue;
        Lanes<L> w;
        load<L>(w, k + kBlurLanes * t);
        for (int v = 0; v < V; ++v) acc[i][v] = acc[i][v] + w * s[v];
    }
}

// L * V columns from x on of R vertical rows: every tap row is widened once
// and added to each row it belongs to, in ascending tap order for each.
template <int L, int R, int V>
[[gnu::always_inline]] inline void verticalBlock(const float* const* rows, const double* k, int taps, int x,
                                                 float* const* dst) {
    Lanes<L> acc[R][V];
    for (int i = 0; i < R; ++i)
        for (int v = 0; v < V; ++v) acc[i][v] = Lanes<L>{};
    const int span = taps + R - 1;
    // Tap rows [R - 1, taps) belong to every row of the block.
    const int all0 = std::min(R - 1, span), all1 = std::max(taps, all0);
    int j = 0;
    for (; j < all0; ++j) verticalStep<L, R, V, true>(acc, rows[j] + x, k, j, taps);
    for (; j < all1; ++j) verticalStep<L, R, V, false>(acc, rows[j] + x, k, j, taps);
    for (; j < span; ++j) verticalStep<L, R, V, true>(acc, rows[j] + x, k, j, taps);
    for (int i = 0; i < R; ++i)
        for (int v = 0; v < V; ++v) storeRounded<L>(dst[i] + x + L * v, acc[i][v]);
}

template <int L, int R>
[[gnu::always_inline]] inline void verticalRows(const float* const* rows, int taps, const double* k, int W,
                                                float* const* dst) {
    int x = 0;
    for (; x + L * kVVectors <= W; x += L * kVVectors) verticalBlock<L, R, kVVectors>(rows, k, taps, x, dst);
    for (; x + L <= W; x += L) verticalBlock<L, R, 1>(rows, k, taps, x, dst);
    for (; x < W; ++x)
        for (int i = 0; i < R; ++i) {
            double a = 0.0;
            for (int t = 0; t < taps; ++t) a = a + k[kBlurLanes * t] * static_cast<double>(rows[i + t][x]);
            dst[i][x] = static_cast<float>(a);
        }
}

template <int L, int R>
[[gnu::always_inline]] inline void verticalRowsOf(int n, const float* const* rows, int taps, const double* k, int W,
                                                  float* const* dst) {
    if constexpr (R > 1) {
        if (n < R) return verticalRowsOf<L, R - 1>(n, rows, taps, k, W, dst);
    }
    verticalRows<L, R>(rows, taps, k, W, dst);
}

// Asks for the cache lines of n floats from p on, one prefetch per line.
[[gnu::always_inline]] inline void prefetchFloats(const float* p, int n) {
    constexpr int kLineFloats = 64 / sizeof(float);
    for (int i = 0; i < n; i += kLineFloats) __builtin_prefetch(p + i);
}

// The row is widened into pad with its end samples repeated r times on each
// side, so every output sample, at the edges too, is a clamp-free sum: the
// same terms in the same order as clamping each index. A kernel wider than
// the row clamps each index instead.
template <int L>
[[gnu::always_inline]] inline void rowH(const float* src, float* dst, int W, const double* k, int taps, double* pad,
                                        const float* ahead) {
    constexpr int V = kHOutputs / L;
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
    for (; x + L * V <= W; x += L * V) {
        if (ahead != nullptr) prefetchFloats(ahead + x, L * V);
        if constexpr (L == 8)
            horizontalBlockAligned<L, V>(pad + x, k, taps, dst + x);
        else
            horizontalBlock<L, V>(pad + x, k, taps, dst + x);
    }
    if (ahead != nullptr) prefetchFloats(ahead + x, W - x);
    for (; x + L <= W; x += L) horizontalBlock<L, 1>(pad + x, k, taps, dst + x);
    for (; x < W; ++x) {
        double a = 0.0;
        for (int j = 0; j < taps; ++j) a = a + k[j] * pad[x + j];
        dst[x] = static_cast<float>(a);
    }
}

// The row loops in every clone: eight lanes where the AVX-512 clones run,
// four elsewhere (the other width's code of a clone is never run).
HALVORN_TARGET_CLONES void rowHClones(const float* src, float* dst, int W, const double* k, int taps, double* pad,
                                      const float* ahead, bool wide) {
    if (wide)
        rowH<8>(src, dst, W, k, taps, pad, ahead);
    else
        rowH<4>(src, dst, W, k, taps, pad, ahead);
}

HALVORN_TARGET_CLONES void rowsVClones(const float* const* rows, int taps, const double* k, int W, int n,
                                       float* const* dst, bool wide) {
    if (wide)
        verticalRowsOf<8, kBlurRowBlock>(n, rows, taps, k, W, dst);
    else
        verticalRowsOf<4, kBlurRowBlock>(n, rows, taps, k, W, dst);
}

}  // namespace

void blurRowH(const float* src, float* dst, int W, const double* k, int taps, double* pad, const float* ahead) {
    rowHClones(src, dst, W, k, taps, pad, ahead, wideClonesRun());
}

std::size_t padDoubles(int W, int r) {
    return static_cast<std::size_t>(W) + 2 * static_cast<std::size_t>(std::min(r, W)) + kBlurLanes;
}

void blurRowsV(const float* const* rows, int taps, const double* k, int W, int n, float* const* dst) {
    rowsVClones(rows, taps, k, W, n, dst, wideClonesRun());
}

std::vector<double> laneWeights(const std::vector<double>& k) {
    std::vector<double> lanes(k.size() * kBlurLanes);
    for (std::size_t t = 0; t < lanes.size(); ++t) lanes[t] = k[t / kBlurLanes];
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
    // Aligned to a cache line, so that the horizontal pass's blocks start on one.
    constexpr std::size_t kLine = 64 / sizeof(double);
    std::vector<double>& pad = detail_par::blurAccumulator;
    if (pad.size() < n + kLine) pad.resize(n + kLine);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(pad.data());
    return pad.data() + ((kLine * sizeof(double) - at % (kLine * sizeof(double))) % (kLine * sizeof(double))) / sizeof(double);
}

}  // namespace sorvel

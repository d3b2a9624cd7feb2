#include "effects/blur_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "colour/target_clones.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

// Up to this many taps go into one sweep over a row, so the double
// accumulator is loaded and stored once per group instead of once per tap.
constexpr int kTapGroup = 8;
// The sweeps run over strips of this many samples, so a strip's accumulator
// stays in the first-level cache while the groups of taps pass over it.
constexpr int kStrip = 512;

// One sweep of g consecutive taps over n samples, added in ascending tap
// order exactly as one sweep per tap would be: the first group starts from
// 0.0 (as from a zeroed row), the last rounds straight into dst.
template <int g, bool first, bool last>
[[gnu::always_inline]] inline void sweepTaps(const double* w, const float* const* s, int n, double* __restrict acc,
                                             float* __restrict dst) {
    const float* __restrict s0 = s[0];
    const float* __restrict s1 = s[g > 1 ? 1 : 0];
    const float* __restrict s2 = s[g > 2 ? 2 : 0];
    const float* __restrict s3 = s[g > 3 ? 3 : 0];
    const float* __restrict s4 = s[g > 4 ? 4 : 0];
    const float* __restrict s5 = s[g > 5 ? 5 : 0];
    const float* __restrict s6 = s[g > 6 ? 6 : 0];
    const float* __restrict s7 = s[g > 7 ? 7 : 0];
    for (int i = 0; i < n; ++i) {
        double a = first ? 0.0 : acc[i];
        a = a + w[0] * static_cast<double>(s0[i]);
        if constexpr (g > 1) a = a + w[1] * static_cast<double>(s1[i]);
        if constexpr (g > 2) a = a + w[2] * static_cast<double>(s2[i]);
        if constexpr (g > 3) a = a + w[3] * static_cast<double>(s3[i]);
        if constexpr (g > 4) a = a + w[4] * static_cast<double>(s4[i]);
        if constexpr (g > 5) a = a + w[5] * static_cast<double>(s5[i]);
        if constexpr (g > 6) a = a + w[6] * static_cast<double>(s6[i]);
        if constexpr (g > 7) a = a + w[7] * static_cast<double>(s7[i]);
        if constexpr (last)
            dst[i] = static_cast<float>(a);
        else
            acc[i] = a;
    }
}

template <bool first, bool last>
[[gnu::always_inline]] inline void sweepGroup(int g, const double* w, const float* const* s, int n, double* acc,
                                              float* dst) {
    switch (g) {
        case 1: sweepTaps<1, first, last>(w, s, n, acc, dst); break;
        case 2: sweepTaps<2, first, last>(w, s, n, acc, dst); break;
        case 3: sweepTaps<3, first, last>(w, s, n, acc, dst); break;
        case 4: sweepTaps<4, first, last>(w, s, n, acc, dst); break;
        case 5: sweepTaps<5, first, last>(w, s, n, acc, dst); break;
        case 6: sweepTaps<6, first, last>(w, s, n, acc, dst); break;
        case 7: sweepTaps<7, first, last>(w, s, n, acc, dst); break;
        default: sweepTaps<kTapGroup, first, last>(w, s, n, acc, dst); break;
    }
}

// dst[i] = float(sum over taps j ascending of k[j] * tapRow(j)[i]), summed in
// double: tap-major, kTapGroup taps per sweep, strip by strip. acc holds
// kStrip doubles.
template <class TapRow>
[[gnu::always_inline]] inline void accumulateTaps(const double* k, int taps, TapRow tapRow, int n, double* acc,
                                                  float* dst) {
    const float* s[kTapGroup];
    for (int x0 = 0; x0 < n; x0 += kStrip) {
        const int m = std::min(kStrip, n - x0);
        for (int j = 0; j < taps; j += kTapGroup) {
            const int g = std::min(kTapGroup, taps - j);
            for (int q = 0; q < g; ++q) s[q] = tapRow(j + q) + x0;
            const bool first = j == 0;
            const bool last = j + g == taps;
            if (first && last)
                sweepGroup<true, true>(g, k + j, s, m, acc, dst + x0);
            else if (first)
                sweepGroup<true, false>(g, k + j, s, m, acc, dst + x0);
            else if (last)
                sweepGroup<false, true>(g, k + j, s, m, acc, dst + x0);
            else
                sweepGroup<false, false>(g, k + j, s, m, acc, dst + x0);
        }
    }
}

}  // namespace

// One row of the horizontal pass. The row is laid into pad with its end
// samples repeated r times on each side, so every output sample, at the edges
// too, is a clamp-free tap-major sum: the same terms in the same order as
// clamping each index. A kernel wider than the row clamps each index instead.
// pad holds W + 2 r floats when r <= W; a row made at pad + r stays there.
HALVORN_TARGET_CLONES void blurRowH(const float* src, float* dst, int W, const double* k, int taps, double* acc,
                                    float* pad) {
    const int r = taps / 2;
    if (r <= W) {
        if (src != pad + r) std::memcpy(pad + r, src, planeSize(W, 1) * sizeof(float));
        std::fill(pad, pad + r, src[0]);
        std::fill(pad + r + W, pad + 2 * r + W, src[W - 1]);
        accumulateTaps(k, taps, [pad](int j) { return pad + j; }, W, acc, dst);
        return;
    }
    for (int x = 0; x < W; ++x) {
        double a = 0.0;
        for (int j = 0; j < taps; ++j) a += k[j] * static_cast<double>(src[std::clamp(x + j - r, 0, W - 1)]);
        dst[x] = static_cast<float>(a);
    }
}

// Floats of blurRowH's pad for kernels up to radius r.
std::size_t padFloats(int W, int r) { return static_cast<std::size_t>(W) + 2 * static_cast<std::size_t>(std::min(r, W)); }

// One row of the vertical pass from its tap rows, already clamped.
HALVORN_TARGET_CLONES void blurRowV(const float* const* rows, int taps, const double* k, int W, double* acc,
                                    float* dst) {
    accumulateTaps(k, taps, [rows](int j) { return rows[j]; }, W, acc, dst);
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

double* stripAccumulator() {
    std::vector<double>& acc = detail_par::blurAccumulator;
    if (acc.size() < static_cast<std::size_t>(kStrip)) acc.resize(kStrip);
    return acc.data();
}

}  // namespace sorvel

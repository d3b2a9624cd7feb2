#include "effects/blur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

std::size_t planeSize(int W, int H) { return static_cast<std::size_t>(W) * static_cast<std::size_t>(H); }

// Taps folded into one sweep over the row: the accumulator is loaded and
// stored once per group instead of once per tap.
constexpr int kTapGroup = GROUP;

// One sweep of g (<= kTapGroup) consecutive taps over n samples, added in
// ascending order exactly as one sweep per tap would: the first group starts
// from 0.0 (as from a zeroed row), the last one rounds straight into dst.
template <int g, bool first, bool last>
inline void sweepTaps(const double* w, const float* const* s, int n, double* __restrict acc,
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
inline void sweepGroup(int g, const double* w, const float* const* s, int n, double* acc, float* dst) {
    switch (g) {
        case 1: sweepTaps<1, first, last>(w, s, n, acc, dst); break;
        case 2: sweepTaps<2, first, last>(w, s, n, acc, dst); break;
        case 3: sweepTaps<3, first, last>(w, s, n, acc, dst); break;
        case 4: sweepTaps<4, first, last>(w, s, n, acc, dst); break;
        case 5: if constexpr (kTapGroup >= 5) sweepTaps<5, first, last>(w, s, n, acc, dst); break;
        case 6: if constexpr (kTapGroup >= 6) sweepTaps<6, first, last>(w, s, n, acc, dst); break;
        case 7: if constexpr (kTapGroup >= 7) sweepTaps<7, first, last>(w, s, n, acc, dst); break;
        default: if constexpr (kTapGroup >= 8) sweepTaps<8, first, last>(w, s, n, acc, dst); break;
    }
}

// dst[i] = float(sum over taps j ascending of k[j] * tapRow(j)[i]), summed in
// double. Tap-major over whole rows, kTapGroup taps per sweep.
template <class TapRow>
inline void accumulateTaps(const double* k, int taps, TapRow tapRow, int n, double* acc, float* dst) {
    const float* s[kTapGroup];
    for (int j = 0; j < taps; j += kTapGroup) {
        const int g = std::min(kTapGroup, taps - j);
        for (int m = 0; m < g; ++m) s[m] = tapRow(j + m);
        const bool first = j == 0;
        const bool last = j + g == taps;
        if (first && last)
            sweepGroup<true, true>(g, k + j, s, n, acc, dst);
        else if (first)
            sweepGroup<true, false>(g, k + j, s, n, acc, dst);
        else if (last)
            sweepGroup<false, true>(g, k + j, s, n, acc, dst);
        else
            sweepGroup<false, false>(g, k + j, s, n, acc, dst);
    }
}

// One row of the horizontal pass. Columns whose taps reach past an edge are
// summed one at a time with clamped indices (same order of operations per
// sample); the interior [r, W - r) needs no clamp and runs tap-major.
void blurRowH(const float* src, float* dst, int W, const std::vector<float>& k, double* acc) {
    const int r = static_cast<int>(k.size() / 2);
    const int taps = static_cast<int>(k.size());
    const int left = std::min(r, W);
    const int right = std::max(W - r, left);
    auto clampedSample = [&](int x) {
        double a = 0.0;
        for (int j = 0; j < taps; ++j)
            a += static_cast<double>(k[j]) * static_cast<double>(src[std::clamp(x + j - r, 0, W - 1)]);
        dst[x] = static_cast<float>(a);
    };
    for (int x = 0; x < left; ++x) clampedSample(x);
    for (int x = right; x < W; ++x) clampedSample(x);
    if (right > left)
        accumulateTaps(k.data(), taps, [src](int j) { return src + j; }, right - left, acc, dst + left);
}

void horizontalPass(const float* src, float* dst, int W, int H, const std::vector<float>& k) {
    parallelFor(0, H, [&](int y0, int y1) {
        std::vector<double>& acc = detail_par::blurAccumulator;
        if (acc.size() < static_cast<std::size_t>(W)) acc.resize(W);
        for (int y = y0; y < y1; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * W;
            blurRowH(src + row, dst + row, W, k, acc.data());
        }
    });
}

void verticalPass(const float* src, float* dst, int W, int H, const std::vector<float>& k) {
    const int r = static_cast<int>(k.size() / 2);
    const int taps = static_cast<int>(k.size());
    parallelFor(0, H, [&](int y0, int y1) {
        std::vector<double>& acc = detail_par::blurAccumulator;
        if (acc.size() < static_cast<std::size_t>(W)) acc.resize(W);
        for (int y = y0; y < y1; ++y) {
            auto tapRow = [&](int j) {
                return src + static_cast<std::size_t>(std::clamp(y + j - r, 0, H - 1)) * W;
            };
            accumulateTaps(k.data(), taps, tapRow, W, acc.data(), dst + static_cast<std::size_t>(y) * W);
        }
    });
}

// blurSeparable with a caller-owned temporary plane, so the pyramid can reuse
// one for all its levels.
void blurSeparableWith(float* data, int W, int H, double sigmaX, double sigmaY, std::vector<float>& tmp) {
    if (!std::isfinite(sigmaX) || !std::isfinite(sigmaY) || W < 1 || H < 1) return;
    if (sigmaX <= 0.0 && sigmaY <= 0.0) return;
    const std::vector<float> kx = gaussKernel(sigmaX);
    const std::vector<float> ky = sigmaY == sigmaX ? kx : gaussKernel(sigmaY);
    if (tmp.size() < planeSize(W, H)) tmp.resize(planeSize(W, H));
    horizontalPass(data, tmp.data(), W, H, kx);
    verticalPass(tmp.data(), data, W, H, ky);
}

}  // namespace

std::vector<float> gaussKernel(double sigma) {
    if (!(sigma > 0.0) || !std::isfinite(sigma)) return {1.0f};
    const double c = std::ceil(kGaussTruncation * sigma);
    if (!std::isfinite(c) || c > kGaussMaxRadius) throw std::length_error("Gaussian radius out of range");
    const int r = std::max(static_cast<int>(c), 1);
    std::vector<float> k(2 * static_cast<std::size_t>(r) + 1);
    const double twoSigmaSq = 2.0 * sigma * sigma;
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        // The centre is exactly 1; computing it would give 0/0 once sigma^2 underflows.
        const double g = i == 0 ? 1.0 : std::exp(-(static_cast<double>(i) * i) / twoSigmaSq);
        k[i + r] = static_cast<float>(g);
        sum += g;
    }
    for (float& w : k) w = static_cast<float>(static_cast<double>(w) / sum);
    return k;
}

void blurSeparable(float* data, int W, int H, double sigmaX, double sigmaY) {
    std::vector<float> tmp;
    blurSeparableWith(data, W, H, sigmaX, sigmaY, tmp);
}

void blurPyramid(std::vector<float>& plane, int W, int H, double sigmaX, double sigmaY) {
    // A non-finite sigma must leave the plane untouched, so it never reaches
    // the level pre-blur.
    if (!std::isfinite(sigmaX) || !std::isfinite(sigmaY) || W < kPyramidMinSide || H < kPyramidMinSide ||
        !(std::max(sigmaX, sigmaY) > kPyramidMaxLevelSigma)) {
        blurSeparable(plane.data(), W, H, sigmaX, sigmaY);
        return;
    }
    // An axis with sigma <= 0 asks for no blur, so it gets no remaining blur
    // either (squaring would lose the sign).
    const double varX = sigmaX > 0.0 ? sigmaX * sigmaX : 0.0;
    const double varY = sigmaY > 0.0 ? sigmaY * sigmaY : 0.0;

    std::vector<float> tmp;
    // levels[i] is level i + 1; level 0 is the plane itself. sizes[i] is the
    // size of level i for every level below the current one.
    std::vector<std::vector<float>> levels(1);
    std::vector<std::pair<int, int>> sizes{{W, H}};
    int w = 0, h = 0;
    blurSeparableWith(plane.data(), W, H, kPyramidPreBlurSigma, kPyramidPreBlurSigma, tmp);
    downsample2x(plane, W, H, levels.back(), w, h);
    // Variance already applied, in full-resolution pixels: the sigma-1 blur
    // plus the 2x2 box, each at the scale of its level.
    double V = 4.0 / 3.0;
    double s = 2.0;
    double rx = 0.0, ry = 0.0;
    for (;;) {
        rx = std::sqrt(std::max(varX - V, 0.0));
        ry = std::sqrt(std::max(varY - V, 0.0));
        if (h < kPyramidMinSide || std::max(rx, ry) / s <= kPyramidMaxLevelSigma || w < kPyramidMinSide) break;
        blurSeparableWith(levels.back().data(), w, h, kPyramidPreBlurSigma, kPyramidPreBlurSigma, tmp);
        sizes.emplace_back(w, h);
        levels.emplace_back();
        downsample2x(levels[levels.size() - 2], w, h, levels.back(), w, h);
        V = V + s * s + s * s / 3.0;
        s = 2.0 * s;
    }
    blurSeparableWith(levels.back().data(), w, h, rx / s, ry / s, tmp);
    tmp = {};

    // Each level's buffer is free again once the level below has been made
    // from it, so the way up writes into them.
    for (std::size_t i = levels.size() - 1; i > 0; --i) {
        const auto [lw, lh] = sizes[i];
        upsampleBilinear(levels[i], w, h, levels[i - 1], lw, lh);
        levels[i] = {};
        w = lw;
        h = lh;
    }
    upsampleBilinear(levels[0], w, h, plane, W, H);
}

void downsample2x(const std::vector<float>& src, int W, int H, std::vector<float>& dst, int& w, int& h) {
    w = std::max((W + 1) / 2, 0);
    h = std::max((H + 1) / 2, 0);
    if (w < 1 || h < 1) {
        dst.clear();
        return;
    }
    // Every sample is written below, so no zero fill is needed.
    dst.resize(planeSize(w, h));
    const int dw = w;
    const int pairs = W / 2;  // output columns whose 2 x 2 block lies inside
    const float* in = src.data();
    float* out = dst.data();
    parallelFor(0, h, [=](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* __restrict a = in + static_cast<std::size_t>(2 * y) * W;
            const float* __restrict b = in + static_cast<std::size_t>(std::min(2 * y + 1, H - 1)) * W;
            float* __restrict d = out + static_cast<std::size_t>(y) * dw;
            for (int x = 0; x < pairs; ++x)
                d[x] = (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) * 0.25f;
            if (pairs < dw) {
                const int c = W - 1;
                d[pairs] = (a[c] + a[c] + b[c] + b[c]) * 0.25f;
            }
        }
    });
}

void upsampleBilinear(const std::vector<float>& src, int w, int h, std::vector<float>& dst, int W, int H) {
    if (W < 1 || H < 1) {
        dst.clear();
        return;
    }
    if (w < 1 || h < 1) {
        // Nothing to interpolate from: the zero plane.
        dst.assign(planeSize(W, H), 0.0f);
        return;
    }
    dst.resize(planeSize(W, H));
    const double sx = static_cast<double>(w) / W;
    const double sy = static_cast<double>(h) / H;

    // The column mapping is the same for every row.
    std::vector<int> colA(W), colB(W);
    std::vector<double> colT(W);
    for (int x = 0; x < W; ++x) {
        const double fx = (x + 0.5) * sx - 0.5;
        const double x0 = std::floor(fx);
        colT[x] = fx - x0;
        colA[x] = std::max(static_cast<int>(x0), 0);
        colB[x] = std::min(static_cast<int>(x0) + 1, w - 1);
    }

    const float* in = src.data();
    float* out = dst.data();
    parallelFor(0, H, [&, in, out](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const double fy = (y + 0.5) * sy - 0.5;
            const double fy0 = std::floor(fy);
            const double ty = fy - fy0;
            const float* ra = in + static_cast<std::size_t>(std::max(static_cast<int>(fy0), 0)) * w;
            const float* rb = in + static_cast<std::size_t>(std::min(static_cast<int>(fy0) + 1, h - 1)) * w;
            float* d = out + static_cast<std::size_t>(y) * W;
            for (int x = 0; x < W; ++x) {
                const double tx = colT[x];
                const int xa = colA[x];
                const int xb = colB[x];
                const double top = static_cast<double>(ra[xa]) * (1.0 - tx) + tx * static_cast<double>(ra[xb]);
                const double bottom = static_cast<double>(rb[xa]) * (1.0 - tx) + tx * static_cast<double>(rb[xb]);
                d[x] = static_cast<float>(top * (1.0 - ty) + ty * bottom);
            }
        }
    });
}

}  // namespace sorvel

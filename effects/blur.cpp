#include "effects/blur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

std::size_t planeSize(int W, int H) { return static_cast<std::size_t>(W) * static_cast<std::size_t>(H); }

// Internal planes are left uninitialised: every pass writes all of its output
// before anything reads it, and zero-filling a frame would be one more sweep
// over it, serial on the calling thread.
std::unique_ptr<float[]> uninitialisedPlane(std::size_t n) { return std::make_unique_for_overwrite<float[]>(n); }

// Up to this many taps go into one sweep over a row, so the double
// accumulator is loaded and stored once per group instead of once per tap.
constexpr int kTapGroup = 8;

// One sweep of g consecutive taps over n samples, added in ascending tap
// order exactly as one sweep per tap would be: the first group starts from
// 0.0 (as from a zeroed row), the last rounds straight into dst.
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
void sweepGroup(int g, const double* w, const float* const* s, int n, double* acc, float* dst) {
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
// double: tap-major over whole rows, kTapGroup taps per sweep.
template <class TapRow>
void accumulateTaps(const double* k, int taps, TapRow tapRow, int n, double* acc, float* dst) {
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
// summed one at a time with clamped indices (the same operations per sample);
// the interior [r, W - r) needs no clamp and runs tap-major.
void blurRowH(const float* src, float* dst, int W, const std::vector<double>& k, double* acc) {
    const int taps = static_cast<int>(k.size());
    const int r = taps / 2;
    const int left = std::min(r, W);
    const int right = std::max(W - r, left);
    auto clampedSample = [&](int x) {
        double a = 0.0;
        for (int j = 0; j < taps; ++j) a += k[j] * static_cast<double>(src[std::clamp(x + j - r, 0, W - 1)]);
        dst[x] = static_cast<float>(a);
    };
    for (int x = 0; x < left; ++x) clampedSample(x);
    for (int x = right; x < W; ++x) clampedSample(x);
    if (right > left)
        accumulateTaps(k.data(), taps, [src](int j) { return src + j; }, right - left, acc, dst + left);
}

std::vector<double>& rowAccumulator(int W) {
    std::vector<double>& acc = detail_par::blurAccumulator;
    if (acc.size() < static_cast<std::size_t>(W)) acc.resize(W);
    return acc;
}

void horizontalPass(const float* src, float* dst, int W, int H, const std::vector<double>& k) {
    parallelFor(0, H, [&](int y0, int y1) {
        double* acc = rowAccumulator(W).data();
        for (int y = y0; y < y1; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * W;
            blurRowH(src + row, dst + row, W, k, acc);
        }
    });
}

// Source rows are clamped as a whole, so every tap is a contiguous row.
void verticalPass(const float* src, float* dst, int W, int H, const std::vector<double>& k) {
    const int taps = static_cast<int>(k.size());
    const int r = taps / 2;
    parallelFor(0, H, [&](int y0, int y1) {
        double* acc = rowAccumulator(W).data();
        for (int y = y0; y < y1; ++y) {
            auto tapRow = [&](int j) { return src + static_cast<std::size_t>(std::clamp(y + j - r, 0, H - 1)) * W; };
            accumulateTaps(k.data(), taps, tapRow, W, acc, dst + static_cast<std::size_t>(y) * W);
        }
    });
}

// blurSeparable on a caller-owned temporary plane of at least W x H, so the
// pyramid uses one for all its levels.
void blurSeparableWith(float* data, int W, int H, double sigmaX, double sigmaY, float* tmp) {
    const std::vector<float> fx = gaussKernel(sigmaX);
    const std::vector<float> fy = sigmaY == sigmaX ? fx : gaussKernel(sigmaY);
    // The float weights widened once, not per tap and row.
    const std::vector<double> kx(fx.begin(), fx.end());
    const std::vector<double> ky(fy.begin(), fy.end());
    horizontalPass(data, tmp, W, H, kx);
    verticalPass(tmp, data, W, H, ky);
}

bool blurIsNoOp(int W, int H, double sigmaX, double sigmaY) {
    return !std::isfinite(sigmaX) || !std::isfinite(sigmaY) || W < 1 || H < 1 || (sigmaX <= 0.0 && sigmaY <= 0.0);
}

// dst (w x h) = 2 x 2 box average of src (W x H), w = (W + 1) / 2, h = (H + 1) / 2.
void downsampleInto(const float* src, int W, int H, float* dst, int w, int h) {
    const int pairs = W / 2;  // output columns whose 2 x 2 block lies inside
    parallelFor(0, h, [=](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* __restrict a = src + static_cast<std::size_t>(2 * y) * W;
            const float* __restrict b = src + static_cast<std::size_t>(std::min(2 * y + 1, H - 1)) * W;
            float* __restrict d = dst + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < pairs; ++x) d[x] = (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) * 0.25f;
            if (pairs < w) {
                const int c = W - 1;
                d[pairs] = (a[c] + a[c] + b[c] + b[c]) * 0.25f;
            }
        }
    });
}

// dst (W x H) = pixel-centre bilinear resample of src (w x h), all sides >= 1.
void upsampleInto(const float* src, int w, int h, float* dst, int W, int H) {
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

    parallelFor(0, H, [&](int y0, int y1) {
        // The horizontal blends of the two source rows in use ("top" and
        // "bottom"), made once per source row instead of once per output row:
        // neighbouring output rows share them.
        std::vector<double> blends(2 * static_cast<std::size_t>(W));
        double* top = blends.data();
        double* bottom = top + W;
        int topRow = -1, bottomRow = -1;
        auto blendRow = [&](int row, double* t) {
            const float* s = src + static_cast<std::size_t>(row) * w;
            for (int x = 0; x < W; ++x)
                t[x] = static_cast<double>(s[colA[x]]) * (1.0 - colT[x]) + colT[x] * static_cast<double>(s[colB[x]]);
        };
        for (int y = y0; y < y1; ++y) {
            const double fy = (y + 0.5) * sy - 0.5;
            const double fy0 = std::floor(fy);
            const double ty = fy - fy0;
            const int ya = std::max(static_cast<int>(fy0), 0);
            const int yb = std::min(static_cast<int>(fy0) + 1, h - 1);
            if (ya == bottomRow && ya != topRow) {
                std::swap(top, bottom);
                std::swap(topRow, bottomRow);
            }
            if (ya != topRow) {
                blendRow(ya, top);
                topRow = ya;
            }
            if (yb != bottomRow) {
                blendRow(yb, bottom);
                bottomRow = yb;
            }
            const double* __restrict t = top;
            const double* __restrict b = bottom;
            float* __restrict d = dst + static_cast<std::size_t>(y) * W;
            for (int x = 0; x < W; ++x) d[x] = static_cast<float>(t[x] * (1.0 - ty) + ty * b[x]);
        }
    });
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
    if (blurIsNoOp(W, H, sigmaX, sigmaY)) return;
    const std::unique_ptr<float[]> tmp = uninitialisedPlane(planeSize(W, H));
    blurSeparableWith(data, W, H, sigmaX, sigmaY, tmp.get());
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

    struct Level {
        std::unique_ptr<float[]> data;
        int w, h;
    };
    // levels[i] is level i + 1 (level 0 is the plane); on the way up each
    // level's buffer takes the upsampled level above it.
    std::vector<Level> levels;
    std::unique_ptr<float[]> tmp = uninitialisedPlane(planeSize(W, H));
    auto halve = [&levels](const float* src, int w, int h) {
        const int hw = (w + 1) / 2, hh = (h + 1) / 2;
        levels.push_back({uninitialisedPlane(planeSize(hw, hh)), hw, hh});
        downsampleInto(src, w, h, levels.back().data.get(), hw, hh);
    };

    blurSeparableWith(plane.data(), W, H, kPyramidPreBlurSigma, kPyramidPreBlurSigma, tmp.get());
    halve(plane.data(), W, H);
    // Variance applied so far, in full-resolution pixels squared: each level's
    // sigma-1 blur and 2 x 2 box at that level's scale s.
    double V = 4.0 / 3.0;
    double s = 2.0;
    double rx = 0.0, ry = 0.0;
    for (;;) {
        rx = std::sqrt(std::max(varX - V, 0.0));
        ry = std::sqrt(std::max(varY - V, 0.0));
        const Level& cur = levels.back();
        if (cur.h < kPyramidMinSide || std::max(rx, ry) / s <= kPyramidMaxLevelSigma || cur.w < kPyramidMinSide)
            break;
        blurSeparableWith(cur.data.get(), cur.w, cur.h, kPyramidPreBlurSigma, kPyramidPreBlurSigma, tmp.get());
        halve(cur.data.get(), cur.w, cur.h);
        V = V + s * s + s * s / 3.0;
        s = 2.0 * s;
    }
    // The loop only went on while the larger remaining sigma was positive, so
    // this blur is never a no-op (one axis may be 0: left unblurred).
    const Level& top = levels.back();
    blurSeparableWith(top.data.get(), top.w, top.h, rx / s, ry / s, tmp.get());
    tmp.reset();

    for (std::size_t i = levels.size() - 1; i > 0; --i) {
        upsampleInto(levels[i].data.get(), levels[i].w, levels[i].h, levels[i - 1].data.get(), levels[i - 1].w,
                     levels[i - 1].h);
        levels[i].data.reset();
    }
    upsampleInto(levels[0].data.get(), levels[0].w, levels[0].h, plane.data(), W, H);
}

void downsample2x(const std::vector<float>& src, int W, int H, std::vector<float>& dst, int& w, int& h) {
    w = std::max((W + 1) / 2, 0);
    h = std::max((H + 1) / 2, 0);
    dst.assign(planeSize(w, h), 0.0f);
    if (w > 0 && h > 0) downsampleInto(src.data(), W, H, dst.data(), w, h);
}

void upsampleBilinear(const std::vector<float>& src, int w, int h, std::vector<float>& dst, int W, int H) {
    dst.assign(planeSize(std::max(W, 0), std::max(H, 0)), 0.0f);
    // With no source samples the result stays zero.
    if (W > 0 && H > 0 && w > 0 && h > 0) upsampleInto(src.data(), w, h, dst.data(), W, H);
}

}  // namespace sorvel

// The separable blur of one UHD plane beside OpenCV's float GaussianBlur and
// a plain tap-major blur in double, all with the same kernel length and all
// split over the pool's threads (OpenCV's own threading is off, so each of
// its calls blurs one band of rows, reading its neighbours' rows as border).
// The "tap" counter is the time per tap of the kernel. For one or two cores
// run the binary under taskset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "colour/target_clones.h"
#include "effects/blur.h"
#include "parallel/parallel_pool.h"
#include "tap_counter.h"

namespace {

using namespace sorvel;

constexpr int kW = 3840;
constexpr int kH = 2160;

std::vector<float> noisePlane() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> p(static_cast<std::size_t>(kW) * kH);
    for (float& v : p) v = dist(rng);
    return p;
}

// Fails the benchmark unless the two results are the same blur up to float
// rounding of slightly different weights.
bool sameBlur(benchmark::State& state, const float* a, const float* b) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kW) * kH; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    if (worst <= 1e-5f) return true;
    state.SkipWithError("results differ from ours");
    return false;
}

// The blur as plainly written: a horizontal pass into a second plane and a
// vertical pass back, each row summed in double over the whole row tap by tap
// (the taps in ascending order), clamp to edge.
HALVORN_TARGET_CLONES void plainRowH(const float* __restrict src, int W, const double* k, int r,
                                     double* __restrict acc, float* __restrict dst) {
    std::fill(acc, acc + W, 0.0);
    for (int j = -r; j <= r; ++j) {
        const double w = k[j + r];
        // Columns whose tap x + j lies inside the row, between the clamped ones.
        const int lo = std::clamp(-j, 0, W), hi = std::clamp(W - j, lo, W);
        for (int x = 0; x < lo; ++x) acc[x] += w * static_cast<double>(src[0]);
        for (int x = lo; x < hi; ++x) acc[x] += w * static_cast<double>(src[x + j]);
        for (int x = hi; x < W; ++x) acc[x] += w * static_cast<double>(src[W - 1]);
    }
    for (int x = 0; x < W; ++x) dst[x] = static_cast<float>(acc[x]);
}

HALVORN_TARGET_CLONES void plainRowV(const float* __restrict tmp, int y, int W, int H, const double* k, int r,
                                     double* __restrict acc, float* __restrict dst) {
    std::fill(acc, acc + W, 0.0);
    for (int j = -r; j <= r; ++j) {
        const double w = k[j + r];
        const float* __restrict s = tmp + static_cast<std::size_t>(std::clamp(y + j, 0, H - 1)) * W;
        for (int x = 0; x < W; ++x) acc[x] += w * static_cast<double>(s[x]);
    }
    for (int x = 0; x < W; ++x) dst[x] = static_cast<float>(acc[x]);
}

void plainBlur(float* data, float* tmp, int W, int H, const std::vector<double>& k) {
    const int r = static_cast<int>(k.size() / 2);
    parallelFor(0, H, [&](int y0, int y1) {
        std::vector<double> acc(W);
        for (int y = y0; y < y1; ++y)
            plainRowH(data + static_cast<std::size_t>(y) * W, W, k.data(), r, acc.data(),
                      tmp + static_cast<std::size_t>(y) * W);
    });
    parallelFor(0, H, [&](int y0, int y1) {
        std::vector<double> acc(W);
        for (int y = y0; y < y1; ++y)
            plainRowV(tmp, y, W, H, k.data(), r, acc.data(), data + static_cast<std::size_t>(y) * W);
    });
}

// OpenCV's blur of src into dst, one call per band of rows of the pool.
void opencvBlur(const cv::Mat& src, cv::Mat& dst, int taps, double sigma) {
    parallelFor(0, src.rows, [&](int y0, int y1) {
        cv::Mat band = dst.rowRange(y0, y1);
        cv::GaussianBlur(src.rowRange(y0, y1), band, cv::Size(taps, taps), sigma, sigma, cv::BORDER_REPLICATE);
    });
}

void ours(benchmark::State& state, double sigma) {
    std::vector<float> plane = noisePlane();
    for (auto _ : state) {
        blurSeparable(plane.data(), kW, kH, sigma, sigma);
        benchmark::ClobberMemory();
    }
    countTaps(state, static_cast<int>(gaussKernel(sigma).size()));
}

void plain(benchmark::State& state, double sigma) {
    const std::vector<float> source = noisePlane();
    std::vector<float> plane = source, tmp(plane.size()), check = source;
    const std::vector<float> kf = gaussKernel(sigma);
    const std::vector<double> k(kf.begin(), kf.end());
    plainBlur(plane.data(), tmp.data(), kW, kH, k);
    blurSeparable(check.data(), kW, kH, sigma, sigma);
    if (!sameBlur(state, plane.data(), check.data())) return;
    for (auto _ : state) {
        plainBlur(plane.data(), tmp.data(), kW, kH, k);
        benchmark::ClobberMemory();
    }
    countTaps(state, static_cast<int>(k.size()));
}

void opencv(benchmark::State& state, double sigma) {
    std::vector<float> source = noisePlane(), out(source.size()), check = source;
    const int taps = static_cast<int>(gaussKernel(sigma).size());
    const cv::Mat src(kH, kW, CV_32FC1, source.data());
    cv::Mat dst(kH, kW, CV_32FC1, out.data());
    opencvBlur(src, dst, taps, sigma);
    blurSeparable(check.data(), kW, kH, sigma, sigma);
    if (!sameBlur(state, out.data(), check.data())) return;
    for (auto _ : state) {
        opencvBlur(src, dst, taps, sigma);
        benchmark::ClobberMemory();
    }
    countTaps(state, taps);
}

void settings(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

BENCHMARK_CAPTURE(ours, sigma_2, 2.0)->Apply(settings);
BENCHMARK_CAPTURE(opencv, sigma_2, 2.0)->Apply(settings);
BENCHMARK_CAPTURE(plain, sigma_2, 2.0)->Apply(settings);
BENCHMARK_CAPTURE(ours, sigma_7_3, 7.3)->Apply(settings);
BENCHMARK_CAPTURE(opencv, sigma_7_3, 7.3)->Apply(settings);
BENCHMARK_CAPTURE(plain, sigma_7_3, 7.3)->Apply(settings);

}  // namespace

// The gate weave (6 x 6 Lanczos-3 taps) of three UHD planes beside OpenCV's
// warpAffine with Lanczos interpolation (8 x 8 taps) making the same motion
// of the same planes, edges repeated. OpenCV's own threading is off and each
// plane's warp is split over the pool's threads in bands of output rows. The
// "tap" counter is the time per filter tap of an output sample. For one or
// two cores run the binary under taskset.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/frame_hash.h"
#include "effects/gate_weave.h"
#include "parallel/parallel_pool.h"
#include "tap_counter.h"

namespace {

using namespace sorvel;

constexpr int kW = 3840;
constexpr int kH = 2160;
constexpr int kOurTaps = 6 * 6;
constexpr int kOpenCvTaps = 8 * 8;
constexpr double kTime = 17.0;

std::vector<float> linearPlane(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 2.0f);
    std::vector<float> p(static_cast<std::size_t>(kW) * kH);
    for (float& v : p) v = dist(rng);
    return p;
}

// The weave's mapping from output to source pixels for the frame of kTime:
// p = c + R (x - c - d), as a 2 x 3 matrix for an inverse-mapped warp.
cv::Mat weaveMatrix() {
    const WeaveMotion m = gateWeaveMotion(frameNumber(kTime), 1.0, 1.0, 1.0);
    const WeaveRotation r = weaveRotation(m.angle, 1.0, 1.0);
    const double cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
    const double ux = cx + m.dx, uy = cy + m.dy;
    return (cv::Mat_<double>(2, 3) << r.cos, r.sinX, cx - r.cos * ux - r.sinX * uy,  //
            -r.sinY, r.cos, cy + r.sinY * ux - r.cos * uy);
}

void ours(benchmark::State& state) {
    std::vector<float> R = linearPlane(1), G = linearPlane(2), B = linearPlane(3);
    for (auto _ : state) {
        applyGateWeave(R, G, B, kW, kH, 1.0, kTime, 1.0, 1.0, nullptr);
        benchmark::ClobberMemory();
    }
    countTaps(state, kOurTaps);
}

void opencv(benchmark::State& state) {
    const std::vector<float> source[3] = {linearPlane(1), linearPlane(2), linearPlane(3)};
    std::vector<float> out[3];
    const cv::Mat M = weaveMatrix();
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) {
            out[c].resize(source[c].size());
            const cv::Mat src(kH, kW, CV_32FC1, const_cast<float*>(source[c].data()));
            cv::Mat dst(kH, kW, CV_32FC1, out[c].data());
            parallelFor(0, kH, [&](int y0, int y1) {
                // The band's rows are output rows y0 ... : shift the map by y0.
                cv::Mat m = M.clone();
                m.at<double>(0, 2) += M.at<double>(0, 1) * y0;
                m.at<double>(1, 2) += M.at<double>(1, 1) * y0;
                cv::Mat band = dst.rowRange(y0, y1);
                cv::warpAffine(src, band, m, band.size(), cv::INTER_LANCZOS4 | cv::WARP_INVERSE_MAP,
                               cv::BORDER_REPLICATE);
            });
        }
        benchmark::ClobberMemory();
    }
    countTaps(state, kOpenCvTaps);
}

BENCHMARK(ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(opencv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

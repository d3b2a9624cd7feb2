// Separable and pyramid blurs of one float plane at frame sizes. The pool is
// process-wide and sized from hardware_concurrency(), so these figures use
// all cores; for the single-core figure run the same binary under
// `taskset -c 0` (the workers then share that one CPU). Wall-clock time,
// since the work runs on the pool's threads.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "effects/blur.h"
#include "effects/blur_passes.h"

namespace {

std::vector<float> noisePlane(int W, int H) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> p(static_cast<std::size_t>(W) * H);
    for (float& v : p) v = dist(rng);
    return p;
}

void separable(benchmark::State& state, double sigma) {
    const int W = static_cast<int>(state.range(0));
    const int H = static_cast<int>(state.range(1));
    std::vector<float> plane = noisePlane(W, H);
    for (auto _ : state) {
        sorvel::blurSeparable(plane.data(), W, H, sigma, sigma);
        benchmark::DoNotOptimize(plane.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

// The same blur from one plane into another: no rows of a band need to be
// held back for its neighbours, as an in-place blur must.
void separableInto(benchmark::State& state, double sigma) {
    const int W = static_cast<int>(state.range(0));
    const int H = static_cast<int>(state.range(1));
    const std::vector<float> source = noisePlane(W, H);
    std::vector<float> plane(source.size());
    sorvel::BlurJob job;
    job.W = W;
    job.H = H;
    job.source = source.data();
    job.blurs[0] = {sigma, sigma};
    job.dest = plane.data();
    for (auto _ : state) {
        sorvel::BlurPasses passes;
        passes.addBlurs(std::span<const sorvel::BlurJob>(&job, 1));
        passes.run();
        benchmark::DoNotOptimize(plane.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void pyramid(benchmark::State& state, double sigma) {
    const int W = static_cast<int>(state.range(0));
    const int H = static_cast<int>(state.range(1));
    std::vector<float> plane = noisePlane(W, H);
    for (auto _ : state) {
        sorvel::blurPyramid(plane, W, H, sigma, sigma);
        benchmark::DoNotOptimize(plane.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void frameSizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(separable, sigma_0_6, 0.6)->Apply(frameSizes);
BENCHMARK_CAPTURE(separable, sigma_2, 2.0)->Apply(frameSizes);
BENCHMARK_CAPTURE(separable, sigma_8, 8.0)->Apply(frameSizes);
BENCHMARK_CAPTURE(separableInto, sigma_2, 2.0)->Apply(frameSizes);
BENCHMARK_CAPTURE(pyramid, sigma_50, 50.0)->Apply(frameSizes);

}  // namespace

BENCHMARK_MAIN();

// Gate weave (with and without the alpha plane) and flicker at frame sizes.
// The pool is process-wide and sized from hardware_concurrency(), so these
// figures use all cores; for the single-core figure run the same binary under
// `taskset -c 0`. Wall-clock time, since the work runs on the pool's threads.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "effects/flicker.h"
#include "effects/gate_weave.h"

namespace {

std::vector<float> linearPlane(int W, int H, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 2.0f);
    std::vector<float> p(static_cast<std::size_t>(W) * H);
    for (float& v : p) v = dist(rng);
    return p;
}

void weave(benchmark::State& state, bool withAlpha) {
    const int W = static_cast<int>(state.range(0));
    const int H = static_cast<int>(state.range(1));
    std::vector<float> R = linearPlane(W, H, 1), G = linearPlane(W, H, 2), B = linearPlane(W, H, 3);
    std::vector<float> A(static_cast<std::size_t>(W) * H, 1.0f);
    double time = 0.0;
    for (auto _ : state) {
        // A new frame each time, so every iteration has its own motion.
        sorvel::applyGateWeave(R, G, B, W, H, 1.0, time, 1.0, 1.0, withAlpha ? &A : nullptr);
        time += 1.0;
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void flicker(benchmark::State& state) {
    const int W = static_cast<int>(state.range(0));
    const int H = static_cast<int>(state.range(1));
    const std::vector<float> r0 = linearPlane(W, H, 1), g0 = linearPlane(W, H, 2), b0 = linearPlane(W, H, 3);
    std::vector<float> R = r0, G = g0, B = b0;
    for (auto _ : state) {
        // Fresh planes each frame, so the gains do not compound.
        state.PauseTiming();
        R = r0;
        G = g0;
        B = b0;
        state.ResumeTiming();
        sorvel::applyFlicker(R, G, B, W, H, 1.0, 42.0);
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void frameSizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(weave, rgb, false)->Apply(frameSizes);
BENCHMARK_CAPTURE(weave, rgba, true)->Apply(frameSizes);
BENCHMARK(flicker)->Apply(frameSizes);

}  // namespace

BENCHMARK_MAIN();

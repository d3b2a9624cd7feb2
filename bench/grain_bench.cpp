// applyGrain on LogC4 planes at frame sizes. The pool is process-wide and
// sized from hardware_concurrency(), so these figures use all cores; for the
// single-core figure run the same binary under `taskset -c 0`. Wall-clock
// time, since the work runs on the pool's threads.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "effects/grain.h"

namespace {

std::vector<float> codePlane(int W, int H, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.1f, 0.8f);
    std::vector<float> p(static_cast<std::size_t>(W) * H);
    for (float& v : p) v = dist(rng);
    return p;
}

// applyGrain, or (linear) applyGrainOnLinear as the frame runs it.
void grainPlanes(benchmark::State& state, sorvel::NegativeStock stock, bool linear) {
    const int W = static_cast<int>(state.range(0));
    const int H = static_cast<int>(state.range(1));
    const std::vector<float> r0 = codePlane(W, H, 1), g0 = codePlane(W, H, 2), b0 = codePlane(W, H, 3);
    std::vector<float> R = r0, G = g0, B = b0;
    for (auto _ : state) {
        // Fresh codes each frame, so repeated grain does not drift the values.
        state.PauseTiming();
        R = r0;
        G = g0;
        B = b0;
        state.ResumeTiming();
        if (linear)
            sorvel::applyGrainOnLinear(R, G, B, W, H, 1.0, stock, 42.0, 1.0, 1.0, 1.0, 1.0, 0, 0);
        else
            sorvel::applyGrain(R, G, B, W, H, 1.0, stock, 42.0, 1.0, 1.0, 1.0, 1.0, 0, 0);
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void frameSizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void grain(benchmark::State& state, sorvel::NegativeStock stock) { grainPlanes(state, stock, false); }
void grainOnLinear(benchmark::State& state, sorvel::NegativeStock stock) { grainPlanes(state, stock, true); }

BENCHMARK_CAPTURE(grain, colour_500T, sorvel::NegativeStock::Vision3_500T)->Apply(frameSizes);
BENCHMARK_CAPTURE(grain, mono_TriX, sorvel::NegativeStock::TriX400)->Apply(frameSizes);
BENCHMARK_CAPTURE(grainOnLinear, colour_500T, sorvel::NegativeStock::Vision3_500T)->Apply(frameSizes);

}  // namespace

BENCHMARK_MAIN();

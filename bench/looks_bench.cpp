// The colour stages on 3840x2160 float planes, and the one-time builds of the
// look tables. The pool is process-wide and sized from
// hardware_concurrency(); for the single-core figure run the same binary
// under `taskset -c 0`. Wall-clock time, since the work runs on the pool.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "looks/embedded_tables.h"
#include "looks/look_apply.h"
#include "looks/print_catalogue.h"
#include "parallel/parallel_pool.h"

namespace {

using namespace sorvel;

constexpr int kW = 3840;
constexpr int kH = 2160;

struct Planes {
    std::vector<float> R, G, B;
};

// Scene-linear values from deep shadow to bright highlights.
Planes scenePlanes() {
    std::mt19937 rng(11);
    std::lognormal_distribution<float> dist(-1.7f, 1.6f);
    Planes p;
    const std::size_t n = static_cast<std::size_t>(kW) * kH;
    p.R.resize(n);
    p.G.resize(n);
    p.B.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        p.R[i] = dist(rng);
        p.G[i] = dist(rng);
        p.B[i] = dist(rng);
    }
    return p;
}

// The look stage as the pipeline runs it; the planes are restored outside
// the timing so every pass sees the same scene.
void lookStage(benchmark::State& state, PrintProcess process) {
    const Planes scene = scenePlanes();
    Planes p = scene;
    printLut(process);
    for (auto _ : state) {
        applyPrintProcess(p.R.data(), p.G.data(), p.B.data(), kW, kH, 1.0, process);
        benchmark::ClobberMemory();
        state.PauseTiming();
        p = scene;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void blackWhiteStage(benchmark::State& state) {
    Planes p = scenePlanes();
    for (auto _ : state) {
        parallelFor(0, kH, [&](int y0, int y1) {
            applyBlackWhite(p.R.data(), p.G.data(), p.B.data(), int64_t(y0) * kW, int64_t(y1) * kW, 0.5);
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void sceneFitStage(benchmark::State& state) {
    const Planes scene = scenePlanes();
    Planes p = scene;
    for (auto _ : state) {
        parallelFor(0, kH, [&](int y0, int y1) {
            applySceneFit(p.R.data(), p.G.data(), p.B.data(), int64_t(y0) * kW, int64_t(y1) * kW, 1.0);
        });
        benchmark::ClobberMemory();
        state.PauseTiming();
        p = scene;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void buildAnalytic(benchmark::State& state, PrintProcess process) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildPrintLut(process, kPrintTableSize));
    }
}

void buildEmbedded(benchmark::State& state, const float* data, int n) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(lutFromEmbedded(data, n));
    }
}

BENCHMARK_CAPTURE(lookStage, kodak2383_logc4, kProcessKodak2383)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(lookStage, classic_p0_logc4_65, kProcessDureClassicP0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(lookStage, classic_linear, kProcessClassic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(blackWhiteStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sceneFitStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(buildAnalytic, premiere_film_look, kProcessPremiere)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(buildAnalytic, dure_a35_film_look, kProcessDureA35Modern)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(buildAnalytic, reversal_print_model, kProcessReversal)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(buildEmbedded, kodak2383_33, LOOK_KODAK2383_33, kPrintTableSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(buildEmbedded, classic_p0_65, LOOK_ZURURAD_P0_65, kClassicP0TableSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

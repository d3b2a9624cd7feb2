// The output-LUT stage on whole frames: tetrahedral lookup and strength blend
// over three float planes. For single-core figures run under `taskset -c 0`.
#include <benchmark/benchmark.h>

#include <vector>

#include "lut/lut3d.h"
#include "lut/output_lut_cache.h"
#include "output_table.h"

namespace {

using namespace sorvel;

void BM_ApplyCubeLut(benchmark::State& state)
{
    const int W = int(state.range(0)), H = int(state.range(1));
    const LUT3D lut = warmOutputTable(int(state.range(2)));
    const size_t n = size_t(W) * H;
    std::vector<float> R(n), G(n), B(n);
    for (size_t i = 0; i < n; ++i) {
        R[i] = float(i % 997) / 997.0f;
        G[i] = float(i % 769) / 769.0f;
        B[i] = float(i % 613) / 613.0f;
    }
    for (auto _ : state) {
        applyCubeLut(R, G, B, W, H, 0.75, lut);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

BENCHMARK(BM_ApplyCubeLut)
    ->Args({1920, 1080, 33})
    ->Args({3840, 2160, 33})
    ->Args({3840, 2160, 65})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Bloom, halation and detail on three scene-linear float planes at frame
// sizes, with the settings and sigmas the render pipeline uses: bloom at 1
// (sigma 0.024 H, through the pyramid), halation at the default intensity
// 0.655 (gain 0.655^2, base sigma max(4, 0.004 H)) and detail at 1, all on the
// 500T profiles. Wall-clock time on the process-wide pool (all cores); for
// one core run the same binary under `taskset -c 0`. The planes are restored
// outside the timed region, so every iteration sees the same picture.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "effects/bloom.h"
#include "effects/detail.h"
#include "effects/halation.h"
#include "effects/stock_profiles.h"

namespace {

struct Planes {
    std::vector<float> R, G, B;
};

// Smooth gradients with bright patches and a little negative range, so every
// branch of the stages (knees, the LogC4 linear segment, the sharpening cap)
// is taken somewhere.
Planes picture(int W, int H) {
    Planes p;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    p.R.resize(n);
    p.G.resize(n);
    p.B.resize(n);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double u = static_cast<double>(x) / W, v = static_cast<double>(y) / H;
            const double base = 0.18 * std::exp2(6.0 * u - 3.0) * (0.8 + 0.4 * v);
            const double patch = std::sin(40.0 * u) * std::sin(25.0 * v) > 0.9 ? 4.0 : 0.0;
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            p.R[i] = static_cast<float>(base + patch - 0.01);
            p.G[i] = static_cast<float>(0.9 * base + patch);
            p.B[i] = static_cast<float>(0.7 * base + 0.5 * patch);
        }
    return p;
}

template <class Stage>
void runStage(benchmark::State& state, Stage stage) {
    const int W = static_cast<int>(state.range(0));
    const int H = static_cast<int>(state.range(1));
    const Planes original = picture(W, H);
    Planes p = original;
    for (auto _ : state) {
        stage(p, W, H);
        benchmark::DoNotOptimize(p.R.data());
        benchmark::ClobberMemory();
        state.PauseTiming();
        p = original;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void bloom(benchmark::State& state) {
    runStage(state, [](Planes& p, int W, int H) {
        const sorvel::BloomSigmas s = sorvel::bloomSigmas(H, 1.0, 1.0);
        sorvel::applyBloom(p.R, p.G, p.B, W, H, 1.0, s.x, s.y);
    });
}

void halation(benchmark::State& state) {
    runStage(state, [](Planes& p, int W, int H) {
        const sorvel::HalationSigmas s = sorvel::halationSigmas(H, 1.0, 1.0);
        sorvel::applyHalation(p.R, p.G, p.B, W, H, 0.655 * 0.655, s.x, s.y, sorvel::NegativeStock::Vision3_500T);
    });
}

void detail(benchmark::State& state) {
    runStage(state, [](Planes& p, int W, int H) {
        sorvel::applyDetail(p.R, p.G, p.B, W, H, 1.0, sorvel::NegativeStock::Vision3_500T, 1.0, 1.0);
    });
}

void frameSizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(bloom)->Apply(frameSizes);
BENCHMARK(halation)->Apply(frameSizes);
BENCHMARK(detail)->Apply(frameSizes);

}  // namespace

BENCHMARK_MAIN();

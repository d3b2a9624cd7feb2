// The copy road, the decode-plus-encode road and the whole texture chain of
// the CPU frame; the first two beside a plain reference pass that reads and
// writes the same frame bytes, so the ratio holds on a noisy machine. For
// single-core figures run the binary under `taskset -c 0`.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "parallel/parallel_pool.h"
#include "plugin/cpu_pipeline.h"
#include "plugin/pixel_copy.h"

namespace {

using namespace sorvel;

struct Frame {
    std::vector<float> src, dst;
    FrameGeometry g;
    FrameSettings s;
    Frame(int W, int H, IOSpace io)
    {
        src.resize(size_t(W) * H * 4);
        dst.resize(src.size());
        for (size_t i = 0; i < src.size(); ++i) src[i] = float((i * 2654435761u) % 1000) / 1000.0f;
        g.srcData = reinterpret_cast<const uint8_t*>(src.data());
        g.dstData = reinterpret_cast<uint8_t*>(dst.data());
        g.srcRowBytes = g.dstRowBytes = W * 16;
        g.srcBounds = g.dstBounds = g.renderWindow = OfxRectI{0, 0, W, H};
        g.W = W;
        g.H = H;
        s.io = io;
    }
};

IOSpace spaceArg(int64_t v) { return static_cast<IOSpace>(v); }

void BM_ReferencePass(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)), IOSpace{});
    const size_t row = size_t(f.g.W) * 16;
    for (auto _ : state) {
        parallelFor(0, f.g.H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(f.g.dstData + size_t(y) * row, f.g.srcData + size_t(y) * row, row);
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.src.size() * sizeof(float)));
}

void BM_CopyRoad(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)), IOSpace{});
    for (auto _ : state) {
        copyRegion(f.g);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.src.size() * sizeof(float)));
}

void BM_DecodeEncodeRoad(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)), spaceArg(state.range(2)));
    for (auto _ : state) {
        renderCpuFrame(planFrame(f.s, f.g), f.g);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.src.size() * sizeof(float)));
}

// The whole texture chain of a frame, decode to write: grain and halation at
// their defaults, detail, bloom, weave and flicker at 1, no look.
void BM_TextureFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)), IOSpace::LogC4AWG4);
    f.s.time = 17.0;
    f.s.grainIntensity = 0.803;
    f.s.halationIntensity = 0.655;
    f.s.detail = f.s.bloom = f.s.gateWeave = f.s.flicker = 1.0;
    for (auto _ : state) {
        renderCpuFrame(planFrame(f.s, f.g), f.g);
        benchmark::ClobberMemory();
    }
}

// Sizes: HD and UHD. Spaces: 0 LogC4/AWG4 (no matrix), 8 S-Log3/S-Gamut3.Cine.
void frameSizes(benchmark::internal::Benchmark* b)
{
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}
void frameSizesAndSpaces(benchmark::internal::Benchmark* b)
{
    for (int64_t io : {0, 8}) b->Args({1920, 1080, io})->Args({3840, 2160, io});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ReferencePass)->Apply(frameSizes);
BENCHMARK(BM_CopyRoad)->Apply(frameSizes);
BENCHMARK(BM_DecodeEncodeRoad)->Apply(frameSizesAndSpaces);
BENCHMARK(BM_TextureFrame)->Apply(frameSizes);

}  // namespace

BENCHMARK_MAIN();

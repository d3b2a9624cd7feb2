// The cost of one trip to the worker pool: a parallelFor whose chunks do
// nothing (one per worker, or the rows of a UHD frame, which cut the same
// way), and one whose chunks each touch a row. Every CPU stage pays it once
// per pass. Run under taskset to see it on fewer cores; the pool keeps one
// worker per CPU the process may run on.
#include <benchmark/benchmark.h>

#include <atomic>

#include "parallel/parallel_pool.h"

namespace {

using namespace sorvel;

void emptyTrip(benchmark::State& state) {
    const int n = state.range(0) > 0 ? static_cast<int>(state.range(0)) : ParallelPool::instance().threadCount();
    for (auto _ : state) parallelFor(0, n, [](int, int) {});
}

void countingTrip(benchmark::State& state) {
    std::atomic<int> rows{0};
    for (auto _ : state) parallelFor(0, 2160, [&](int b, int e) { rows.fetch_add(e - b, std::memory_order_relaxed); });
    benchmark::DoNotOptimize(rows.load());
}

// 0: one index per worker.
BENCHMARK(emptyTrip)->Arg(0)->Arg(2160)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(countingTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

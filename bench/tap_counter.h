// The "tap" counter of the benchmarks that compare filters of different
// lengths: time per tap of one output sample.
#pragma once

#include <benchmark/benchmark.h>

inline void countTaps(benchmark::State& state, int taps) {
    state.counters["tap"] =
        benchmark::Counter(taps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

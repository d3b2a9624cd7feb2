// The portable transcendental functions against the C library's, one call
// at a time over arguments of the ranges the per-frame and per-table code
// uses (weave phases, blur exponents, look-model densities).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "colour/portable_maths.h"

namespace {

std::vector<double> arguments(double lo, double hi) {
    std::vector<double> x(4096);
    // Samples sit at the midpoints of 4096 equal steps, so neither end is hit: for 0 to 400 they
    // run from about 0.049 to 399.95.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = lo + (hi - lo) * (static_cast<double>(i) + 0.5) / x.size();
    return x;
}

void unary(benchmark::State& state, double (*f)(double), double lo, double hi) {
    const std::vector<double> x = arguments(lo, hi);
    // One iteration is a pass over all 4096 arguments; DoNotOptimize keeps each result alive so
    // the calls are not dropped as unused.
    for (auto _ : state)
        for (double v : x) benchmark::DoNotOptimize(f(v));
    // Items are single calls, so items_per_second compares directly between functions.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
}

double libmSin(double x) { return std::sin(x); }
double libmExp(double x) { return std::exp(x); }
double libmLog10(double x) { return std::log10(x); }
double libmLog1p(double x) { return std::log1p(x); }
// The exponent is bound here because unary takes one-argument functions; portablePow must use the
// same one for a fair pair.
double libmPow(double x) { return std::pow(x, 0.77); }
double portablePow(double x) { return sorvel::portable::powNonNegative(x, 0.77); }

}  // namespace

BENCHMARK_CAPTURE(unary, portable_sin, sorvel::portable::sin, 0.0, 400.0);
BENCHMARK_CAPTURE(unary, libm_sin, libmSin, 0.0, 400.0);
BENCHMARK_CAPTURE(unary, portable_exp, sorvel::portable::exp, -20.0, 0.0);
BENCHMARK_CAPTURE(unary, libm_exp, libmExp, -20.0, 0.0);
// Even spacing makes the smallest argument about 0.0122, not 1e-6, so tiny inputs are not timed.
BENCHMARK_CAPTURE(unary, portable_log10, sorvel::portable::log10, 1e-6, 100.0);
BENCHMARK_CAPTURE(unary, libm_log10, libmLog10, 1e-6, 100.0);
BENCHMARK_CAPTURE(unary, portable_log1p, sorvel::portable::log1p, 1e-6, 1.0);
BENCHMARK_CAPTURE(unary, libm_log1p, libmLog1p, 1e-6, 1.0);
BENCHMARK_CAPTURE(unary, portable_pow, portablePow, 1e-6, 10.0);
BENCHMARK_CAPTURE(unary, libm_pow, libmPow, 1e-6, 10.0);

BENCHMARK_MAIN();

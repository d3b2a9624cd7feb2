// The row loops every blur is built from: one row of the horizontal pass, one
// of the vertical pass, and the 2 x 2 average of two rows. Sums in double,
// taps in ascending order, one float rounding per pass.
#pragma once

#include <cstddef>

namespace sorvel {

inline std::size_t planeSize(int W, int H) { return static_cast<std::size_t>(W) * static_cast<std::size_t>(H); }

// One row of the horizontal pass with the widened kernel k (taps weights,
// centre at taps / 2), clamp to edge. acc: stripAccumulator(). pad holds
// padFloats(W, taps / 2) floats; a source row made at pad + taps / 2 is
// blurred where it lies.
void blurRowH(const float* src, float* dst, int W, const double* k, int taps, double* acc, float* pad);

// Floats of blurRowH's pad for kernels up to radius r.
std::size_t padFloats(int W, int r);

// One row of the vertical pass from its tap rows, already clamped.
void blurRowV(const float* const* rows, int taps, const double* k, int W, double* acc, float* dst);

// Row of the 2 x 2 average (w = (W + 1) / 2) of rows a and b.
void downsampleRow(const float* __restrict a, const float* __restrict b, int W, float* __restrict d, int w);

// This thread's accumulator for blurRowH and blurRowV.
double* stripAccumulator();

}  // namespace sorvel

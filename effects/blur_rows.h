// The row loops every blur is built from: one row of the horizontal pass, a
// few rows of the vertical pass at once, and the 2 x 2 average of two rows.
// Sums in double, taps in ascending order, one float rounding per pass.
#pragma once

#include <cstddef>
#include <vector>

namespace sorvel {

inline std::size_t planeSize(int W, int H) { return static_cast<std::size_t>(W) * static_cast<std::size_t>(H); }

// Rows of the vertical pass made in one sweep over their tap rows, so each
// tap row is read once for all of them.
inline constexpr int kBlurRowBlock = 4;

// One row of the horizontal pass with the widened kernel k (taps weights,
// centre at taps / 2), clamp to edge. pad: padDoubles(W, taps / 2) doubles
// of scratch, such as rowPad gives. ahead: the W samples of the source row
// to be blurred next, fetched into the cache while this one is summed (so
// the next row's read does not stall on memory), or null.
void blurRowH(const float* src, float* dst, int W, const double* k, int taps, double* pad,
              const float* ahead = nullptr);

// Doubles of blurRowH's pad for kernels up to radius r, with a vector of
// slack that its aligned loads may read past the row.
std::size_t padDoubles(int W, int r);

// Rows y ... y + n - 1 of the vertical pass, 1 <= n <= kBlurRowBlock: rows
// holds their taps + n - 1 tap rows from y - taps / 2 on, already clamped;
// row y + i goes to dst[i]. k: the widened kernel as laneWeights gives it.
void blurRowsV(const float* const* rows, int taps, const double* k, int W, int n, float* const* dst);

// The kernel with each weight repeated kBlurLanes times, so that the
// vertical pass loads its weights as they are used.
inline constexpr int kBlurLanes = 8;
std::vector<double> laneWeights(const std::vector<double>& k);

// Row of the 2 x 2 average (w = (W + 1) / 2) of rows a and b.
void downsampleRow(const float* __restrict a, const float* __restrict b, int W, float* __restrict d, int w);

// This thread's scratch for blurRowH, at least n doubles.
double* rowPad(std::size_t n);

}  // namespace sorvel

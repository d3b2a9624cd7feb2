#include "effects/gate_weave.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "colour/portable_maths.h"
#include "colour/target_clones.h"
#include "colour/vector_math.h"
#include "effects/frame_hash.h"
#include "effects/weave_sample.h"
#include "parallel/balanced_for.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

constexpr double kPi = kLanczosPi;
constexpr double kPiThird = kLanczosPi / 3.0;
constexpr double kHalfSqrt3 = kTapSinDown[0];
// 2^50: below it the nearest tap's distance is e and every other tap is about
// 0.5 or more away.
constexpr double kExactFraction = 1125899906842624.0;

// Jitter salts of the three motion components.
constexpr std::uint32_t kJitterX = 0xe4096d02u;
constexpr std::uint32_t kJitterY = 0xe9bd9d4bu;
constexpr std::uint32_t kJitterAngle = 0xfb3ea269u;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows the weave makes before handing them to the stage after it: few enough
// that the four planes' rows stay in the second-level cache.
constexpr int kWeaveHookRows = 4;

constexpr int kTaps = 6;
// Output pixels whose sums are formed together where their taps sit side by
// side inside the plane.
constexpr int kLanes = 8;

// kLanes floats and kLanes doubles: a group of lanes, which one vector
// register of the widest target holds. Arithmetic on them is one instruction
// per vector register of the target, each lane rounded exactly as the scalar
// operation.
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using DoubleLanes = double __attribute__((vector_size(kLanes * sizeof(double))));

// Floats widened lane by lane: GCC makes one instruction of this, of a
// converted vector several. Out-parameters, since returning wide vectors from
// a function changes its ABI between targets.
template <typename Floats>
[[gnu::always_inline]] inline void widen(DoubleLanes& v, const Floats& f) {
    v = DoubleLanes{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

// Lanes loaded from unaligned memory, floats widened as they are loaded.
[[gnu::always_inline]] inline void loadLanes(DoubleLanes& v, const float* p) {
    using Unaligned = float __attribute__((vector_size(kLanes * sizeof(float)), aligned(alignof(float))));
    widen(v, *reinterpret_cast<const Unaligned*>(p));
}

[[gnu::always_inline]] inline void loadLanes(DoubleLanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

// The nearest tap to p and the sines every weight of p is built from. With k
// the tap nearest p and e = p - k in [-0.5, 0.5], tap i sits at d = e + m,
// m = k - floor(p) + 2 - i, so sin(pi d) = (-1)^m sin(pi e) and sin(pi d / 3)
// follows from sin and cos of pi e / 3. Working from the nearest tap keeps the
// small sines accurate near every zero crossing.
struct TapPhase {
    double fl;      // floor(p)
    double up;      // 1 when k = floor(p) + 1, else 0
    double e;       // p - k
    double s3, c3;  // sin and cos of pi e / 3
    double ss;      // sin(pi (p - floor(p) + 2)), the sign of tap 0's sin(pi d)
};

[[gnu::always_inline]] inline TapPhase tapPhase(double p) {
    TapPhase t;
    t.fl = std::floor(p);
    const bool above = p - t.fl >= 0.5;
    t.up = above ? 1.0 : 0.0;
    t.e = p - (t.fl + t.up);
    // |pi e / 3| <= pi / 6 needs no argument reduction; vecmath's kernels
    // (within an ulp of std's) let rows of taps vectorise.
    t.s3 = vecmath::sinSmall(kPiThird * t.e);
    t.c3 = vecmath::cosSmall(kPiThird * t.e);
    const double s = t.s3 * (3.0 - 4.0 * t.s3 * t.s3);  // sin(pi e), triple angle
    t.ss = above ? -s : s;                               // the parity of m flips with k
    return t;
}

// sin(pi d / 3) of tap i, d = e + m, by the angle sum.
[[gnu::always_inline]] inline double tapSinPiD3(const TapPhase& t, int i) {
    return t.s3 * (kTapCosDown[i] + t.up * kTapCosStep[i]) + t.c3 * (kTapSinDown[i] + t.up * kTapSinStep[i]);
}

// Lanczos-3 weights of the kTaps taps of p by the closed formula, without
// branches so that a row of positions vectorises; a distance of 3 or more gets
// weight 0 (NaN stays NaN). Returns whether a tap may come within the cutoffs,
// where lanczos3Cutoffs must correct the weights.
[[gnu::always_inline]] inline bool lanczos3Formula(double p, double (&w)[kTaps]) {
    const TapPhase t = tapPhase(p);
    for (int i = 0; i < kTaps; ++i) {
        const double d = p - (t.fl - 2.0 + i);
        const double sinPiD = kTapSign[i] * t.ss;
        const double sinPiD3 = tapSinPiD3(t, i);
        const double pd = kPi * d;
        const double inRange = std::fabs(d) < 3.0 ? 1.0 : 0.0;
        w[i] = 3.0 * sinPiD * sinPiD3 / (pd * pd) * inRange;
    }
    // Only the nearest tap comes within the cutoffs, or every tap once p is
    // too large for its fraction to be represented.
    return std::fabs(t.e) < 4.0 * kSincCutoff || !(std::fabs(p) < kExactFraction);
}

// Taps below the cutoffs: sinc is 1 below it (also where the formula divided
// 0 by 0), and sinc(a / 3) is 1 for a / 3 below it.
inline void lanczos3Cutoffs(double p, double (&w)[kTaps]) {
    const TapPhase t = tapPhase(p);
    for (int i = 0; i < kTaps; ++i) {
        const double d = p - (t.fl - 2.0 + i);
        const double a = std::fabs(d);
        if (a < kSincCutoff)
            w[i] = 1.0;
        else if (a / 3.0 < kSincCutoff)
            w[i] = kTapSign[i] * t.ss / (kPi * d);
    }
}

// The weights of lanczos3Formula times a factor common to the six taps,
// pi^2 (d_0 ... d_5)^2 / (3 sin(pi d_0)), formed without any division: the
// sines of pi d are +-sin(pi d_0), and 1 / d_i^2 becomes the product of the
// other five squares. Only weights divided by their sum are used.
// Returns whether lanczos3Formula would; the weights of such positions are
// to be replaced by lanczos3Formula's and lanczos3Cutoffs'. Every other
// position has all six taps within 3 of it (a distance of 3 needs p - floor(p)
// = 0), so no weight is cut to 0 here.
[[gnu::always_inline]] inline bool lanczos3Shape(double p, double (&u)[kTaps]) {
    const TapPhase t = tapPhase(p);
    double d2[kTaps], before[kTaps], after[kTaps];
    for (int i = 0; i < kTaps; ++i) {
        const double d = p - (t.fl - 2.0 + i);
        d2[i] = d * d;
    }
    before[0] = 1.0;
    for (int i = 1; i < kTaps; ++i) before[i] = before[i - 1] * d2[i - 1];
    after[kTaps - 1] = 1.0;
    for (int i = kTaps - 2; i >= 0; --i) after[i] = after[i + 1] * d2[i + 1];
    // sin(pi d / 3) takes three values up to sign, sin x, sin(x + pi / 3) and
    // sin(x + 2 pi / 3) for x = pi e / 3 (tapSinPiD3 by fewer operations), and
    // with the signs of sin(pi d) the taps' factors repeat with period 3.
    const double half = 0.5 * t.s3, h = kHalfSqrt3 * t.c3;
    const double sin0 = t.s3, sin1 = half + h, sin2 = h - half;
    const bool up = t.up != 0.0;
    const double q[3] = {up ? -sin0 : sin2, up ? -sin2 : -sin1, up ? sin1 : sin0};
    for (int i = 0; i < kTaps; ++i) u[i] = q[i % 3] * (before[i] * after[i]);
    return std::fabs(t.e) < 4.0 * kSincCutoff || !(std::fabs(p) < kExactFraction);
}

// floor(p) - 2, the first tap, saturated to [-kTaps, n - 1]: every first tap
// outside that range clamps to the same samples as its end. NaN counts as the
// lower end.
inline int firstTap(double p, int n) {
    const double t = std::floor(p) - 2.0;
    if (!(t > -kTaps)) return -kTaps;
    if (t >= n - 1) return n - 1;
    return static_cast<int>(t);
}

inline float clampAlpha(double a) {
    if (!(a > 0.0)) return 0.0f;  // also NaN and -inf
    return a < 1.0 ? static_cast<float>(a) : 1.0f;
}

struct WarpPlanes {
    const float* sR;
    const float* sG;
    const float* sB;
    const float* sA;  // null unless alpha moves
    float* dR;
    float* dG;
    float* dB;
    float* dA;
    int W, H;
};

// Weights of a row's output pixels, [tap][column] with `stride` columns per
// tap, so neighbouring pixels' weights of one tap load side by side, each
// divided by the sum of its pixel's six. Beside them the paths below take ws,
// the product of each pixel's two weight sums: 0 where a pixel keeps its
// source sample.
struct TapWeights {
    const double* w;
    std::size_t stride;
    double at(int tap, int x) const { return w[tap * stride + x]; }
};

// The filter is separable, so the sums are formed column by column: each of
// the six columns of the window is summed over its rows with the vertical
// weights, and those column sums with the horizontal weights. With both
// axes' weights scaled to sum to one, that is the normalised sum, within a
// float ulp of summing the 36 products wy wx s one by one and dividing by
// their weight sum (the tests hold it to that). The range of the window is
// also taken column by column: window_range_add keeps the first of equal
// samples, so the order is the same in every path.

// Sums of output pixel x with every tap index clamped, in double; each result
// kept within the range of its window.
template <bool kAlpha>
[[gnu::always_inline]] inline void warpPixelClamped(const WarpPlanes& q, const TapWeights& wx, const TapWeights& wy,
                                                    const double* ws, int x, int ix, int iy, std::size_t o) {
    std::size_t row[kTaps];
    for (int j = 0; j < kTaps; ++j) row[j] = static_cast<std::size_t>(std::clamp(iy + j, 0, q.H - 1)) * q.W;
    // Each sum starts from its first product (not from 0 + it).
    const auto accumulate = [](double& acc, double term, bool first) { acc = first ? term : acc + term; };
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
    double lo[4] = {kInf, kInf, kInf, kInf}, hi[4] = {-kInf, -kInf, -kInf, -kInf};
    for (int i = 0; i < kTaps; ++i) {
        const std::size_t col = static_cast<std::size_t>(std::clamp(ix + i, 0, q.W - 1));
        double cr = 0.0, cg = 0.0, cb = 0.0, ca = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const double w = wy.at(j, x);
            const std::size_t k = row[j] + col;
            accumulate(cr, w * q.sR[k], j == 0);
            accumulate(cg, w * q.sG[k], j == 0);
            accumulate(cb, w * q.sB[k], j == 0);
            window_range_add(q.sR[k], &lo[0], &hi[0]);
            window_range_add(q.sG[k], &lo[1], &hi[1]);
            window_range_add(q.sB[k], &lo[2], &hi[2]);
            if constexpr (kAlpha) {
                accumulate(ca, w * q.sA[k], j == 0);
                window_range_add(q.sA[k], &lo[3], &hi[3]);
            }
        }
        const double w = wx.at(i, x);
        accumulate(r, w * cr, i == 0);
        accumulate(g, w * cg, i == 0);
        accumulate(b, w * cb, i == 0);
        if constexpr (kAlpha) accumulate(a, w * ca, i == 0);
    }
    if (ws[x] != 0.0) {
        q.dR[o] = static_cast<float>(clamp_to_window(r, lo[0], hi[0]));
        q.dG[o] = static_cast<float>(clamp_to_window(g, lo[1], hi[1]));
        q.dB[o] = static_cast<float>(clamp_to_window(b, lo[2], hi[2]));
        if constexpr (kAlpha) q.dA[o] = clampAlpha(clamp_to_window(a, lo[3], hi[3]));
    } else {
        q.dR[o] = q.sR[o];
        q.dG[o] = q.sG[o];
        q.dB[o] = q.sB[o];
        if constexpr (kAlpha) q.dA[o] = clampAlpha(q.sA[o]);
    }
}

// Lane l of the columns a (0 ... kLanes - 1) and b (kTaps - 1 ... kLanes +
// kTaps - 2) shifted by i: column l + i.
constexpr int shiftedIndex(int l, int i) { return l + i < kLanes ? l + i : l + i + kLanes - (kTaps - 1); }

template <int i, typename Lanes>
[[gnu::always_inline]] inline void shifted(Lanes& v, const Lanes& a, const Lanes& b) {
    static_assert(kLanes == 8, "shifted() spells out eight lanes");
    v = __builtin_shufflevector(a, b, shiftedIndex(0, i), shiftedIndex(1, i), shiftedIndex(2, i), shiftedIndex(3, i),
                                shiftedIndex(4, i), shiftedIndex(5, i), shiftedIndex(6, i), shiftedIndex(7, i));
}

// The sum of one channel of kLanes neighbouring output pixels from x on,
// whose 6 x 6 windows start at p, rows `stride` apart, lane by lane as
// warpPixelClamped forms it, and the smallest and largest sample of each
// window. Each row is read once, as the kLanes + kTaps - 1 columns its
// windows cover (two loads, overlapping by three columns): the six columns of
// every lane are lined up from those by shuffles within registers, for the
// sums in double and for the ranges in float (through memory, the
// overlapping reloads of stored vectors stall).
[[gnu::always_inline]] inline void channelSum(const float* p, int stride, const DoubleLanes (&wr)[kTaps],
                                              const TapWeights& wx, int x, DoubleLanes& sum, FloatLanes& lo,
                                              FloatLanes& hi) {
    static_assert(kTaps == 6, "the second load of a row starts at column kTaps - 1 and shift 5 is that load");
    constexpr int kTail = kTaps - 1;  // the second load covers columns kTail ... kLanes + kTail - 1
    FloatLanes loA = FloatLanes{} + std::numeric_limits<float>::infinity(), loB = loA;
    FloatLanes hiA = FloatLanes{} - std::numeric_limits<float>::infinity(), hiB = hiA;
    DoubleLanes col[kTaps];
#pragma GCC unroll 6
    for (int j = 0; j < kTaps; ++j) {
        const float* row = p + static_cast<std::size_t>(j) * stride;
        FloatLanes a, b;
        std::memcpy(&a, row, sizeof a);
        std::memcpy(&b, row + kTail, sizeof b);
        loA = a < loA ? a : loA;
        hiA = a > hiA ? a : hiA;
        loB = b < loB ? b : loB;
        hiB = b > hiB ? b : hiB;
        DoubleLanes s[kTaps];
        widen(s[0], a);
        widen(s[kTaps - 1], b);
        shifted<1>(s[1], s[0], s[5]);
        shifted<2>(s[2], s[0], s[5]);
        shifted<3>(s[3], s[0], s[5]);
        shifted<4>(s[4], s[0], s[5]);
        for (int i = 0; i < kTaps; ++i) col[i] = j == 0 ? wr[j] * s[i] : col[i] + wr[j] * s[i];
    }
    for (int i = 0; i < kTaps; ++i) {
        DoubleLanes w;
        loadLanes(w, &wx.w[i * wx.stride + x]);
        sum = i == 0 ? w * col[i] : sum + w * col[i];
    }
    FloatLanes lo1, lo2, lo3, lo4, hi1, hi2, hi3, hi4;
    shifted<1>(lo1, loA, loB);
    shifted<2>(lo2, loA, loB);
    shifted<3>(lo3, loA, loB);
    shifted<4>(lo4, loA, loB);
    shifted<1>(hi1, hiA, hiB);
    shifted<2>(hi2, hiA, hiB);
    shifted<3>(hi3, hiA, hiB);
    shifted<4>(hi4, hiA, hiB);
    // Columns in order 0 ... 5, as window_range_add takes them.
    lo = loA;
    lo = lo1 < lo ? lo1 : lo;
    lo = lo2 < lo ? lo2 : lo;
    lo = lo3 < lo ? lo3 : lo;
    lo = lo4 < lo ? lo4 : lo;
    lo = loB < lo ? loB : lo;
    hi = hiA;
    hi = hi1 > hi ? hi1 : hi;
    hi = hi2 > hi ? hi2 : hi;
    hi = hi3 > hi ? hi3 : hi;
    hi = hi4 > hi ? hi4 : hi;
    hi = hiB > hi ? hiB : hi;
}

// Which lanes a pass over a group writes.
using LaneMask = decltype(DoubleLanes{} == DoubleLanes{});

// One channel's sums kept within their windows' ranges, narrowed to float;
// lanes whose weight sum is 0 keep their source sample. With kMasked only
// the lanes of `write` are stored.
template <bool kIsAlpha, bool kMasked>
[[gnu::always_inline]] inline void laneResult(DoubleLanes v, const FloatLanes& lo, const FloatLanes& hi,
                                              const DoubleLanes& ws, const LaneMask& write, const float* source,
                                              float* out) {
    DoubleLanes l, u;
    widen(l, lo);
    widen(u, hi);
    v = v < l ? l : (v > u ? u : v);
    DoubleLanes s;
    loadLanes(s, source);
    v = ws != 0.0 ? v : s;
    if constexpr (kIsAlpha) {
        v = v > 0.0 ? v : DoubleLanes{};  // also NaN and -inf
        v = v < 1.0 ? v : DoubleLanes{} + 1.0;
    }
    if constexpr (kMasked) {
        DoubleLanes old;
        loadLanes(old, out);
        v = write != 0 ? v : old;
    }
    const FloatLanes f = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                          static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5]),
                          static_cast<float>(v[6]), static_cast<float>(v[7])};
    std::memcpy(out, &f, sizeof f);
}

// kLanes neighbouring output pixels from x on, whose taps start at columns
// ix, ix + 1, ... and on rows iy ..., all inside the plane: the same sums as
// warpPixelClamped, lane by lane, with the samples of all lanes read side by
// side. With kMasked only the lanes of `write` are stored.
template <bool kAlpha, bool kMasked>
[[gnu::always_inline]] inline void warpLanesInside(const WarpPlanes& q, const TapWeights& wx, const TapWeights& wy,
                                                   const double* wsRow, int x, int ix, int iy, const LaneMask& write,
                                                   std::size_t o) {
    constexpr int kChannels = kAlpha ? 4 : 3;
    const std::size_t first = static_cast<std::size_t>(iy) * q.W + ix;
    const float* src[kChannels];
    const float* keep[kChannels];
    float* dst[kChannels];
    const float* planes[4] = {q.sR, q.sG, q.sB, q.sA};
    float* outs[4] = {q.dR, q.dG, q.dB, q.dA};
    for (int c = 0; c < kChannels; ++c) {
        src[c] = planes[c] + first;
        keep[c] = planes[c] + o;
        dst[c] = outs[c] + o;
    }
    DoubleLanes wr[kTaps], ws;
    for (int j = 0; j < kTaps; ++j) loadLanes(wr[j], &wy.w[j * wy.stride + x]);
    loadLanes(ws, wsRow + x);
    for (int c = 0; c < kChannels; ++c) {
        DoubleLanes sum;
        FloatLanes lo, hi;
        channelSum(src[c], q.W, wr, wx, x, sum, lo, hi);
        if (kAlpha && c == kChannels - 1)
            laneResult<true, kMasked>(sum, lo, hi, ws, write, keep[c], dst[c]);
        else
            laneResult<false, kMasked>(sum, lo, hi, ws, write, keep[c], dst[c]);
    }
}

// A group whose lanes' first rows are iy[l] = row or row + 1 (where a turn
// moves the taps down or up a row within it): a pass for each row, each
// storing its own lanes. Out of line, as few groups of a row need it.
template <bool kAlpha>
[[gnu::noinline]] HALVORN_TARGET_CLONES void warpLanesTwoRows(const WarpPlanes& q, const TapWeights& wx,
                                                              const TapWeights& wy, const double* wsRow, int x,
                                                              int ix, const int* iy, int row, std::size_t o) {
    DoubleLanes rows;
    for (int l = 0; l < kLanes; ++l) rows[l] = iy[l];
    warpLanesInside<kAlpha, true>(q, wx, wy, wsRow, x, ix, row, rows == row, o);
    warpLanesInside<kAlpha, true>(q, wx, wy, wsRow, x, ix, row + 1, rows == row + 1, o);
}

// Columns whose weights are computed and then used while they are still in
// the nearest cache.
constexpr int kSegment = 8 * kLanes;

// One axis of a segment of a row: source positions p = c0 + a tx + b with
// tx = x - cx - dx for the columns x = s0 ... s0 + n - 1, as the rotation
// gives them.
struct Axis {
    double c0, a, b, cx, dx;
    double at(double x) const {
        const double tx = x - cx - dx;
        return c0 + a * tx + b;
    }
};

// 0, 1, ... as doubles: s0 + kColumn[x] is the column s0 + x without an
// integer conversion in the loops over positions, which would make them
// vectorise at the width of ints (twice as many doubles in flight as
// registers hold).
constexpr auto kColumn = [] {
    std::array<double, kSegment> c{};
    for (int x = 0; x < kSegment; ++x) c[x] = x;
    return c;
}();

// A position's weights summed in tap order into sum, and scaled by one over
// that sum, so that sums of samples need no division.
[[gnu::always_inline]] inline void normalise(double (&t)[kTaps], double& sum) {
    double s = 0.0;
    for (int i = 0; i < kTaps; ++i) s += t[i];
    sum = s;
    const double scale = 1.0 / s;
    for (int i = 0; i < kTaps; ++i) t[i] *= scale;
}

// Each column's weights from lanczos3Shape, normalised, their sum and first
// tap; returns whether any column needs the cutoffs.
[[gnu::always_inline]] inline bool axisWeights(const Axis& ax, int s0, int n, int size, double* __restrict w,
                                               double* __restrict sum, int* __restrict first) {
    // Flags stored as doubles and gathered afterwards: a reduction in the
    // loop of the weights would be narrowed to ints and make it vectorise at
    // their width (twice as many doubles in flight as registers hold).
    double flags[kSegment];
    // The taps' rows of w are kSegment >= n apart, so no store meets another.
#pragma GCC ivdep
    for (int x = 0; x < n; ++x) {
        double t[kTaps];
        flags[x] = lanczos3Shape(ax.at(s0 + kColumn[x]), t) ? 1.0 : 0.0;
        normalise(t, sum[x]);
        for (int i = 0; i < kTaps; ++i) w[i * kSegment + x] = t[i];
    }
    for (int x = 0; x < n; ++x) first[x] = firstTap(ax.at(s0 + kColumn[x]), size);
    int near = 0;  // an int: GCC vectorises OR reductions of ints, not of bools
    for (int x = 0; x < n; ++x) near |= flags[x] != 0.0 ? 1 : 0;
    return near != 0;
}

// The rare positions within the cutoffs, found again and given their weights
// by the formula and the cutoffs.
inline void axisCutoffs(const Axis& ax, int s0, int n, double* w, double* sum) {
    for (int x = 0; x < n; ++x) {
        const double p = ax.at(s0 + kColumn[x]);
        double t[kTaps];
        if (!lanczos3Formula(p, t)) continue;
        lanczos3Cutoffs(p, t);
        normalise(t, sum[x]);
        for (int i = 0; i < kTaps; ++i) w[i * kSegment + x] = t[i];
    }
}

template <bool kAlpha>
HALVORN_TARGET_CLONES void warpRows(const WarpPlanes& q, double dx, double dy, const WeaveRotation& rot, int y0,
                                    int y1) {
    const int W = q.W, H = q.H;
    const double cx = (W - 1) / 2.0;
    const double cy = (H - 1) / 2.0;
    // Scratch of this task, reused by all its segments of rows.
    double wxSeg[kTaps * kSegment], wySeg[kTaps * kSegment], sxSeg[kSegment], sySeg[kSegment], wsSeg[kSegment];
    int ixSeg[kSegment], iySeg[kSegment];
    const TapWeights wx{wxSeg, kSegment}, wy{wySeg, kSegment};
    for (int y = y0; y < y1; ++y) {
        const double ty = y - cy - dy;
        // px = cx + cos tx + sinX ty and py = cy - sinY tx + cos ty, in that order.
        const Axis ax{cx, rot.cos, rot.sinX * ty, cx, dx}, ay{cy, -rot.sinY, rot.cos * ty, cx, dx};
        const std::size_t outRow = static_cast<std::size_t>(y) * W;
        for (int s0 = 0; s0 < W; s0 += kSegment) {
            // Whole groups of lanes: columns past the row's end are computed
            // and not written.
            const int n = std::min(kSegment, (W - s0 + kLanes - 1) / kLanes * kLanes);
            if (axisWeights(ax, s0, n, W, wxSeg, sxSeg, ixSeg)) axisCutoffs(ax, s0, n, wxSeg, sxSeg);
            if (axisWeights(ay, s0, n, H, wySeg, sySeg, iySeg)) axisCutoffs(ay, s0, n, wySeg, sySeg);
            for (int x = 0; x < n; ++x) wsSeg[x] = sySeg[x] * sxSeg[x];
            for (int x0 = 0; x0 < n && s0 + x0 < W; x0 += kLanes) {
                const int* ix = ixSeg + x0;
                const int* iy = iySeg + x0;
                const int lanes = std::min(kLanes, W - s0 - x0);
                bool inside = lanes == kLanes && ix[0] >= 0 && ix[0] + kLanes + kTaps - 1 <= W && iy[0] >= 0 &&
                              iy[0] + kTaps <= H;
                for (int l = 1; l < kLanes && inside; ++l) inside = ix[l] == ix[0] + l && iy[l] == iy[0];
                const std::size_t o = outRow + s0 + x0;
                // First rows that step by one within the group, all inside.
                const int rowLo = std::min(iy[0], iy[kLanes - 1]);
                bool twoRows = !inside && lanes == kLanes && ix[0] >= 0 && ix[0] + kLanes + kTaps - 1 <= W &&
                               rowLo >= 0 && rowLo + 1 + kTaps <= H && std::abs(iy[kLanes - 1] - iy[0]) == 1;
                for (int l = 1; l < kLanes && twoRows; ++l)
                    twoRows = ix[l] == ix[0] + l && (iy[l] == rowLo || iy[l] == rowLo + 1);
                if (inside) {
                    warpLanesInside<kAlpha, false>(q, wx, wy, wsSeg, x0, ix[0], iy[0], LaneMask{}, o);
                } else if (twoRows) {
                    warpLanesTwoRows<kAlpha>(q, wx, wy, wsSeg, x0, ix[0], iy, rowLo, o);
                } else {
                    for (int l = 0; l < lanes; ++l)
                        warpPixelClamped<kAlpha>(q, wx, wy, wsSeg, x0 + l, ix[l], iy[l], o + l);
                }
            }
        }
    }
}

}  // namespace

double weaveScale(double scale) { return scale > 0.0 && std::isfinite(scale) ? scale : 1.0; }

bool gateWeaveActive(double amount, int W, int H) { return amount > 0.0 && std::isfinite(amount) && W >= 2 && H >= 2; }

WeaveMotion gateWeaveMotion(int frame, double amount, double scaleX, double scaleY) {
    const double F = frame;
    // Portable sines: the motion of a frame must not depend on the machine.
    const double s1 = portable::sin(0.173 * F + 0.4);
    const double s2 = portable::sin(0.047 * F + 2.1);
    const double s3 = portable::sin(0.131 * F + 1.6);
    const double s4 = portable::sin(0.061 * F + 0.3);
    const double s5 = portable::sin(0.089 * F + 0.9);
    const double s6 = portable::sin(0.031 * F + 2.7);
    const std::uint32_t f = static_cast<std::uint32_t>(frame);
    const std::uint32_t h0 = (f * 0x9e3779b1u) ^ (f * 0x27d4eb2fu);
    const double nx = hashSigned(h0 ^ kJitterX);
    const double ny = hashSigned(h0 ^ kJitterY);
    const double nr = hashSigned(h0 ^ kJitterAngle);
    return {amount * kWeaveShift * scaleX * (0.62 * s1 + 0.28 * s2 + 0.1 * nx),
            amount * kWeaveShift * scaleY * (0.52 * s3 + 0.22 * s4 + 0.08 * ny),
            amount * (0.00055 * (0.65 * s5 + 0.25 * s6) + 8e-5 * nr)};
}

WeaveRotation weaveRotation(double angle, double scaleX, double scaleY) {
    const double s = portable::sin(angle);
    return {portable::cos(angle), s * scaleX / scaleY, s * scaleY / scaleX};
}

void lanczos3Weights(double p, double (&w)[6]) {
    if (lanczos3Formula(p, w)) lanczos3Cutoffs(p, w);
}

void warpLanczosRGB(const float* srcR, const float* srcG, const float* srcB, std::vector<float>& R,
                    std::vector<float>& G, std::vector<float>& B, int W, int H, double dx, double dy, double angle,
                    double scaleX, double scaleY, const float* alphaSrc, std::vector<float>* alphaDst,
                    const WeaveRowsHook& after) {
    if (W < 1 || H < 1) return;
    const WeaveRotation rot = weaveRotation(angle, scaleX, scaleY);
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    const bool withAlpha = alphaSrc != nullptr && alphaDst != nullptr && alphaDst->size() >= n;
    const WarpPlanes q{srcR,     srcG,     srcB,     withAlpha ? alphaSrc : nullptr,
                       R.data(), G.data(), B.data(), withAlpha ? alphaDst->data() : nullptr,
                       W,        H};
    // Rows are claimed in small blocks, so a worker that wakes late or runs
    // slower takes fewer of them and all finish together; every row's result
    // is the same whichever worker forms it.
    const auto rows = [&](auto alpha) {
        parallelForBalanced(0, H, [&](int y0, int y1) {
            const int step = after ? kWeaveHookRows : y1 - y0;
            for (int a = y0; a < y1; a += step) {
                const int e = std::min(a + step, y1);
                warpRows<decltype(alpha)::value>(q, dx, dy, rot, a, e);
                if (after) after(a, e, q.dR, q.dG, q.dB, q.dA);
            }
        });
    };
    if (withAlpha)
        rows(std::true_type{});
    else
        rows(std::false_type{});
}

void applyGateWeave(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                    double time, double scaleX, double scaleY, std::vector<float>* alpha, const WeaveRowsHook& after) {
    if (!gateWeaveActive(amount, W, H)) return;
    const double sx = weaveScale(scaleX);
    const double sy = weaveScale(scaleY);
    const WeaveMotion m = gateWeaveMotion(frameNumber(time), amount, sx, sy);
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // The warp reads the planes and writes pooled ones, which then take the
    // planes' place: no copy of the picture. A plane of another size than
    // W * H keeps its buffer and gets the result copied in.
    BorrowedPlanes warped;
    std::vector<float>* planes[4] = {&R, &G, &B, alpha != nullptr && alpha->size() >= n ? alpha : nullptr};
    const int count = planes[3] != nullptr ? 4 : 3;
    std::vector<float>* to[4] = {};
    for (int c = 0; c < count; ++c) to[c] = &warped.borrow(n);
    warpLanczosRGB(R.data(), G.data(), B.data(), *to[0], *to[1], *to[2], W, H, m.dx, m.dy, m.angle, sx, sy,
                   count == 4 ? alpha->data() : nullptr, count == 4 ? to[3] : nullptr, after);
    for (int c = 0; c < count; ++c) {
        if (planes[c]->size() == n)
            planes[c]->swap(*to[c]);
        else
            std::memcpy(planes[c]->data(), to[c]->data(), n * sizeof(float));
    }
}

}  // namespace sorvel

#include "effects/gate_weave.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "colour/portable_maths.h"
#include "colour/target_clones.h"
#include "colour/vector_math.h"
#include "effects/frame_hash.h"
#include "effects/weave_sample.h"
#include "parallel/parallel_pool.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

constexpr double kPi = kLanczosPi;
// 2^50: below it the nearest tap's distance is e and every other tap is about
// 0.5 or more away.
constexpr double kExactFraction = 1125899906842624.0;

// Jitter salts of the three motion components.
constexpr std::uint32_t kJitterX = 0xe4096d02u;
constexpr std::uint32_t kJitterY = 0xe9bd9d4bu;
constexpr std::uint32_t kJitterAngle = 0xfb3ea269u;

constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr int kTaps = 6;
// Output pixels whose sums are formed together where their taps sit side by
// side inside the plane.
constexpr int kLanes = 8;

// kLanes floats, and four doubles: the half of a group of lanes that one
// vector register of the widest target holds. Arithmetic on them is one
// instruction per vector register of the target, each lane rounded exactly as
// the scalar operation.
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using DoubleQuad = double __attribute__((vector_size(4 * sizeof(double))));

// Four lanes loaded from unaligned memory, floats widened as they are loaded
// (built element by element from one vector load: GCC widens that in one
// instruction, a converted float vector in several); out-parameters, since
// returning wide vectors from a function changes its ABI between targets.
[[gnu::always_inline]] inline void loadQuad(DoubleQuad& v, const float* p) {
    using Unaligned = float __attribute__((vector_size(4 * sizeof(float)), aligned(alignof(float))));
    const Unaligned f = *reinterpret_cast<const Unaligned*>(p);
    v = DoubleQuad{f[0], f[1], f[2], f[3]};
}

[[gnu::always_inline]] inline void loadQuad(DoubleQuad& v, const double* p) { std::memcpy(&v, p, sizeof v); }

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
    // vecmath's sin and cos (within an ulp of std's) let rows of taps vectorise.
    t.s3 = vecmath::sin(kPi * t.e / 3.0);
    t.c3 = vecmath::cos(kPi * t.e / 3.0);
    const double s = t.s3 * (3.0 - 4.0 * t.s3 * t.s3);  // sin(pi e), triple angle
    t.ss = above ? -s : s;                               // the parity of m flips with k
    return t;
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
        const double sinPiD3 =
            t.s3 * (kTapCosDown[i] + t.up * kTapCosStep[i]) + t.c3 * (kTapSinDown[i] + t.up * kTapSinStep[i]);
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
// tap, so neighbouring pixels' weights of one tap load side by side, and each
// pixel's sum of its six weights.
struct TapWeights {
    const double* w;
    const double* sum;
    std::size_t stride;
    double at(int tap, int x) const { return w[tap * stride + x]; }
};

// The filter is separable, so the sums are formed column by column: each of
// the six columns of the window is summed over its rows with the vertical
// weights, and those column sums with the horizontal weights; the weight sum
// is the product of the two axes' sums. Within a float ulp of summing the 36
// products wy wx s one by one (the tests hold it to that), and without
// forming the 36 weight products. The range of the window is also taken
// column by column: window_range_add keeps the first of equal samples, so the
// order is the same in every path.

// Sums of output pixel x with every tap index clamped, in double; each result
// kept within the range of its window.
template <bool kAlpha>
[[gnu::always_inline]] inline void warpPixelClamped(const WarpPlanes& q, const TapWeights& wx, const TapWeights& wy,
                                                    int x, int ix, int iy, std::size_t o) {
    std::size_t row[kTaps];
    for (int j = 0; j < kTaps; ++j) row[j] = static_cast<std::size_t>(std::clamp(iy + j, 0, q.H - 1)) * q.W;
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
    double lo[4] = {kInf, kInf, kInf, kInf}, hi[4] = {-kInf, -kInf, -kInf, -kInf};
    for (int i = 0; i < kTaps; ++i) {
        const std::size_t col = static_cast<std::size_t>(std::clamp(ix + i, 0, q.W - 1));
        double cr = 0.0, cg = 0.0, cb = 0.0, ca = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const double w = wy.at(j, x);
            const std::size_t k = row[j] + col;
            cr += w * q.sR[k];
            cg += w * q.sG[k];
            cb += w * q.sB[k];
            window_range_add(q.sR[k], &lo[0], &hi[0]);
            window_range_add(q.sG[k], &lo[1], &hi[1]);
            window_range_add(q.sB[k], &lo[2], &hi[2]);
            if constexpr (kAlpha) {
                ca += w * q.sA[k];
                window_range_add(q.sA[k], &lo[3], &hi[3]);
            }
        }
        const double w = wx.at(i, x);
        r += w * cr;
        g += w * cg;
        b += w * cb;
        if constexpr (kAlpha) a += w * ca;
    }
    const double ws = wy.sum[x] * wx.sum[x];
    if (ws != 0.0) {
        q.dR[o] = static_cast<float>(clamp_to_window(r / ws, lo[0], hi[0]));
        q.dG[o] = static_cast<float>(clamp_to_window(g / ws, lo[1], hi[1]));
        q.dB[o] = static_cast<float>(clamp_to_window(b / ws, lo[2], hi[2]));
        if constexpr (kAlpha) q.dA[o] = clampAlpha(clamp_to_window(a / ws, lo[3], hi[3]));
    } else {
        q.dR[o] = q.sR[o];
        q.dG[o] = q.sG[o];
        q.dB[o] = q.sB[o];
        if constexpr (kAlpha) q.dA[o] = clampAlpha(q.sA[o]);
    }
}

// The smallest and largest sample of each of kLanes neighbouring 6 x 6
// windows whose first row starts at p, rows `stride` apart: the range of each
// column over the rows, for the kLanes + kTaps - 1 columns the windows cover,
// then of each window's six columns.
[[gnu::always_inline]] inline void windowRanges(const float* p, int stride, FloatLanes& lo, FloatLanes& hi) {
    constexpr int kTail = kTaps - 1;  // the second load covers columns kTail ... kLanes + kTail - 1
    FloatLanes loA = FloatLanes{} + std::numeric_limits<float>::infinity(), loB = loA;
    FloatLanes hiA = FloatLanes{} - std::numeric_limits<float>::infinity(), hiB = hiA;
    for (int j = 0; j < kTaps; ++j) {
        const float* row = p + static_cast<std::size_t>(j) * stride;
        FloatLanes s;
        std::memcpy(&s, row, sizeof s);
        loA = s < loA ? s : loA;
        hiA = s > hiA ? s : hiA;
        std::memcpy(&s, row + kTail, sizeof s);
        loB = s < loB ? s : loB;
        hiB = s > hiB ? s : hiB;
    }
    float colLo[kLanes + kTail], colHi[kLanes + kTail];
    std::memcpy(colLo, &loA, sizeof loA);
    std::memcpy(colLo + kTail, &loB, sizeof loB);
    std::memcpy(colHi, &hiA, sizeof hiA);
    std::memcpy(colHi + kTail, &hiB, sizeof hiB);
    lo = loA;
    hi = hiA;
    for (int i = 1; i < kTaps; ++i) {
        FloatLanes s;
        std::memcpy(&s, colLo + i, sizeof s);
        lo = s < lo ? s : lo;
        std::memcpy(&s, colHi + i, sizeof s);
        hi = s > hi ? s : hi;
    }
}

// The sum of one channel of four neighbouring output pixels from x on, whose
// windows start at p, lane by lane as warpPixelClamped forms it.
[[gnu::always_inline]] inline void quadSum(const float* p, int stride, const TapWeights& wx, const TapWeights& wy,
                                           int x, DoubleQuad& sum) {
    sum = DoubleQuad{};
#pragma GCC unroll 6
    for (int i = 0; i < kTaps; ++i) {
        DoubleQuad col = {}, w, v;
        const float* s = p + i;
#pragma GCC unroll 6
        for (int j = 0; j < kTaps; ++j, s += stride) {
            loadQuad(w, &wy.w[j * wy.stride + x]);
            loadQuad(v, s);
            col += w * v;
        }
        loadQuad(w, &wx.w[i * wx.stride + x]);
        sum += w * col;
    }
}

// kLanes neighbouring output pixels from x on, whose taps start at columns
// ix, ix + 1, ... on the same rows, all inside the plane: the same sums as
// warpPixelClamped, lane by lane, with the samples of all lanes read side by
// side.
template <bool kAlpha>
[[gnu::always_inline]] inline void warpLanesInside(const WarpPlanes& q, const TapWeights& wx, const TapWeights& wy,
                                                   int x, int ix, int iy, std::size_t o) {
    constexpr int kChannels = kAlpha ? 4 : 3;
    constexpr int kQuads = kLanes / 4;
    const std::size_t first = static_cast<std::size_t>(iy) * q.W + ix;
    const float* src[4] = {q.sR + first, q.sG + first, q.sB + first, kAlpha ? q.sA + first : nullptr};
    double ws[kLanes];
    for (int h = 0; h < kQuads; ++h) {
        DoubleQuad sy, sx;
        loadQuad(sy, wy.sum + x + 4 * h);
        loadQuad(sx, wx.sum + x + 4 * h);
        const DoubleQuad w = sy * sx;
        std::memcpy(ws + 4 * h, &w, sizeof w);
    }
    double n[kChannels][kLanes];
    FloatLanes lo[kChannels], hi[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        // Lanes with ws = 0 divide by zero here and take the source below.
        for (int h = 0; h < kQuads; ++h) {
            DoubleQuad sum, w;
            quadSum(src[c] + 4 * h, q.W, wx, wy, x + 4 * h, sum);
            loadQuad(w, ws + 4 * h);
            const DoubleQuad v = sum / w;
            std::memcpy(n[c] + 4 * h, &v, sizeof v);
        }
        windowRanges(src[c], q.W, lo[c], hi[c]);
    }
    for (int l = 0; l < kLanes; ++l) {
        const std::size_t k = o + l;
        if (ws[l] != 0.0) {
            q.dR[k] = static_cast<float>(clamp_to_window(n[0][l], lo[0][l], hi[0][l]));
            q.dG[k] = static_cast<float>(clamp_to_window(n[1][l], lo[1][l], hi[1][l]));
            q.dB[k] = static_cast<float>(clamp_to_window(n[2][l], lo[2][l], hi[2][l]));
            if constexpr (kAlpha) q.dA[k] = clampAlpha(clamp_to_window(n[kChannels - 1][l], lo[kChannels - 1][l], hi[kChannels - 1][l]));
        } else {
            q.dR[k] = q.sR[k];
            q.dG[k] = q.sG[k];
            q.dB[k] = q.sB[k];
            if constexpr (kAlpha) q.dA[k] = clampAlpha(q.sA[k]);
        }
    }
}

// Columns whose weights are computed and then used while they are still in
// the nearest cache.
constexpr int kSegment = 8 * kLanes;

// One axis of a segment of a row: source positions p = c0 + a tx + b with
// tx = x - cx - dx for the columns x = s0 ... s0 + n - 1, as the rotation
// gives them, and their weights and first taps. Returns whether any position
// needs lanczos3Cutoffs.
struct Axis {
    double c0, a, b, cx, dx;
    double at(int x) const {
        const double tx = x - cx - dx;
        return c0 + a * tx + b;
    }
};

[[gnu::always_inline]] inline bool axisWeights(const Axis& ax, int s0, int n, int size, double* __restrict w,
                                               int* __restrict first) {
    int near = 0;  // an int: GCC vectorises OR reductions of ints, not of bools
    // The taps' rows of w are kSegment >= n apart, so no store meets another.
#pragma GCC ivdep
    for (int x = 0; x < n; ++x) {
        const double p = ax.at(s0 + x);
        double t[kTaps];
        near |= lanczos3Formula(p, t) ? 1 : 0;
        for (int i = 0; i < kTaps; ++i) w[i * kSegment + x] = t[i];
        first[x] = firstTap(p, size);
    }
    return near != 0;
}

// The rare positions within the cutoffs, found again and corrected.
inline void axisCutoffs(const Axis& ax, int s0, int n, double* w) {
    for (int x = 0; x < n; ++x) {
        const double p = ax.at(s0 + x);
        double t[kTaps];
        if (!lanczos3Formula(p, t)) continue;
        lanczos3Cutoffs(p, t);
        for (int i = 0; i < kTaps; ++i) w[i * kSegment + x] = t[i];
    }
}

// Each column's six weights summed in tap order.
[[gnu::always_inline]] inline void weightSums(const double* __restrict w, int n, double* __restrict sum) {
    for (int x = 0; x < n; ++x) {
        double s = 0.0;
        for (int i = 0; i < kTaps; ++i) s += w[i * kSegment + x];
        sum[x] = s;
    }
}

template <bool kAlpha>
HALVORN_TARGET_CLONES void warpRows(const WarpPlanes& q, double dx, double dy, const WeaveRotation& rot, int y0,
                                    int y1) {
    const int W = q.W, H = q.H;
    const double cx = (W - 1) / 2.0;
    const double cy = (H - 1) / 2.0;
    // Scratch of this task, reused by all its segments of rows.
    double wxSeg[kTaps * kSegment], wySeg[kTaps * kSegment], sxSeg[kSegment], sySeg[kSegment];
    int ixSeg[kSegment], iySeg[kSegment];
    const TapWeights wx{wxSeg, sxSeg, kSegment}, wy{wySeg, sySeg, kSegment};
    for (int y = y0; y < y1; ++y) {
        const double ty = y - cy - dy;
        // px = cx + cos tx + sinX ty and py = cy - sinY tx + cos ty, in that order.
        const Axis ax{cx, rot.cos, rot.sinX * ty, cx, dx}, ay{cy, -rot.sinY, rot.cos * ty, cx, dx};
        const std::size_t outRow = static_cast<std::size_t>(y) * W;
        for (int s0 = 0; s0 < W; s0 += kSegment) {
            // Whole groups of lanes: columns past the row's end are computed
            // and not written.
            const int n = std::min(kSegment, (W - s0 + kLanes - 1) / kLanes * kLanes);
            if (axisWeights(ax, s0, n, W, wxSeg, ixSeg)) axisCutoffs(ax, s0, n, wxSeg);
            if (axisWeights(ay, s0, n, H, wySeg, iySeg)) axisCutoffs(ay, s0, n, wySeg);
            weightSums(wxSeg, n, sxSeg);
            weightSums(wySeg, n, sySeg);
            for (int x0 = 0; x0 < n && s0 + x0 < W; x0 += kLanes) {
                const int* ix = ixSeg + x0;
                const int* iy = iySeg + x0;
                const int lanes = std::min(kLanes, W - s0 - x0);
                bool inside = lanes == kLanes && ix[0] >= 0 && ix[0] + kLanes + kTaps - 1 <= W && iy[0] >= 0 &&
                              iy[0] + kTaps <= H;
                for (int l = 1; l < kLanes && inside; ++l) inside = ix[l] == ix[0] + l && iy[l] == iy[0];
                const std::size_t o = outRow + s0 + x0;
                if (inside) {
                    warpLanesInside<kAlpha>(q, wx, wy, x0, ix[0], iy[0], o);
                } else {
                    for (int l = 0; l < lanes; ++l) warpPixelClamped<kAlpha>(q, wx, wy, x0 + l, ix[l], iy[l], o + l);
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
                    double scaleX, double scaleY, const float* alphaSrc, std::vector<float>* alphaDst) {
    if (W < 1 || H < 1) return;
    const WeaveRotation rot = weaveRotation(angle, scaleX, scaleY);
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    const bool withAlpha = alphaSrc != nullptr && alphaDst != nullptr && alphaDst->size() >= n;
    if (withAlpha) {
        const WarpPlanes q{srcR, srcG, srcB, alphaSrc, R.data(), G.data(), B.data(), alphaDst->data(), W, H};
        parallelFor(0, H, [&](int y0, int y1) { warpRows<true>(q, dx, dy, rot, y0, y1); });
    } else {
        const WarpPlanes q{srcR, srcG, srcB, nullptr, R.data(), G.data(), B.data(), nullptr, W, H};
        parallelFor(0, H, [&](int y0, int y1) { warpRows<false>(q, dx, dy, rot, y0, y1); });
    }
}

void applyGateWeave(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                    double time, double scaleX, double scaleY, std::vector<float>* alpha) {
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
                   count == 4 ? alpha->data() : nullptr, count == 4 ? to[3] : nullptr);
    for (int c = 0; c < count; ++c) {
        if (planes[c]->size() == n)
            planes[c]->swap(*to[c]);
        else
            std::memcpy(planes[c]->data(), to[c]->data(), n * sizeof(float));
    }
}

}  // namespace sorvel

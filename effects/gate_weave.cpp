#include "effects/gate_weave.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "effects/frame_hash.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSincCutoff = 1e-7;
constexpr double kHalfSqrt3 = 0.8660254037844386;
// 2^50: below it the nearest tap's distance is e and every other tap is about
// 0.5 or more away.
constexpr double kExactFraction = 1125899906842624.0;

// Jitter salts of the three motion components.
constexpr std::uint32_t kJitterX = 0xe4096d02u;
constexpr std::uint32_t kJitterY = 0xe9bd9d4bu;
constexpr std::uint32_t kJitterAngle = 0xfb3ea269u;

constexpr int kTaps = 6;
// Output pixels handled together: their weights are computed lane by lane and,
// where their taps sit side by side inside the plane, their sums too.
constexpr int kLanes = 4;

// Two doubles: arithmetic on them is one SSE2 instruction, each lane rounded
// exactly as the scalar operation.
using Double2 = double __attribute__((vector_size(16)));
using Float2 = float __attribute__((vector_size(8)));

inline Double2 load2(const float* p) {
    Float2 f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, Double2);
}

inline Double2 load2(const double* p) {
    Double2 d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

// Lanczos-3 weights of kTaps taps for each of N positions; the same operations
// per lane whatever N, so a lane's weights do not depend on its neighbours.
template <int N>
void lanczos3Lanes(const double (&p)[N], double (&w)[kTaps][N]) {
    // With k the tap nearest p and e = p - k in [-0.5, 0.5], tap i sits at
    // d = e + m, m = k - floor(p) + 2 - i, so sin(pi d) = (-1)^m sin(pi e) and
    // sin(pi d / 3) follows from sin and cos of pi e / 3. Working from the
    // nearest tap keeps the small sines accurate near every zero crossing.
    // cos and sin of pi m / 3 for m = 2 - i (k = floor(p)), and what changes
    // for m = 3 - i (k = floor(p) + 1); all sums of these are exact.
    constexpr double kCosDown[kTaps] = {-0.5, 0.5, 1.0, 0.5, -0.5, -1.0};
    constexpr double kCosStep[kTaps] = {-0.5, -1.0, -0.5, 0.5, 1.0, 0.5};
    constexpr double kSinDown[kTaps] = {kHalfSqrt3, kHalfSqrt3, 0.0, -kHalfSqrt3, -kHalfSqrt3, 0.0};
    constexpr double kSinStep[kTaps] = {-kHalfSqrt3, 0.0, kHalfSqrt3, kHalfSqrt3, 0.0, -kHalfSqrt3};
    constexpr double kTapSign[kTaps] = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0};  // (-1)^(2 - i)
    double fl[N], up[N], ss[N], s3[N], c3[N];
    bool nearCutoff = false;
    for (int l = 0; l < N; ++l) {
        fl[l] = std::floor(p[l]);
        const bool above = p[l] - fl[l] >= 0.5;
        up[l] = above ? 1.0 : 0.0;
        const double e = p[l] - (fl[l] + up[l]);
        s3[l] = std::sin(kPi * e / 3.0);
        c3[l] = std::cos(kPi * e / 3.0);
        const double s = s3[l] * (3.0 - 4.0 * s3[l] * s3[l]);  // sin(pi e), triple angle
        ss[l] = above ? -s : s;                                // the parity of m flips with k
        // Only the nearest tap comes within the cutoffs, or every tap once p
        // is too large for its fraction to be represented.
        nearCutoff |= std::fabs(e) < 4.0 * kSincCutoff || !(std::fabs(p[l]) < kExactFraction);
    }
    // The formula for every tap, without branches; a distance of 3 or more
    // gets weight 0 (NaN stays NaN).
    for (int i = 0; i < kTaps; ++i)
        for (int l = 0; l < N; ++l) {
            const double d = p[l] - (fl[l] - 2.0 + i);
            const double sinPiD = kTapSign[i] * ss[l];
            const double sinPiD3 =
                s3[l] * (kCosDown[i] + up[l] * kCosStep[i]) + c3[l] * (kSinDown[i] + up[l] * kSinStep[i]);
            const double pd = kPi * d;
            const double inRange = std::fabs(d) < 3.0 ? 1.0 : 0.0;
            w[i][l] = 3.0 * sinPiD * sinPiD3 / (pd * pd) * inRange;
        }
    // Taps below the cutoffs: sinc is 1 below it (also where the formula above
    // divided 0 by 0), and sinc(a / 3) is 1 for a / 3 below it.
    if (!nearCutoff) return;
    for (int i = 0; i < kTaps; ++i)
        for (int l = 0; l < N; ++l) {
            const double d = p[l] - (fl[l] - 2.0 + i);
            const double a = std::fabs(d);
            if (a < kSincCutoff)
                w[i][l] = 1.0;
            else if (a / 3.0 < kSincCutoff)
                w[i][l] = kTapSign[i] * ss[l] / (kPi * d);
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

// Sums of one output pixel with every tap index clamped; rows outer, columns
// inner, in double.
template <bool kAlpha>
inline void warpPixelClamped(const WarpPlanes& q, const double (&wx)[kTaps][kLanes], const double (&wy)[kTaps][kLanes],
                             int l, int ix, int iy, std::size_t o) {
    int col[kTaps];
    for (int i = 0; i < kTaps; ++i) col[i] = std::clamp(ix + i, 0, q.W - 1);
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0, ws = 0.0;
    for (int j = 0; j < kTaps; ++j) {
        const std::size_t row = static_cast<std::size_t>(std::clamp(iy + j, 0, q.H - 1)) * q.W;
        const double wyj = wy[j][l];
        for (int i = 0; i < kTaps; ++i) {
            const double w = wyj * wx[i][l];
            const std::size_t k = row + col[i];
            r += w * q.sR[k];
            g += w * q.sG[k];
            b += w * q.sB[k];
            if constexpr (kAlpha) a += w * q.sA[k];
            ws += w;
        }
    }
    if (ws != 0.0) {
        q.dR[o] = static_cast<float>(r / ws);
        q.dG[o] = static_cast<float>(g / ws);
        q.dB[o] = static_cast<float>(b / ws);
        if constexpr (kAlpha) q.dA[o] = clampAlpha(a / ws);
    } else {
        q.dR[o] = q.sR[o];
        q.dG[o] = q.sG[o];
        q.dB[o] = q.sB[o];
        if constexpr (kAlpha) q.dA[o] = clampAlpha(q.sA[o]);
    }
}

// kLanes neighbouring output pixels whose taps start at columns ix, ix + 1, ...
// on the same rows, all inside the plane: the same sums as warpPixelClamped,
// lane by lane, with the samples of two lanes read side by side.
template <bool kAlpha>
inline void warpLanesInside(const WarpPlanes& q, const double (&wx)[kTaps][kLanes], const double (&wy)[kTaps][kLanes],
                            int ix, int iy, std::size_t o) {
    static_assert(kLanes == 4);
    Double2 r0 = {}, r1 = {}, g0 = {}, g1 = {}, b0 = {}, b1 = {}, a0 = {}, a1 = {}, ws0 = {}, ws1 = {};
    for (int j = 0; j < kTaps; ++j) {
        const std::size_t row = static_cast<std::size_t>(iy + j) * q.W + ix;
        const float* rR = q.sR + row;
        const float* rG = q.sG + row;
        const float* rB = q.sB + row;
        const float* rA = kAlpha ? q.sA + row : nullptr;
        const Double2 wy0 = load2(&wy[j][0]), wy1 = load2(&wy[j][2]);
        for (int i = 0; i < kTaps; ++i) {
            const Double2 w0 = wy0 * load2(&wx[i][0]);
            const Double2 w1 = wy1 * load2(&wx[i][2]);
            r0 += w0 * load2(rR + i);
            r1 += w1 * load2(rR + i + 2);
            g0 += w0 * load2(rG + i);
            g1 += w1 * load2(rG + i + 2);
            b0 += w0 * load2(rB + i);
            b1 += w1 * load2(rB + i + 2);
            if constexpr (kAlpha) {
                a0 += w0 * load2(rA + i);
                a1 += w1 * load2(rA + i + 2);
            }
            ws0 += w0;
            ws1 += w1;
        }
    }
    const double r[kLanes] = {r0[0], r0[1], r1[0], r1[1]};
    const double g[kLanes] = {g0[0], g0[1], g1[0], g1[1]};
    const double b[kLanes] = {b0[0], b0[1], b1[0], b1[1]};
    const double a[kLanes] = {a0[0], a0[1], a1[0], a1[1]};
    const double ws[kLanes] = {ws0[0], ws0[1], ws1[0], ws1[1]};
    for (int l = 0; l < kLanes; ++l) {
        const std::size_t k = o + l;
        if (ws[l] != 0.0) {
            q.dR[k] = static_cast<float>(r[l] / ws[l]);
            q.dG[k] = static_cast<float>(g[l] / ws[l]);
            q.dB[k] = static_cast<float>(b[l] / ws[l]);
            if constexpr (kAlpha) q.dA[k] = clampAlpha(a[l] / ws[l]);
        } else {
            q.dR[k] = q.sR[k];
            q.dG[k] = q.sG[k];
            q.dB[k] = q.sB[k];
            if constexpr (kAlpha) q.dA[k] = clampAlpha(q.sA[k]);
        }
    }
}

template <bool kAlpha>
void warpRows(const WarpPlanes& q, double dx, double dy, const WeaveRotation& rot, int y0, int y1) {
    const int W = q.W, H = q.H;
    const double cx = (W - 1) / 2.0;
    const double cy = (H - 1) / 2.0;
    for (int y = y0; y < y1; ++y) {
        const double ty = y - cy - dy;
        const std::size_t outRow = static_cast<std::size_t>(y) * W;
        for (int x0 = 0; x0 < W; x0 += kLanes) {
            // Lanes past the row's end are computed and not written.
            double px[kLanes], py[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                const double tx = (x0 + l) - cx - dx;
                px[l] = cx + rot.cos * tx + rot.sinX * ty;
                py[l] = cy - rot.sinY * tx + rot.cos * ty;
            }
            double wx[kTaps][kLanes], wy[kTaps][kLanes];
            lanczos3Lanes(px, wx);
            lanczos3Lanes(py, wy);
            int ix[kLanes], iy[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                ix[l] = firstTap(px[l], W);
                iy[l] = firstTap(py[l], H);
            }
            const int lanes = std::min(kLanes, W - x0);
            bool inside =
                lanes == kLanes && ix[0] >= 0 && ix[0] + kLanes + kTaps - 1 <= W && iy[0] >= 0 && iy[0] + kTaps <= H;
            for (int l = 1; l < kLanes && inside; ++l) inside = ix[l] == ix[0] + l && iy[l] == iy[0];
            if (inside) {
                warpLanesInside<kAlpha>(q, wx, wy, ix[0], iy[0], outRow + x0);
            } else {
                for (int l = 0; l < lanes; ++l) warpPixelClamped<kAlpha>(q, wx, wy, l, ix[l], iy[l], outRow + x0 + l);
            }
        }
    }
}

// An uninitialised copy of n samples, filled in parallel.
std::unique_ptr<float[]> parallelCopy(const float* src, std::size_t n, int W, int H) {
    auto dst = std::make_unique_for_overwrite<float[]>(n);
    float* d = dst.get();
    parallelFor(0, H, [=](int y0, int y1) {
        const std::size_t begin = static_cast<std::size_t>(y0) * W;
        const std::size_t end = static_cast<std::size_t>(y1) * W;
        for (std::size_t i = begin; i < end; ++i) d[i] = src[i];
    });
    return dst;
}

}  // namespace

double weaveScale(double scale) { return scale > 0.0 && std::isfinite(scale) ? scale : 1.0; }

bool gateWeaveActive(double amount, int W, int H) { return amount > 0.0 && std::isfinite(amount) && W >= 2 && H >= 2; }

WeaveMotion gateWeaveMotion(int frame, double amount, double scaleX, double scaleY) {
    const double F = frame;
    const double s1 = std::sin(0.173 * F + 0.4);
    const double s2 = std::sin(0.047 * F + 2.1);
    const double s3 = std::sin(0.131 * F + 1.6);
    const double s4 = std::sin(0.061 * F + 0.3);
    const double s5 = std::sin(0.089 * F + 0.9);
    const double s6 = std::sin(0.031 * F + 2.7);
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
    const double s = std::sin(angle);
    return {std::cos(angle), s * scaleX / scaleY, s * scaleY / scaleX};
}

void lanczos3Weights(double p, double (&w)[6]) {
    double lanes[kTaps][1];
    lanczos3Lanes<1>({p}, lanes);
    for (int i = 0; i < kTaps; ++i) w[i] = lanes[i][0];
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
    const auto cR = parallelCopy(R.data(), n, W, H);
    const auto cG = parallelCopy(G.data(), n, W, H);
    const auto cB = parallelCopy(B.data(), n, W, H);
    std::unique_ptr<float[]> cA;
    if (alpha != nullptr && alpha->size() >= n) cA = parallelCopy(alpha->data(), n, W, H);
    warpLanczosRGB(cR.get(), cG.get(), cB.get(), R, G, B, W, H, m.dx, m.dy, m.angle, sx, sy, cA.get(), alpha);
}

}  // namespace sorvel

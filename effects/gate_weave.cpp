#include "effects/gate_weave.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "effects/frame_hash.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSincCutoff = 1e-7;
constexpr double kHalfSqrt3 = 0.8660254037844386;

// cos(pi m / 3) and sin(pi m / 3) for m = -3 ... 3, index m + 3.
constexpr double kCosThird[7] = {-1.0, -0.5, 0.5, 1.0, 0.5, -0.5, -1.0};
constexpr double kSinThird[7] = {0.0, -kHalfSqrt3, -kHalfSqrt3, 0.0, kHalfSqrt3, kHalfSqrt3, 0.0};

// Jitter salts of the three motion components.
constexpr std::uint32_t kJitterX = 0xe4096d02u;
constexpr std::uint32_t kJitterY = 0xe9bd9d4bu;
constexpr std::uint32_t kJitterAngle = 0xfb3ea269u;

// Sample index of a tap, clamped to [0, n - 1]; NaN positions read sample 0.
inline int clampTap(double t, int n) {
    if (!(t > 0.0)) return 0;
    if (t >= n - 1) return n - 1;
    return static_cast<int>(t);
}

// Weights and clamped indices of the six taps of one axis.
struct AxisTaps {
    double w[6];
    int idx[6];
};

inline void axisTaps(double p, int n, AxisTaps& t) {
    lanczos3Weights(p, t.w);
    const double base = std::floor(p) - 2.0;
    for (int i = 0; i < 6; ++i) t.idx[i] = clampTap(base + i, n);
}

inline float clampAlpha(double a) {
    if (!(a > 0.0)) return 0.0f;  // also NaN and -inf
    return a < 1.0 ? static_cast<float>(a) : 1.0f;
}

template <bool kAlpha>
void warpRows(const float* sR, const float* sG, const float* sB, const float* sA, float* dR, float* dG,
              float* dB, float* dA, int W, int H, double dx, double dy, const WeaveRotation& rot, int y0,
              int y1) {
    const double cx = (W - 1) / 2.0;
    const double cy = (H - 1) / 2.0;
    for (int y = y0; y < y1; ++y) {
        const double ty = y - cy - dy;
        const std::size_t outRow = static_cast<std::size_t>(y) * W;
        for (int x = 0; x < W; ++x) {
            const double tx = x - cx - dx;
            const double px = cx + rot.cos * tx + rot.sinX * ty;
            const double py = cy - rot.sinY * tx + rot.cos * ty;
            AxisTaps tx6, ty6;
            axisTaps(px, W, tx6);
            axisTaps(py, H, ty6);
            double r = 0.0, g = 0.0, b = 0.0, a = 0.0, ws = 0.0;
            for (int j = 0; j < 6; ++j) {
                const std::size_t row = static_cast<std::size_t>(ty6.idx[j]) * W;
                const float* rR = sR + row;
                const float* rG = sG + row;
                const float* rB = sB + row;
                const float* rA = kAlpha ? sA + row : nullptr;
                const double wy = ty6.w[j];
                for (int i = 0; i < 6; ++i) {
                    const double w = wy * tx6.w[i];
                    const int c = tx6.idx[i];
                    r += w * rR[c];
                    g += w * rG[c];
                    b += w * rB[c];
                    if constexpr (kAlpha) a += w * rA[c];
                    ws += w;
                }
            }
            const std::size_t o = outRow + x;
            if (ws != 0.0) {
                dR[o] = static_cast<float>(r / ws);
                dG[o] = static_cast<float>(g / ws);
                dB[o] = static_cast<float>(b / ws);
                if constexpr (kAlpha) dA[o] = clampAlpha(a / ws);
            } else {
                dR[o] = sR[o];
                dG[o] = sG[o];
                dB[o] = sB[o];
                if constexpr (kAlpha) dA[o] = clampAlpha(sA[o]);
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

bool gateWeaveActive(double amount, int W, int H) {
    return amount > 0.0 && std::isfinite(amount) && W >= 2 && H >= 2;
}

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
    // With k the tap nearest p and e = p - k in [-0.5, 0.5], tap i sits at
    // d = e + m, m = k - floor(p) + 2 - i, so sin(pi d) = (-1)^m sin(pi e) and
    // sin(pi d / 3) follows from sin and cos of pi e / 3. Working from the
    // nearest tap keeps the small sines accurate near every zero crossing.
    const double fl = std::floor(p);
    const bool up = p - fl >= 0.5;
    const double e = p - (up ? fl + 1.0 : fl);
    const double s3 = std::sin(kPi * e / 3.0);
    const double c3 = std::cos(kPi * e / 3.0);
    const double s = s3 * (3.0 - 4.0 * s3 * s3);  // sin(pi e), triple angle
    for (int i = 0; i < 6; ++i) {
        const double d = p - (fl - 2.0 + i);
        const double a = std::fabs(d);
        if (a < kSincCutoff) {
            w[i] = 1.0;
        } else if (a >= 3.0) {
            w[i] = 0.0;
        } else {
            const int m = (up ? 3 : 2) - i;
            const double sinPiD = (m & 1) ? -s : s;
            const double pd = kPi * d;
            if (a / 3.0 < kSincCutoff) {
                w[i] = sinPiD / pd;  // sinc(a / 3) counts as 1 there
            } else {
                const double sinPiD3 = s3 * kCosThird[m + 3] + c3 * kSinThird[m + 3];
                w[i] = 3.0 * sinPiD * sinPiD3 / (pd * pd);
            }
        }
    }
}

void warpLanczosRGB(const float* srcR, const float* srcG, const float* srcB, std::vector<float>& R,
                    std::vector<float>& G, std::vector<float>& B, int W, int H, double dx, double dy,
                    double angle, double scaleX, double scaleY, const float* alphaSrc,
                    std::vector<float>* alphaDst) {
    if (W < 1 || H < 1) return;
    const WeaveRotation rot = weaveRotation(angle, scaleX, scaleY);
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    const bool withAlpha = alphaSrc != nullptr && alphaDst != nullptr && alphaDst->size() >= n;
    float* dR = R.data();
    float* dG = G.data();
    float* dB = B.data();
    if (withAlpha) {
        float* dA = alphaDst->data();
        parallelFor(0, H, [&, dR, dG, dB, dA](int y0, int y1) {
            warpRows<true>(srcR, srcG, srcB, alphaSrc, dR, dG, dB, dA, W, H, dx, dy, rot, y0, y1);
        });
    } else {
        parallelFor(0, H, [&, dR, dG, dB](int y0, int y1) {
            warpRows<false>(srcR, srcG, srcB, nullptr, dR, dG, dB, nullptr, W, H, dx, dy, rot, y0, y1);
        });
    }
}

void applyGateWeave(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                    double amount, double time, double scaleX, double scaleY, std::vector<float>* alpha) {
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

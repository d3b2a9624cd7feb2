/*
 * Multiplies three colour planes by gains that vary from frame to frame. Each gain blends
 * interpolated hash noise on a slow and a fast time scale and depends only on frame, amount and
 * channel, so frames can be rendered in any order. The gains are formed once, before the rows are
 * split among parallel tasks, so all rows share them.
 */
#include "effects/flicker.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "effects/frame_hash.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

constexpr std::uint32_t kKnotKey = 0x9e3779b1u;
constexpr std::uint32_t kCommonSlowSalt = 0xf11c0001u;
constexpr std::uint32_t kCommonFastSalt = 0xf11c0002u;
constexpr std::uint32_t kChannelStep = 0x9e3779b9u;
constexpr std::uint32_t kChannelSalt = 0xf11c0100u;
constexpr std::uint32_t kChannelFastSalt = 0x5a5a5a5au;

double lerp(double a, double b, double s) { return a + (b - a) * s; }

// Knot index and smoothstep weight of a frame on one time scale.
struct Knot {
    std::uint32_t index;  // floor(frame / period), modulo 2^32
    double s;
};

// Frame 60 at period 48 gives t = 1.25, so index 1, u = 0.25 and s = 0.0625 * 2.5 = 0.15625. Floor
// keeps u from going negative for negative frames.
Knot knot(int frame, double period) {
    const double t = frame / period;
    const double i0 = std::floor(t);
    const double u = t - i0;
    // |t| < 2^31, so the knot index fits an int.
    return {static_cast<std::uint32_t>(static_cast<int>(i0)), u * u * (3.0 - 2.0 * u)};
}

// Value noise between knots i0 and i0 + 1 for one salt.
double knotNoise(const Knot& k, std::uint32_t salt) {
    // Unsigned wrap makes knot 0 follow knot -1, so the noise has no jump at frame 0.
    return lerp(hashSigned(k.index * kKnotKey ^ salt), hashSigned((k.index + 1u) * kKnotKey ^ salt), k.s);
}

}  // namespace

double flickerGain(int frame, double amount, int channel) {
    const Knot slow = knot(frame, kFlickerSlowPeriod);
    const Knot fast = knot(frame, kFlickerFastPeriod);
    const double a1 = knotNoise(slow, kCommonSlowSalt);
    const double a2 = knotNoise(fast, kCommonFastSalt);
    const std::uint32_t salt = static_cast<std::uint32_t>(channel) * kChannelStep + kChannelSalt;
    const double c1 = knotNoise(slow, salt);
    // The xor gives the fast scale other hashes where both knot indices coincide, as at frame 0.
    const double c2 = knotNoise(fast, salt ^ kChannelFastSalt);
    // The weights add up to 1 and each noise lies in [-1, 1], so g stays in that range too.
    const double g = 0.85 * (0.7 * a1 + 0.3 * a2) + 0.15 * (0.7 * c1 + 0.3 * c2);
    return 1.0 + amount * kFlickerDepth * g;
}

FlickerGains flickerGains(double amount, double time) {
    const int frame = frameNumber(time);
    return {flickerGain(frame, amount, 0), flickerGain(frame, amount, 1), flickerGain(frame, amount, 2)};
}

void applyFlickerGains(float* R, float* G, float* B, std::size_t n, const FlickerGains& gains) {
    for (std::size_t i = 0; i < n; ++i) {
        R[i] = static_cast<float>(R[i] * gains.r);
        G[i] = static_cast<float>(G[i] * gains.g);
        B[i] = static_cast<float>(B[i] * gains.b);
    }
}

void applyFlicker(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                  double time) {
    // Written as a negation so that a NaN amount also returns here.
    if (!(amount > 0.0) || W < 1 || H < 1) return;
    const FlickerGains gains = flickerGains(amount, time);
    float* r = R.data();
    float* g = G.data();
    float* b = B.data();
    // Rows, not samples, so W * H may exceed an int.
    parallelFor(0, H, [=](int y0, int y1) {
        const std::size_t begin = static_cast<std::size_t>(y0) * W;
        applyFlickerGains(r + begin, g + begin, b + begin, static_cast<std::size_t>(y1 - y0) * W, gains);
    });
}

}  // namespace sorvel

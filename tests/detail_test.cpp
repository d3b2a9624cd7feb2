/*
 * Checks the detail stage, which softens each plane in linear light and then sharpens its LogC4
 * codes against a broad blur. One half compares applyDetail and detailChannel with a plain
 * reference that does one step per loop, over random planes, odd shapes and non-finite pixels. The
 * other half builds inputs whose result can be worked out by hand: flat fields, a single bright
 * pixel, a small bump and step edges. The rest pins the limits of amount, plane size and blur
 * radius, where the planes must come back untouched.
 */
#include "effects/detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour/colorspace.h"
#include "effects/blur.h"
#include "effects/stock_profiles.h"
#include "plane_compare.h"

namespace sorvel {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

using halvorn_test::expectSame;
using halvorn_test::Planes;

// Scene-linear values over 14 stops around grey, with a few below the LogC4
// log segment (code < 0) and some exactly 0.
Planes randomPlanes(int W, int H, std::uint32_t seed) {
    // One generator feeds R, G and B in turn, so the planes differ from each other but repeat for
    // the same size and seed.
    std::mt19937 rng(seed);
    // In stops from 0.18: -8 gives about 0.0007 and 6 gives 11.52.
    std::uniform_real_distribution<double> stops(-8.0, 6.0);
    std::uniform_int_distribution<int> kind(0, 19);
    Planes p;
    for (std::vector<float>* c : {&p.R, &p.G, &p.B}) {
        c->resize(static_cast<std::size_t>(W) * H);
        for (float& v : *c) {
            const int k = kind(rng);
            // Of the 20 equally likely kinds, one gives -0.05 and one gives exactly 0, so about a
            // tenth of the pixels leave the normal range.
            v = k == 0 ? -0.05f : k == 1 ? 0.0f : static_cast<float>(0.18 * std::exp2(stops(rng)));
        }
    }
    return p;
}

// The result is rounded to float, so codeOf(linearOfCode(0.4)) is only close to 0.4. The tests on
// codes therefore allow a small tolerance.
float linearOfCode(double code) { return static_cast<float>(transferDecode(code, IOSpace::LogC4AWG4)); }
double codeOf(float linear) { return logc4::encode(linear); }

// One channel written out step by step, with the colour module's own LogC4
// encode and decode.
void referenceChannel(std::vector<float>& C, int W, int H, double blurSigma, double broadSigma, double adjacency,
                      double blurMix, double amount, double scaleX, double scaleY) {
    // Has to come before the blurs: a caller may pass an amount of 0 together with scales no
    // kernel could be built for.
    if (amount <= 0.0) return;
    const double a = std::min(amount, 1.0);
    std::vector<float> soft = C;
    blurSeparable(soft.data(), W, H, blurSigma * scaleX, blurSigma * scaleY);
    for (std::size_t i = 0; i < C.size(); ++i) {
        const double c = C[i];
        // Computed in double and rounded to float once per pixel. With amount 0.6 and blurMix 0.5
        // the weight is 0.3, so a pixel moves 30% of the way to its blurred value.
        C[i] = static_cast<float>(c + (static_cast<double>(soft[i]) - c) * (a * blurMix));
    }
    // soft is reused from here on for the codes of the softened plane. The broad blur therefore
    // averages codes, not light, and each code is a float before it is blurred.
    for (std::size_t i = 0; i < C.size(); ++i) soft[i] = static_cast<float>(logc4::encode(C[i]));
    std::vector<float> broad = soft;
    blurSeparable(broad.data(), W, H, broadSigma * scaleX, broadSigma * scaleY);
    for (std::size_t i = 0; i < C.size(); ++i) {
        const double L = soft[i];
        double hp = L - static_cast<double>(broad[i]);
        // The limit grows with the size of the code: 0.085 at 0.3 and 0.115 at 0.6. abs keeps it
        // positive for codes below 0. A NaN fails both comparisons below and passes through
        // unclamped.
        const double limit = 0.055 + 0.1 * std::abs(L);
        if (hp > limit) hp = limit;
        if (hp < -limit) hp = -limit;
        double y = L + hp * (a * adjacency);
        // Sharpening may not lift a code past 1, yet a pixel already above 1 keeps its own code:
        // 0.95 is capped at 1, 1.2 at 1.2.
        const float cap = std::max(soft[i], 1.0f);
        if (y > cap) y = cap;
        C[i] = static_cast<float>(transferDecode(y, IOSpace::LogC4AWG4));
    }
}

void referenceDetail(Planes& p, int W, int H, double amount, NegativeStock stock, double scaleX, double scaleY) {
    if (amount <= 0.0) return;
    // Both sides take their numbers from detailProfile, so a wrong entry in that table would not
    // show in the comparisons. DefaultProfileBoundsTheOvershootPerChannel states the 500T
    // strengths as literals.
    const DetailProfile d = detailProfile(stock);
    referenceChannel(p.R, W, H, d.r.blurSigma, d.r.broadSigma, d.r.adjacency, d.blurMix, amount, scaleX, scaleY);
    referenceChannel(p.G, W, H, d.g.blurSigma, d.g.broadSigma, d.g.adjacency, d.blurMix, amount, scaleX, scaleY);
    referenceChannel(p.B, W, H, d.b.blurSigma, d.b.broadSigma, d.b.adjacency, d.blurMix, amount, scaleX, scaleY);
}

struct Shape {
    int W, H;
};

// The last one is split into bands on the pool.
const Shape kShapes[] = {{1, 1}, {1, 40}, {40, 1}, {7, 5}, {61, 47}, {128, 9}, {320, 150}};

struct Setting {
    NegativeStock stock;
    double amount, scaleX, scaleY;
};

// Three of the four settings scale the axes differently, so swapping x and y changes the result.
const Setting kSettings[] = {
    {NegativeStock::Vision3_500T, 1.0, 1.0, 1.0},
    {NegativeStock::TriX400, 0.4, 0.5, 0.25},
    {NegativeStock::Vision3_50D, 0.7, 1.5, 1.0},  // its own table, not a scaled default
    {NegativeStock::Off, 1.0, 0.25, 0.5},
};

// ---- the fused passes against the step-by-step reference ----

TEST(Detail, MatchesTheStepByStepReference) {
    for (const Shape& s : kShapes) {
        for (const Setting& set : kSettings) {
            SCOPED_TRACE(testing::Message() << s.W << "x" << s.H << " stock " << static_cast<int>(set.stock)
                                            << " amount " << set.amount << " scale " << set.scaleX << ", "
                                            << set.scaleY);
            // The seed depends on the shape alone: each shape gets its own picture, and the four
            // settings of one shape share it.
            Planes want = randomPlanes(s.W, s.H, 13u * s.W + s.H);
            Planes got = want;
            referenceDetail(want, s.W, s.H, set.amount, set.stock, set.scaleX, set.scaleY);
            applyDetail(got.R, got.G, got.B, s.W, s.H, set.amount, set.stock, set.scaleX, set.scaleY);
            expectSame(got, want, s.W);
        }
    }
}

TEST(DetailChannel, MatchesTheStepByStepReference) {
    struct Case {
        double blurSigma, broadSigma, adjacency, blurMix, amount, scaleX, scaleY;
    };
    // The numbers are passed directly, without a stock profile, which allows combinations such as
    // a sigma of 0.
    const Case cases[] = {
        {0.93, 7.3, 0.257, 1.0, 1.0, 1.0, 1.0},
        {2.0, 3.0, 0.8, 0.5, 0.6, 1.0, 2.0},
        {0.0, 4.0, 1.0, 1.0, 1.0, 1.0, 1.0},   // no softening
        {1.5, 0.0, 0.5, 0.25, 1.0, 1.0, 1.0},  // no broad blur: no sharpening
    };
    for (const Shape& s : kShapes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << s.W << "x" << s.H << " sigmas " << c.blurSigma << ", " << c.broadSigma);
            std::vector<float> want = randomPlanes(s.W, s.H, 3u * s.W + s.H).G;
            std::vector<float> got = want;
            referenceChannel(want, s.W, s.H, c.blurSigma, c.broadSigma, c.adjacency, c.blurMix, c.amount, c.scaleX,
                             c.scaleY);
            detailChannel(got, s.W, s.H, c.blurSigma, c.broadSigma, c.adjacency, c.blurMix, c.amount, c.scaleX,
                          c.scaleY);
            expectSame(got, want, s.W, "C");
        }
    }
}

// A non-finite value stays non-finite through the blend; its code takes the
// linear branch of the decode.
TEST(Detail, NonFinitePixelsGiveTheReferenceResult) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.W << "x" << s.H);
        Planes input = randomPlanes(s.W, s.H, 29u * s.W + s.H);
        const std::size_t n = input.R.size();
        // The order of these writes matters for the 1x1 shape, where n / 3 is 0: the infinity
        // written to G[0] two lines down must win, as the check on got.G[0] expects it.
        input.G[n / 3] = std::numeric_limits<float>::max();
        input.R[n / 2] = kNaNf;
        input.G[0] = kInff;
        input.B[n - 1] = -kInff;
        Planes want = input, got = input;
        referenceDetail(want, s.W, s.H, 1.0, NegativeStock::Vision3_500T, 1.0, 1.0);
        applyDetail(got.R, got.G, got.B, s.W, s.H, 1.0, NegativeStock::Vision3_500T, 1.0, 1.0);
        expectSame(got, want, s.W);
        EXPECT_FALSE(std::isfinite(got.R[n / 2]));
        EXPECT_FALSE(std::isfinite(got.G[0]));
        EXPECT_FALSE(std::isfinite(got.B[n - 1]));
    }
}

// ---- amount ----

TEST(Detail, NonPositiveAmountLeavesThePlanesBitIdentical) {
    const double huge = 1e12;  // nothing may even be set up
    // -0.0 compares equal to 0, so it has to return early as well.
    for (double amount : {0.0, -0.0, -1.0, -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(amount);
        Planes input = randomPlanes(9, 7, 5);
        // A NaN in the input shows whether the planes are handed back as they were.
        input.R[3] = kNaNf;
        Planes p = input;
        // With a positive amount these scales throw a length_error, as the last test shows.
        // Getting through here means that amount is checked before a kernel radius is.
        applyDetail(p.R, p.G, p.B, 9, 7, amount, NegativeStock::Vision3_500T, huge, huge);
        detailChannel(p.G, 9, 7, 0.93, 7.3, 0.257, 1.0, amount, huge, huge);
        expectSame(p, input, 9);
    }
}

TEST(Detail, AmountAboveOneActsAsOne) {
    Planes one = randomPlanes(40, 30, 9);
    const Planes input = one;
    applyDetail(one.R, one.G, one.B, 40, 30, 1.0, NegativeStock::Portra400, 1.0, 1.0);
    // The first value is only just above 1 and the last is infinite; clamping to 1 has to give the
    // same planes for both.
    for (double amount : {1.0000001, 2.0, 1e9, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(amount);
        Planes p = input;
        applyDetail(p.R, p.G, p.B, 40, 30, amount, NegativeStock::Portra400, 1.0, 1.0);
        expectSame(p, one, 40);
    }
}

TEST(Detail, EmptyPlanesAreLeftAlone) {
    // A negative width matters on its own: converted to an unsigned size it would become a huge
    // count instead of an empty plane.
    for (auto [W, H] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
        Planes p;
        applyDetail(p.R, p.G, p.B, W, H, 1.0, NegativeStock::Vision3_500T, 1.0, 1.0);
        detailChannel(p.R, W, H, 0.93, 7.3, 0.257, 1.0, 1.0, 1.0, 1.0);
        EXPECT_TRUE(p.R.empty() && p.G.empty() && p.B.empty());
    }
}

// ---- uniform planes ----

TEST(Detail, UniformPlaneIsUnchangedUpToFloatRounding) {
    // Below the log segment, at black, grey, white, and with codes above 1.
    for (float value : {-0.03f, 0.0f, 0.01f, 0.18f, 1.0f, 20.0f, 400.0f}) {
        SCOPED_TRACE(value);
        Planes p{std::vector<float>(30 * 20, value), std::vector<float>(30 * 20, value),
                 std::vector<float>(30 * 20, value)};
        applyDetail(p.R, p.G, p.B, 30, 20, 1.0, NegativeStock::Vision3_500T, 1.0, 1.0);
        // On a flat plane both blurs return the value itself and the high-pass is about 0, so only
        // rounding from the blurs and the LogC4 round trip is left. The small constant gives black
        // some room, where the relative part is 0.
        for (const std::vector<float>* ch : {&p.R, &p.G, &p.B})
            for (float v : *ch) ASSERT_NEAR(v, value, 1e-5 * std::abs(value) + 1e-8);
    }
}

// ---- sigmas and the LogC4 domain ----

// Second moment of (C - background) along x and y within (rx, ry) of the
// centre.
std::pair<double, double> moments(const std::vector<float>& C, int W, int cx, int cy, int rx, int ry, double bg) {
    // Dividing by the sum m makes the result independent of the pulse's height. The window keeps
    // rounding noise far out from being multiplied by large squared distances; it has to lie
    // inside the plane, as the index is not checked.
    double m = 0, mx = 0, my = 0;
    for (int y = cy - ry; y <= cy + ry; ++y)
        for (int x = cx - rx; x <= cx + rx; ++x) {
            const double v = C[y * W + x] - bg;
            m += v;
            mx += v * (x - cx) * (x - cx);
            my += v * (y - cy) * (y - cy);
        }
    return {mx / m, my / m};
}

// Variance of the Gaussian kernel as built, truncation included.
double kernelVariance(double sigma) {
    const std::vector<float> k = gaussKernel(sigma);
    const int r = static_cast<int>(k.size() / 2);
    double v = 0;
    // The kernel has 2r + 1 weights with the middle one at index r. There is no division by their
    // sum, so they are taken to add up to 1.
    for (int i = -r; i <= r; ++i) v += static_cast<double>(k[i + r]) * i * i;
    return v;
}

int kernelRadius(double sigma) { return static_cast<int>(gaussKernel(sigma).size() / 2); }

TEST(DetailChannel, SofteningSigmaIsScaledPerAxis) {
    struct Case {
        double scaleX, scaleY;
    };
    const double blurSigma = 2.0;
    for (const Case& c : {Case{1.0, 1.0}, Case{1.5, 0.5}, Case{0.5, 2.0}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scaleX << ", " << c.scaleY);
        const int W = 41, H = 41, cx = 20, cy = 20;
        std::vector<float> C(W * H, 0.0f);
        // A single bright pixel on black turns into a picture of the kernel. With blurMix and
        // amount at 1 nothing of the original pixel is mixed back in, so its variance along each
        // axis is that of the kernel.
        C[cy * W + cx] = 100.0f;
        // No sharpening: the channel only makes the LogC4 round trip.
        detailChannel(C, W, H, blurSigma, 3.0, 0.0, 1.0, 1.0, c.scaleX, c.scaleY);
        // For the scale 1.5, 0.5 the sigmas are 3 across and 1 down; swapped axes would exchange
        // the two variances.
        const double sx = blurSigma * c.scaleX, sy = blurSigma * c.scaleY;
        const auto [vx, vy] = moments(C, W, cx, cy, kernelRadius(sx), kernelRadius(sy), 0.0);
        EXPECT_NEAR(vx, kernelVariance(sx), 1e-4 * kernelVariance(sx));
        EXPECT_NEAR(vy, kernelVariance(sy), 1e-4 * kernelVariance(sy));
    }
}

// A small bump of codes on a flat field, no softening: below the limit the
// sharpening adds strength * (L - broad) to every code, with broad the
// separable Gaussian of the codes at broadSigma times each axis' scale.
TEST(DetailChannel, SharpensLogC4CodesAgainstTheScaledBroadBlur) {
    struct Case {
        double scaleX, scaleY;
    };
    const double broadSigma = 2.0, strength = 0.5;
    for (const Case& c : {Case{1.0, 1.0}, Case{1.5, 0.5}, Case{0.5, 2.0}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scaleX << ", " << c.scaleY);
        const int W = 41, H = 41, cx = 20, cy = 20;
        // The bump is 0.05 high and the limit at 0.4 is 0.095, so the high-pass is not clamped
        // anywhere and the formula below holds for every pixel.
        std::vector<float> C(W * H, linearOfCode(0.4));
        C[cy * W + cx] = linearOfCode(0.45);
        // Rounded to float because the codes are floats when they are sharpened.
        const double L0 = static_cast<float>(codeOf(C[0]));
        const double L1 = static_cast<float>(codeOf(C[cy * W + cx]));
        detailChannel(C, W, H, 0.0, broadSigma, strength, 1.0, 1.0, c.scaleX, c.scaleY);
        const std::vector<float> kx = gaussKernel(broadSigma * c.scaleX), ky = gaussKernel(broadSigma * c.scaleY);
        const int rx = static_cast<int>(kx.size() / 2), ry = static_cast<int>(ky.size() / 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int dx = x - cx, dy = y - cy;
                // The weight of the bump at this pixel is the product of the two axis weights, and
                // 0 outside the truncated kernel.
                const double w = std::abs(dx) <= rx && std::abs(dy) <= ry
                                     ? static_cast<double>(kx[dx + rx]) * ky[dy + ry]
                                     : 0.0;
                const double L = dx == 0 && dy == 0 ? L1 : L0;
                // The weights add up to 1, so the flat field contributes L0 and the bump only its
                // excess. At the centre with sigma 2 on both axes w is about 0.04: broad is 0.402,
                // and the code rises from 0.45 to about 0.474.
                const double broad = L0 + (L1 - L0) * w;
                ASSERT_NEAR(codeOf(C[y * W + x]), L + strength * (L - broad), 2e-6) << x << ", " << y;
            }
    }
}

// Step edges in code values, no softening, so the edge pixels see a
// high-pass beyond the limit: they end exactly at L +- limit * strength,
// capped at max(L, 1); below code 0 the decode takes the linear segment.
TEST(DetailChannel, StepEdgeOvershootIsLimitedAndCapped) {
    struct Case {
        const char* name;
        double dark, bright, strength;
        double darkEdge, brightEdge;  // expected codes next to the edge
    };
    // Each expected code is the plateau plus or minus strength times its limit. The last dark
    // pixel at 0.3 has the limit 0.055 + 0.03 = 0.085 and the first bright one at 0.6 has 0.115.
    // At 0.95 the limit of 0.15 would lead to 1.1, so the cap decides.
    const Case cases[] = {
        {"0.3 | 0.6", 0.3, 0.6, 0.257, 0.3 - 0.085 * 0.257, 0.6 + 0.115 * 0.257},
        {"0.3 | 0.95, capped at 1", 0.3, 0.95, 1.0, 0.3 - 0.085, 1.0},
        {"0.3 | 1.2, capped at itself", 0.3, 1.2, 1.0, 0.3 - 0.085, 1.2},
        {"0 | 0.6, linear segment", 0.0, 0.6, 1.0, -0.055, 0.6 + 0.115},
    };
    const int W = 40, H = 3, edge = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> C(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) C[y * W + x] = linearOfCode(x < edge ? c.dark : c.bright);
        detailChannel(C, W, H, 0.0, 3.0, c.strength, 1.0, 1.0, 1.0, 1.0);
        for (int y = 0; y < H; ++y) {
            EXPECT_NEAR(codeOf(C[y * W + edge - 1]), c.darkEdge, 2e-6);
            EXPECT_NEAR(codeOf(C[y * W + edge]), c.brightEdge, 2e-6);
            // The two pixels at the edge are the extremes of the row; no other pixel may overshoot
            // further.
            for (int x = 0; x < W; ++x) {
                const double code = codeOf(C[y * W + x]);
                EXPECT_GE(code, c.darkEdge - 2e-6) << x;
                EXPECT_LE(code, c.brightEdge + 2e-6) << x;
            }
            // Far from the edge nothing changes.
            EXPECT_NEAR(codeOf(C[y * W]), c.dark, 1e-6);
            EXPECT_NEAR(codeOf(C[y * W + W - 1]), c.bright, 1e-6);
        }
        // Only the case with dark code 0 gets here. It checks the light value itself against the
        // straight line of the decode, without going through the encode.
        if (c.darkEdge < 0.0) {
            EXPECT_NEAR(C[edge - 1], c.darkEdge * logc4::s() + logc4::t(), 1e-7);
        }
    }
}

// The full stage with the default profile: after softening, every channel's
// codes stay within its own strength times the limit of the step.
TEST(Detail, DefaultProfileBoundsTheOvershootPerChannel) {
    const int W = 60, H = 4, edge = 30;
    Planes p;
    for (std::vector<float>* c : {&p.R, &p.G, &p.B}) {
        c->resize(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) (*c)[y * W + x] = linearOfCode(x < edge ? 0.3 : 0.6);
    }
    applyDetail(p.R, p.G, p.B, W, H, 1.0, NegativeStock::Vision3_500T, 1.0, 1.0);
    struct Channel {
        const std::vector<float>* plane;
        double strength;
    };
    // The strengths are literals, not read from detailProfile, so a change to the default profile
    // has to be repeated here.
    for (const Channel& ch : {Channel{&p.R, 0.257}, Channel{&p.G, 0.273}, Channel{&p.B, 0.223}}) {
        SCOPED_TRACE(ch.strength);
        // Start values beyond what the plane holds on the other side, so the first pixels replace
        // both.
        double lo = 1, hi = 0;
        for (float v : *ch.plane) {
            lo = std::min(lo, codeOf(v));
            hi = std::max(hi, codeOf(v));
        }
        // Softening leaves the codes between 0.3 and 0.6, and code minus strength times limit is
        // smallest at 0.3, so the plateau sets the bound. For red it is 0.3 - 0.085 * 0.257, about
        // 0.278.
        EXPECT_GE(lo, 0.3 - 0.085 * ch.strength - 1e-6);
        EXPECT_LE(hi, 0.6 + 0.115 * ch.strength + 1e-6);
        // The edge is sharpened, not only softened.
        EXPECT_LT(lo, 0.3 - 0.5 * 0.085 * ch.strength);
        // At least half of the allowed overshoot must be reached; for red that means a code above
        // about 0.615.
        EXPECT_GT(hi, 0.6 + 0.5 * 0.115 * ch.strength);
    }
}

// ---- blur limit ----

TEST(Detail, RadiusBeyondTheBlurLimitThrowsBeforeTouchingAPlane) {
    // Each axis goes out of range on its own, so checking only one of them would fail here.
    for (auto [scaleX, scaleY] : {std::pair{1e12, 1.0}, std::pair{1.0, 1e12}}) {
        // A single pixel has no neighbours to blur with, yet it must throw like the larger plane.
        for (auto [W, H] : {std::pair{20, 10}, std::pair{1, 1}}) {
            SCOPED_TRACE(testing::Message() << W << "x" << H << " scale " << scaleX << ", " << scaleY);
            const Planes input = randomPlanes(W, H, 1);
            Planes p = input;
            // Written out instead of EXPECT_THROW because the message is compared too.
            try {
                applyDetail(p.R, p.G, p.B, W, H, 1.0, NegativeStock::Vision3_500T, scaleX, scaleY);
                ADD_FAILURE() << "no exception";
            } catch (const std::length_error& e) {
                EXPECT_EQ(std::string(e.what()), "Gaussian radius out of range");
            }
            // All three planes must be as before, so the radii have to be checked before the first
            // channel is written.
            expectSame(p, input, W);
        }
    }
}

}  // namespace
}  // namespace sorvel

/*
 * Checks the weave's motion per frame, the Lanczos-3 weights and the warp that resamples colour
 * planes with optional alpha. The motion is held to precomputed values and bounds, the weights to
 * the direct sinc formula, and the warp to a plain 36-tap reference. The first applyGateWeave test
 * then compares with the warp itself, called with the known motion, so it covers frame rounding
 * and scale handling and leans on the earlier tests for the resampling. Planes come from seeded
 * generators, so a failing sample can be reproduced.
 */
#include "effects/gate_weave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "effects/frame_hash.h"
#include "effects/weave_sample.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// Equality of bits, so that a changed sign of zero counts as a difference and identical NaNs do
// not.
bool bitEqual(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

struct Planes {
    std::vector<float> R, G, B, A;
};

// Colour runs below 0 and above 1, and alpha runs past both ends of [0, 1], so a test on these
// planes notices both a clamp that is missing and one that should not be there.
Planes randomPlanes(int W, int H, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> colour(-0.5f, 4.0f);
    std::uniform_real_distribution<float> alpha(-0.5f, 1.5f);
    Planes p;
    for (int i = 0; i < W * H; ++i) {
        p.R.push_back(colour(rng));
        p.G.push_back(colour(rng));
        p.B.push_back(colour(rng));
        p.A.push_back(alpha(rng));
    }
    return p;
}

// The size check returns from this helper on failure, which keeps the loop inside both vectors.
// Reporting stops after five samples so that a broken plane does not flood the log.
void expectBitIdentical(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int reported = 0;
    for (std::size_t i = 0; i < got.size() && reported < 5; ++i)
        if (!bitEqual(got[i], want[i])) {
            ADD_FAILURE() << what << " sample " << i << ": " << got[i] << " vs " << want[i];
            ++reported;
        }
}

void expectBitIdentical(const Planes& got, const Planes& want) {
    expectBitIdentical(got.R, want.R, "R");
    expectBitIdentical(got.G, want.G, "G");
    expectBitIdentical(got.B, want.B, "B");
    expectBitIdentical(got.A, want.A, "A");
}

// ---- the reference: the warp written out term by term ----

double referenceLanczos3(double d) {
    // Callers pass z >= 0. Near zero sinc is 1 - (pi z)^2 / 6, so at z = 1e-7 the shortcut drops
    // about 1.6e-14. That is more than the 1e-15 the weight test allows, so moving this cutoff
    // alone can make that test fail.
    auto sinc = [](double z) { return z < 1e-7 ? 1.0 : std::sin(kPi * z) / (kPi * z); };
    const double a = std::fabs(d);
    // The kernel ends at distance 3. A NaN distance fails both comparisons and comes out as NaN,
    // so it is not mistaken for a tap out of reach.
    return a >= 3.0 ? 0.0 : sinc(a) * sinc(a / 3.0);
}

float referenceClampAlpha(double a) {
    // NaN has to be caught first: std::clamp compares with less-than, which is false for NaN, and
    // would hand it back unchanged.
    if (std::isnan(a)) return 0.0f;
    return static_cast<float>(std::clamp(a, 0.0, 1.0));
}

// Works backwards: for each output pixel it finds the source position that lands there, then sums
// the 6 x 6 samples around it. Positions are converted to int, so callers must keep the motion
// finite and within int range. Alpha stays a copy of the source unless withAlpha is set.
Planes referenceWarp(const Planes& src, int W, int H, double dx, double dy, double angle, double scaleX, double scaleY,
                     bool withAlpha) {
    Planes out = src;
    const double c = std::cos(angle), s = std::sin(angle);
    // The turn is a rotation at full size, while distances here are pixels of the render. A
    // vertical distance is divided by scaleY, turned, then multiplied by scaleX. With scales 0.5
    // and 1, sinX is half the sine and sinY twice it.
    const double sinX = s * scaleX / scaleY, sinY = s * scaleY / scaleX;
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The shift is subtracted because the mapping runs from output to source: with dx = 2
            // and no turn, output column 5 reads source column 3.
            const double tx = x - cx - dx, ty = y - cy - dy;
            const double px = cx + c * tx + sinX * ty;
            const double py = cy - sinY * tx + c * ty;
            // The window runs from two pixels before the floor to three after it. For px = 5.3 the
            // taps are 3 to 8, at distances 2.3 to -2.7, all inside the kernel's reach.
            const int ix = static_cast<int>(std::floor(px)) - 2, iy = static_cast<int>(std::floor(py)) - 2;
            double r = 0, g = 0, b = 0, a = 0, ws = 0;
            // Each result stays within the range of the samples of its window.
            std::vector<float> window[4];
            for (int j = 0; j < 6; ++j) {
                // The weight uses the tap's unclamped position and only the sample index is
                // clamped. Taps beyond the frame therefore keep their own weights and repeat the
                // edge sample.
                const double wy = referenceLanczos3(py - (iy + j));
                const int sy = std::clamp(iy + j, 0, H - 1);
                for (int i = 0; i < 6; ++i) {
                    const double w = wy * referenceLanczos3(px - (ix + i));
                    const int k = sy * W + std::clamp(ix + i, 0, W - 1);
                    r += w * src.R[k];
                    g += w * src.G[k];
                    b += w * src.B[k];
                    a += w * src.A[k];
                    ws += w;
                    window[0].push_back(src.R[k]);
                    window[1].push_back(src.G[k]);
                    window[2].push_back(src.B[k]);
                    window[3].push_back(src.A[k]);
                }
            }
            // The kernel's negative lobes can push a sum past its neighbours, which this limits.
            // NaN passes through. The parameter c is a plane index here and hides the cosine of
            // the same name.
            const auto inWindow = [&](double v, int c) {
                const auto [lo, hi] = std::minmax_element(window[c].begin(), window[c].end());
                return std::isnan(v) ? v : std::clamp(v, double(*lo), double(*hi));
            };
            const int o = y * W + x;
            // The weights do not sum to one by themselves: halfway between pixels one axis gives
            // about 0.994 and both together about 0.989, so an undivided flat area would darken by
            // about 1 %.
            if (ws != 0) {
                out.R[o] = static_cast<float>(inWindow(r / ws, 0));
                out.G[o] = static_cast<float>(inWindow(g / ws, 1));
                out.B[o] = static_cast<float>(inWindow(b / ws, 2));
                if (withAlpha) out.A[o] = referenceClampAlpha(inWindow(a / ws, 3));
            } else if (withAlpha) {
                out.A[o] = referenceClampAlpha(src.A[o]);
            }
        }
    return out;
}

// Runs the warp from src into a separate copy, which gives the outputs their size. Without alpha
// both alpha pointers are null and out.A stays the source's, as in referenceWarp, so whole Planes
// can be compared either way.
Planes warped(const Planes& src, int W, int H, double dx, double dy, double angle, double scaleX, double scaleY,
              bool withAlpha) {
    Planes out = src;
    warpLanczosRGB(src.R.data(), src.G.data(), src.B.data(), out.R, out.G, out.B, W, H, dx, dy, angle, scaleX, scaleY,
                   withAlpha ? src.A.data() : nullptr, withAlpha ? &out.A : nullptr);
    return out;
}

// ---- motion ----

TEST(GateWeaveMotion, KnownValues) {
    struct Case {
        int frame;
        double amount, sx, sy;
        WeaveMotion m;
    };
    // Computed independently in double.
    const Case cases[] = {
        {0, 1.0, 1.0, 1.0, {0.44279014975000336, 0.6845530425979833, 0.0003404458970728731}},
        {10, 1.0, 1.0, 1.0, {0.8873599692037186, 0.3967586362785525, 0.000435668446083514}},
        {-7, 0.5, 0.5, 0.5, {-0.03103440306495006, 0.07837225844998609, 5.281934341046612e-05}},
        {INT_MAX, 1.0, 1.0, 2.0, {0.8601886782428259, -1.191246259044895, -0.00014633482181288784}},
    };
    // The shift follows the render scale: the last case has a y scale of 2, so its dy of -1.19 is
    // twice the -0.596 of full size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const WeaveMotion m = gateWeaveMotion(c.frame, c.amount, c.sx, c.sy);
        EXPECT_DOUBLE_EQ(m.dx, c.m.dx);
        EXPECT_DOUBLE_EQ(m.dy, c.m.dy);
        EXPECT_DOUBLE_EQ(m.angle, c.m.angle);
    }
}

// The bounds hold at scale 1 only. The vertical one is 1.15 * 0.82 = 0.943, which larger scales
// may exceed.
TEST(GateWeaveMotion, StaysWithinItsBoundsAtAmountOne) {
    for (int f = -5000; f < 5000; ++f) {
        const WeaveMotion m = gateWeaveMotion(f, 1.0, 1.0, 1.0);
        ASSERT_LE(std::fabs(m.dx), 1.15) << f;
        ASSERT_LE(std::fabs(m.dy), 1.15 * 0.82) << f;
        ASSERT_LT(std::fabs(m.angle), 6e-4) << f;
    }
}

TEST(WeaveScale, OnlyPositiveFiniteScalesCount) {
    // An unusable scale becomes 1, meaning full size. The warp divides one scale by the other for
    // its turn, so a 0 or NaN let through would spoil every position.
    for (double bad : {0.0, -1.0, kNaN, kInf, -kInf}) EXPECT_EQ(weaveScale(bad), 1.0) << bad;
    EXPECT_EQ(weaveScale(0.25), 0.25);
}

// ---- Lanczos-3 weights ----

TEST(Lanczos3Weights, AgreeWithTheDirectFormula) {
    // Picked positions: whole pixels, both sides of the 1e-7 cutoff, just under a whole pixel,
    // around a half, negative ones, and ones far out. The largest is 2^40 + 0.75, which a double
    // still holds exactly.
    std::vector<double> positions = {
        0.0,         0.5,         0.25, 1e-9, -1e-9,     1e-7,        0.999999999,      1.0 - 1e-16,
        0.5 - 1e-12, 0.5 + 1e-12, -2.3, 3.7,  1e6 + 0.3, -1e6 - 0.75, 1099511627776.75, 5.0 + 2e-7};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> dist(-50.0, 50.0);
    for (int k = 0; k < 20000; ++k) positions.push_back(dist(rng));
    for (double p : positions) {
        double w[6];
        lanczos3Weights(p, w);
        // The first tap stays a double because 2^40 does not fit an int. For p = -2.3 the floor is
        // -3, so the taps run from -5 to 0.
        const double base = std::floor(p) - 2.0;
        for (int i = 0; i < 6; ++i) {
            const double want = referenceLanczos3(p - (base + i));
            ASSERT_NEAR(w[i], want, 1e-15) << "p " << p << " tap " << i;
            // The per-tap weight the kernels evaluate, here in double.
            ASSERT_NEAR(lanczos3(p - (base + i)), want, 1e-15) << "p " << p << " tap " << i;
        }
    }
}

// Needs exact zeros, which the direct formula does not give: sin(pi) in double is about 1.2e-16.
// With exact weights a shift by whole pixels can copy samples without changing a bit.
TEST(Lanczos3Weights, IntegerPositionsHaveOnlyTheCentreTap) {
    for (double p : {0.0, 7.0, -3.0, 1e6}) {
        double w[6];
        lanczos3Weights(p, w);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(w[i], i == 2 ? 1.0 : 0.0) << p << " tap " << i;
    }
}

// ---- warpLanczosRGB ----

TEST(WarpLanczosRGB, MatchesTheReference) {
    struct Case {
        std::string name;
        int W, H;
        double dx, dy, angle, scaleX, scaleY;
    };
    // The sizes and motions aim at different paths: an odd frame, unequal scales, windows wholly
    // outside the picture, a frame smaller than the window, and long rows.
    const Case cases[] = {
        {"sub-pixel shift and turn", 37, 23, 0.37, -0.61, 6e-4, 1.0, 1.0},
        {"large turn, anamorphic", 41, 29, -1.2, 0.9, 0.05, 0.5, 1.0},
        {"shift only", 19, 31, 0.5, 0.25, 0.0, 1.0, 1.0},
        {"beyond the edges", 16, 12, 9.3, -20.7, 0.3, 1.0, 0.75},
        {"two by two", 2, 2, 0.3, 0.7, 0.01, 1.0, 1.0},
        // Rows longer than the warp's segments of columns, ending in part of a
        // group of lanes.
        {"long rows", 531, 9, -0.83, 0.29, 5e-4, 1.0, 1.0},
        // Some columns' positions come within the sinc cutoffs, others not.
        {"near-integer positions", 301, 7, 3e-8, -2e-8, 5e-9, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes src = randomPlanes(c.W, c.H, 21);
        const Planes got = warped(src, c.W, c.H, c.dx, c.dy, c.angle, c.scaleX, c.scaleY, true);
        const Planes want = referenceWarp(src, c.W, c.H, c.dx, c.dy, c.angle, c.scaleX, c.scaleY, true);
        // The weights agree to 1e-15 (above); over 36 taps of magnitude <= 4.5
        // that moves a normalised sum by well under 1e-12, so only the float
        // rounding of an output can differ, by one ulp (2^-23 of its magnitude).
        // In practice every sample is identical.
        int identical = 0, total = 0;
        for (const auto& [g, w] : {std::pair{&got.R, &want.R}, {&got.G, &want.G}, {&got.B, &want.B}, {&got.A, &want.A}})
            for (std::size_t i = 0; i < g->size(); ++i) {
                // The allowance is absolute below magnitude 1 and relative above it: 1.2e-7 for a
                // sample of 0.01, 4.2e-7 for one of 3.5.
                ASSERT_NEAR((*g)[i], (*w)[i], std::max(1.0f, std::fabs((*w)[i])) * 1.2e-7f) << i;
                identical += bitEqual((*g)[i], (*w)[i]);
                ++total;
            }
        // Integer arithmetic rounds the limit down: of the 3404 samples of the 37 x 23 case, 3369
        // must match, while the 16 of the two by two case may have one that differs.
        EXPECT_GE(identical, total * 99 / 100);
    }
}

// Floats apart, counting -0 and +0 as one value.
std::int64_t ulpDistance(float a, float b) {
    // Turns the bit pattern into an integer that rises with the float. A negative float's pattern
    // grows away from zero, so it is mirrored: -0 maps to 0 and the smallest negative to -1.
    // Neighbouring floats then differ by 1 across zero too, and 64 bits keep the difference from
    // overflowing.
    auto ordered = [](float f) {
        const std::int32_t i = std::bit_cast<std::int32_t>(f);
        return i < 0 ? std::int64_t{INT32_MIN} - i : std::int64_t{i};
    };
    return std::llabs(ordered(a) - ordered(b));
}

// Measures in steps of the float itself, so small samples are held far tighter than by the
// absolute allowance above. Sizes are not compared: want must be at least as long as got, which
// holds when both start from the same source.
void expectWithinOneUlp(const Planes& got, const Planes& want) {
    for (const auto& [g, w] : {std::pair{&got.R, &want.R}, {&got.G, &want.G}, {&got.B, &want.B}, {&got.A, &want.A}})
        for (std::size_t i = 0; i < g->size(); ++i)
            ASSERT_LE(ulpDistance((*g)[i], (*w)[i]), 1) << "sample " << i << ": " << (*g)[i] << " vs " << (*w)[i];
}

// The warp sums each window column by column, with each axis's weights
// scaled to sum to one, and builds those weights without dividing by every
// distance; the reference sums the 36 products one by one and divides by their
// weight sum. Over random planes and motions every sample stays within one
// float ulp of the reference, on every path (inside lanes and clamped edges),
// with and without alpha.
TEST(WarpLanczosRGB, WithinOneUlpOfTheReferenceOverRandomPlanes) {
    std::mt19937 rng(97);
    std::uniform_real_distribution<double> shift(-1.15, 1.15), turn(-6e-4, 6e-4);
    for (int trial = 0; trial < 12; ++trial) {
        const int W = 40 + trial * 23, H = 9 + trial % 4;
        // Every third trial has no turn; the others reach up to five times 6e-4. Alpha is on in
        // the odd trials, and widths go from 40 to 293, so rows end at varied places within a
        // group of lanes.
        const double dx = shift(rng), dy = shift(rng), angle = trial % 3 == 0 ? 0.0 : turn(rng) * (trial % 5 + 1);
        const bool withAlpha = trial % 2 == 1;
        SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + ", motion " + std::to_string(dx) + ", " +
                     std::to_string(dy) + ", " + std::to_string(angle));
        const Planes src = randomPlanes(W, H, 100 + trial);
        expectWithinOneUlp(warped(src, W, H, dx, dy, angle, 1.0, 1.0, withAlpha),
                           referenceWarp(src, W, H, dx, dy, angle, 1.0, 1.0, withAlpha));
    }
}

// The motions where the weights are hardest to get right: positions just
// outside the sinc cutoffs beside ones within them (the weights of the two
// come from different formulas), a nearest tap on either side of p, halves,
// turns that move every row's taps across rows, and unequal render scales.
TEST(WarpLanczosRGB, WithinOneUlpOfTheReferenceAtHardMotions) {
    struct Case {
        std::string name;
        double dx, dy, angle, scaleX, scaleY;
    };
    // In the first case the nearest tap lies about 4.1e-7 away in x. A third of that, 1.37e-7, is
    // still above the reference's 1e-7 cutoff, so both sinc factors come from the sine.
    const Case cases[] = {
        {"positions next to the cutoffs", 4.1e-7, -3.9e-7, 2e-10, 1.0, 1.0},
        {"positions just past whole pixels", 1e-6, 2.5e-6, 1e-9, 1.0, 1.0},
        {"nearest tap above and below", 0.4999999, 0.5000001, 3e-8, 1.0, 1.0},
        {"half pixels", 0.5, -0.5, 0.0, 1.0, 1.0},
        {"strong turn", -0.3, 0.7, 0.02, 1.0, 1.0},
        {"anamorphic", 0.37, -0.81, 4e-4, 2.0, 1.0},
    };
    const int W = 203, H = 17;
    const Planes src = randomPlanes(W, H, 61);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withAlpha : {false, true})
            expectWithinOneUlp(warped(src, W, H, c.dx, c.dy, c.angle, c.scaleX, c.scaleY, withAlpha),
                               referenceWarp(src, W, H, c.dx, c.dy, c.angle, c.scaleX, c.scaleY, withAlpha));
    }
}

// The rows are split over the pool's workers in blocks; each row's result
// must not depend on that split (nor on what a task's scratch held from the
// rows before). Run inside a worker, the whole frame is one task.
TEST(WarpLanczosRGB, RowsDoNotDependOnHowTheyAreSplit) {
    const int W = 389, H = 150;
    const Planes src = randomPlanes(W, H, 33);
    for (bool withAlpha : {false, true}) {
        const Planes split = warped(src, W, H, 0.61, -0.27, 4e-4, 1.0, 1.0, withAlpha);
        Planes whole;
        // Only the call with b equal to 0 assigns whole, so no two tasks write it. The comparison
        // below relies on parallelFor having finished its tasks when it returns.
        parallelFor(0, 2, [&](int b, int) {
            if (b == 0) whole = warped(src, W, H, 0.61, -0.27, 4e-4, 1.0, 1.0, withAlpha);
        });
        expectBitIdentical(split, whole);
    }
}

// Compares by bits, since a whole-pixel shift leaves one tap of weight 1 per axis. For a shift of
// (2, -1), output (5, 3) is source (3, 4).
TEST(WarpLanczosRGB, IntegerShiftMovesSamplesExactly) {
    const int W = 13, H = 9;
    const Planes src = randomPlanes(W, H, 4);
    for (const auto& [dx, dy] : {std::pair{2.0, -1.0}, {-3.0, 4.0}, {0.0, 0.0}}) {
        SCOPED_TRACE(std::to_string(dx) + ", " + std::to_string(dy));
        const Planes got = warped(src, W, H, dx, dy, 0.0, 1.0, 1.0, true);
        Planes want = src;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int k =
                    std::clamp(y - static_cast<int>(dy), 0, H - 1) * W + std::clamp(x - static_cast<int>(dx), 0, W - 1);
                want.R[y * W + x] = src.R[k];
                want.G[y * W + x] = src.G[k];
                want.B[y * W + x] = src.B[k];
                // Alpha is clamped even when nothing moves, so the shift of (0, 0) is not a plain
                // copy of all four planes.
                want.A[y * W + x] = referenceClampAlpha(src.A[k]);
            }
        expectBitIdentical(got, want);
    }
}

// Dividing rounded sums could leave a value one ulp off. The window's smallest and largest samples
// are equal here, so limiting to that range restores the exact value. Alpha is 0.75 so that its
// own clamp changes nothing.
TEST(WarpLanczosRGB, ConstantPlanesStayExactlyConstant) {
    const int W = 24, H = 17;
    for (float v : {0.18f, 1e-3f, 123.456f, -0.5f}) {
        SCOPED_TRACE(v);
        Planes src{std::vector<float>(W * H, v), std::vector<float>(W * H, v), std::vector<float>(W * H, v),
                   std::vector<float>(W * H, 0.75f)};
        const Planes got = warped(src, W, H, 0.43, -0.77, 5e-3, 1.0, 1.0, true);
        expectBitIdentical(got, src);
    }
}

// Positions near 1e12 do not fit an int, so referenceWarp cannot serve here and the expected
// samples are read from the edge directly. A large positive dx reads far to the left, which
// repeats column 0.
TEST(WarpLanczosRGB, FarOutsideShiftsRepeatTheEdge) {
    const int W = 8, H = 6;
    const Planes src = randomPlanes(W, H, 8);
    for (double dx : {1e12, -1e12}) {
        const Planes got = warped(src, W, H, dx, 0.0, 0.0, 1.0, 1.0, false);
        const int edge = dx > 0 ? 0 : W - 1;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) EXPECT_TRUE(bitEqual(got.R[y * W + x], src.R[y * W + edge])) << dx;
    }
}

TEST(WarpLanczosRGB, NonFiniteMotionGivesNaNColourAndZeroAlphaWithoutReadingOutside) {
    const int W = 5, H = 4;
    const Planes src = randomPlanes(W, H, 2);
    struct Case {
        double dx, dy, angle;
    };
    // An infinite angle has a NaN sine and cosine, and an infinite position minus its floor is
    // NaN, so each case ends in NaN weights. Colour shows that as NaN, while alpha turns it into
    // 0.
    for (const Case c : {Case{kNaN, 0, 0}, Case{0, kInf, 0}, Case{0, 0, kInf}}) {
        const Planes got = warped(src, W, H, c.dx, c.dy, c.angle, 1.0, 1.0, true);
        for (int i = 0; i < W * H; ++i) {
            EXPECT_TRUE(std::isnan(got.R[i]));
            EXPECT_EQ(got.A[i], 0.0f);
        }
    }
}

TEST(WarpLanczosRGB, NaNPixelSpreadsOnlyOverItsFootprint) {
    const int W = 20, H = 20;
    Planes src = randomPlanes(W, H, 6);
    src.G[10 * W + 10] = kNaNf;
    src.B[10 * W + 10] = kInff;
    const Planes got = warped(src, W, H, 0.3, 0.4, 1e-3, 1.0, 1.0, false);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // With a shift of 0.3, output column x reads source columns x - 3 to x + 2, so the bad
            // pixel reaches columns 8 to 13, and the rows behave alike. The box is a symmetric
            // bound, and samples inside it are not checked. Red must stay finite everywhere, as
            // planes do not mix.
            const bool near = std::abs(x - 10) <= 3 && std::abs(y - 10) <= 3;
            if (!near) {
                EXPECT_TRUE(std::isfinite(got.G[y * W + x])) << x << ", " << y;
                EXPECT_TRUE(std::isfinite(got.B[y * W + x])) << x << ", " << y;
            }
            EXPECT_TRUE(std::isfinite(got.R[y * W + x]));
        }
}

// ---- applyGateWeave ----

Planes woven(Planes p, int W, int H, double amount, double time, double scaleX, double scaleY, bool withAlpha) {
    // The weave works in place, so the planes are taken by value and the caller's source stays
    // available for comparison.
    applyGateWeave(p.R, p.G, p.B, W, H, amount, time, scaleX, scaleY, withAlpha ? &p.A : nullptr);
    return p;
}

TEST(ApplyGateWeave, WarpsByTheMotionOfTheRoundedFrame) {
    const int W = 30, H = 20;
    const Planes src = randomPlanes(W, H, 12);
    struct Case {
        double time, amount, scaleX, scaleY;
        WeaveMotion m;
        double sx, sy;
    };
    const WeaveMotion frame0 = {0.44279014975000336, 0.6845530425979833, 0.0003404458970728731};
    // Times 0.2, -0.5 and NaN all mean frame 0; rounding half away from zero would make -0.5 frame
    // -1. The second case also passes unusable scales, which must act as 1.
    const Case cases[] = {
        {0.2, 1.0, 1.0, 1.0, frame0, 1.0, 1.0},
        {-0.5, 1.0, kNaN, 0.0, frame0, 1.0, 1.0},
        {kNaN, 1.0, 1.0, 1.0, frame0, 1.0, 1.0},
        {-7.2, 0.5, 0.5, 0.5, {-0.03103440306495006, 0.07837225844998609, 5.281934341046612e-05}, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        for (bool withAlpha : {false, true}) {
            const Planes got = woven(src, W, H, c.amount, c.time, c.scaleX, c.scaleY, withAlpha);
            const Planes want = warped(src, W, H, c.m.dx, c.m.dy, c.m.angle, c.sx, c.sy, withAlpha);
            expectBitIdentical(got, want);
        }
    }
    expectBitIdentical(woven(src, W, H, 1.0, 9.6, 1.0, 1.0, true), woven(src, W, H, 1.0, 10.4, 1.0, 1.0, true));
}

TEST(ApplyGateWeave, LeavesPlanesUntouchedWhenOffOrTooSmall) {
    struct Case {
        std::string name;
        int W, H;
        double amount;
    };
    // An infinite amount counts as off here instead of being limited to 1. A frame one pixel wide
    // or high is left alone, while two by two is already warped.
    const Case cases[] = {
        {"amount 0", 8, 6, 0.0},    {"negative amount", 8, 6, -1.0},
        {"NaN amount", 8, 6, kNaN}, {"infinite amount", 8, 6, kInf},
        {"1 x N", 1, 9, 1.0},       {"N x 1", 9, 1, 1.0},
        {"1 x 1", 1, 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes src = randomPlanes(c.W, c.H, 3);
        // The random alpha lies partly outside [0, 1], so identical bits also show that a skipped
        // weave does not clamp alpha.
        expectBitIdentical(woven(src, c.W, c.H, c.amount, 5.0, 1.0, 1.0, true), src);
    }
}

TEST(ApplyGateWeave, ExtremeScalesNeverReadOutsideThePlanes) {
    const int W = 9, H = 7;
    const Planes src = randomPlanes(W, H, 5);
    struct Case {
        double sx, sy;
    };
    // Unequal extremes make the turn's ratios overflow to infinity one way and vanish to 0 the
    // other. The colour may then be NaN, so only alpha is checked; a NaN alpha would fail both
    // comparisons.
    for (const Case c : {Case{1e300, 1e300}, Case{1e-300, 1e-300}, Case{1e300, 1e-300}, Case{5e-324, 1.0}}) {
        SCOPED_TRACE(std::to_string(c.sx) + ", " + std::to_string(c.sy));
        const Planes got = woven(src, W, H, 1.0, 2.0, c.sx, c.sy, true);
        for (float a : got.A) {
            EXPECT_GE(a, 0.0f);
            EXPECT_LE(a, 1.0f);
        }
    }
    // Equal huge scales move the picture far off: every pixel repeats a corner.
    const Planes far = woven(src, W, H, 1.0, 2.0, 1e300, 1e300, false);
    // Both axes land outside the frame, so row and column clamp together. Which corner it is
    // depends on the signs of frame 2's motion, so any of the four is accepted.
    const float corners[4] = {src.R[0], src.R[W - 1], src.R[(H - 1) * W], src.R[H * W - 1]};
    EXPECT_NE(std::find(std::begin(corners), std::end(corners), far.R[0]), std::end(corners));
    for (float v : far.R) EXPECT_TRUE(bitEqual(v, far.R[0]));
}

TEST(ApplyGateWeave, AlphaIsWrittenBackClamped) {
    struct Case {
        float alpha, want;
    };
    // +inf meets the negative taps as inf - inf = NaN, which clamps to 0.
    const Case cases[] = {{1.5f, 1.0f}, {-2.0f, 0.0f}, {kNaNf, 0.0f}, {-kInff, 0.0f}, {kInff, 0.0f}};
    const int W = 12, H = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        Planes src = randomPlanes(W, H, 1);
        // A flat alpha plane gives one expected value for every pixel, whatever the motion of
        // frame 3. At 1.5 the window's range is just 1.5, and the final clamp brings it to 1.
        std::fill(src.A.begin(), src.A.end(), c.alpha);
        for (float a : woven(src, W, H, 1.0, 3.0, 1.0, 1.0, true).A) EXPECT_EQ(a, c.want);
    }
}

TEST(ApplyGateWeave, ColourIgnoresAlphaAndAShortAlphaPlaneIsLeftAlone) {
    const int W = 12, H = 10;
    const Planes src = randomPlanes(W, H, 15);
    const Planes without = woven(src, W, H, 1.0, 4.0, 1.0, 1.0, false);
    const Planes with = woven(src, W, H, 1.0, 4.0, 1.0, 1.0, true);
    expectBitIdentical(with.R, without.R, "R");
    expectBitIdentical(with.B, without.B, "B");

    Planes shortAlpha = src;
    // One sample short of the frame is enough for alpha to be treated as absent: it is neither
    // warped nor clamped, while the colour planes are still woven.
    shortAlpha.A.resize(W * H - 1);
    const Planes got = woven(shortAlpha, W, H, 1.0, 4.0, 1.0, 1.0, true);
    expectBitIdentical(got.A, shortAlpha.A, "A");
    expectBitIdentical(got.G, without.G, "G");
}

// Planes longer than the frame keep their length and everything past W * H;
// the frame part gets what exact-size planes get.
TEST(ApplyGateWeave, LongerPlanesKeepTheirTail) {
    const int W = 12, H = 10;
    const Planes src = randomPlanes(W, H, 16);
    const Planes exact = woven(src, W, H, 1.0, 4.0, 1.0, 1.0, true);
    Planes longer = src;
    // The seven extra samples hold a known value, so a write past the frame or a resize to W * H
    // would show.
    for (std::vector<float>* c : {&longer.R, &longer.G, &longer.B, &longer.A}) c->resize(W * H + 7, 0.25f);
    const Planes got = woven(longer, W, H, 1.0, 4.0, 1.0, 1.0, true);
    const std::vector<float>* gotPlanes[] = {&got.R, &got.G, &got.B, &got.A};
    const std::vector<float>* wantPlanes[] = {&exact.R, &exact.G, &exact.B, &exact.A};
    for (int c = 0; c < 4; ++c) {
        // Must stop the test on a wrong size, because the copy below takes begin() + W * H and
        // would run past a shorter plane.
        ASSERT_EQ(gotPlanes[c]->size(), std::size_t(W * H + 7));
        expectBitIdentical(std::vector<float>(gotPlanes[c]->begin(), gotPlanes[c]->begin() + W * H), *wantPlanes[c],
                           "frame");
        for (std::size_t i = W * H; i < gotPlanes[c]->size(); ++i) EXPECT_EQ((*gotPlanes[c])[i], 0.25f);
    }
}

}  // namespace
}  // namespace sorvel

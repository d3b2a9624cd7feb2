/*
 * Checks the flicker gain of one frame and channel, and the pass that multiplies three colour
 * planes by those gains. The gain is pinned to precomputed values first, then swept over 6000
 * frames for range, step size and agreement between channels. The plane tests take flickerGain
 * itself as the expected factor, so they show how applyFlicker rounds the time, pairs gains with
 * planes and narrows the product. A wrong gain has to surface in the two gain tests.
 */
#include "effects/flicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "effects/frame_hash.h"

namespace sorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares representations instead of values, so -0 and +0 differ and a NaN equals a NaN with the
// same bits.
bool bitEqual(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST(FlickerGain, KnownValues) {
    struct Case {
        int frame;
        double amount;
        double gain[3];
    };
    // Computed independently in double.
    const Case cases[] = {
        {0, 1.0, {1.0358231828584183, 1.0320885055594746, 1.0368380319618005}},
        {10, 1.0, {1.0364259558302196, 1.0320918991735344, 1.0321656411271967}},
        {37, 1.0, {1.0060298608285685, 1.000478268737696, 1.001861706437801}},
        {-5, 1.0, {1.0382395109398326, 1.0358990579361336, 1.0432424966838396}},
        {INT_MAX, 1.0, {1.0251530002084162, 1.0285180319206075, 1.0279741212816398}},
        {INT_MIN, 1.0, {0.9615379090960344, 0.9650391180839217, 0.9647129385701614}},
    };
    for (const Case& c : cases)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_DOUBLE_EQ(flickerGain(c.frame, c.amount, ch), c.gain[ch])
                << "frame " << c.frame << " channel " << ch;
    // The amount scales the distance from 1: channel 1 of frame 0 is 1.03209 at full amount, and
    // half of that 0.03209 gives 1.01604.
    EXPECT_DOUBLE_EQ(flickerGain(0, 0.5, 1), 1.0160442527797373);
    EXPECT_DOUBLE_EQ(flickerGain(-5, 0.5, 1), 1.017949528968067);
}

TEST(FlickerGain, StaysInRangeDriftsSmoothlyAndIsMostlyCommon) {
    // Knot values differ by at most 2 and the smoothstep's slope is at most
    // 1.5 per knot interval, which bounds the change from one frame to the next.
    const double maxStep = 0.08 * 1.5 * 2.0 * (0.7 / 48.0 + 0.3 / 9.6);
    // Sums over deviations from a gain of 1, not from the sample mean. With a shared part of 0.85
    // and a separate part of 0.15 of equal variance, the correlation is 0.7225 / (0.7225 +
    // 0.0225), about 0.97.
    double sRR = 0, sGG = 0, sRG = 0;
    for (int f = -3000; f < 3000; ++f)
        for (int ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(std::to_string(f) + " channel " + std::to_string(ch));
            const double g = flickerGain(f, 1.0, ch);
            ASSERT_GE(g, 0.92);
            ASSERT_LE(g, 1.08);
            ASSERT_EQ(flickerGain(f, 0.0, ch), 1.0);
            ASSERT_LE(std::fabs(flickerGain(f + 1, 1.0, ch) - g), maxStep);
            // Once per frame is enough: channel 0 fetches green itself, and blue takes no part in
            // the correlation.
            if (ch == 0) {
                const double r = g - 1, gg = flickerGain(f, 1.0, 1) - 1;
                sRR += r * r;
                sGG += gg * gg;
                sRG += r * gg;
            }
        }
    // 85 % of the noise is shared: about 0.97 correlation between channels.
    EXPECT_GT(sRG / std::sqrt(sRR * sGG), 0.9);
}

struct Planes {
    std::vector<float> R, G, B;
};

// The planes have different offsets and slopes, and red starts below zero, so a swapped gain or a
// clamp at zero changes the result.
Planes ramp(int W, int H) {
    Planes p;
    for (int i = 0; i < W * H; ++i) {
        p.R.push_back(0.01f * i - 0.2f);
        p.G.push_back(0.5f + 0.003f * i);
        p.B.push_back(2.0f - 0.02f * i);
    }
    return p;
}

TEST(ApplyFlicker, MultipliesEachChannelByItsGainForTheRoundedFrame) {
    struct Case {
        double time;
        int frame;
        double amount;
    };
    const Case cases[] = {{9.6, 10, 1.0}, {10.4, 10, 1.0}, {kNaN, 0, 1.0}, {-kInf, 0, 0.3}, {123.0, 123, 0.25}};
    const int W = 7, H = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        Planes p = ramp(W, H);
        const Planes in = p;
        applyFlicker(p.R, p.G, p.B, W, H, c.amount, c.time);
        const double gain[3] = {flickerGain(c.frame, c.amount, 0), flickerGain(c.frame, c.amount, 1),
                                flickerGain(c.frame, c.amount, 2)};
        for (int i = 0; i < W * H; ++i) {
            // The gain is a double, so the product is formed in double and rounded once; narrowing
            // the gain to float first could change the last bit.
            EXPECT_TRUE(bitEqual(p.R[i], static_cast<float>(in.R[i] * gain[0])));
            EXPECT_TRUE(bitEqual(p.G[i], static_cast<float>(in.G[i] * gain[1])));
            EXPECT_TRUE(bitEqual(p.B[i], static_cast<float>(in.B[i] * gain[2])));
        }
    }
}

// A negative or NaN amount means off; it neither inverts the flicker nor spreads NaN into the
// planes.
TEST(ApplyFlicker, LeavesThePlanesUntouchedUnlessAmountIsPositive) {
    for (double amount : {0.0, -0.5, kNaN, -kInf}) {
        SCOPED_TRACE(amount);
        Planes p = ramp(6, 4);
        const Planes in = p;
        applyFlicker(p.R, p.G, p.B, 6, 4, amount, 17.0);
        for (std::size_t i = 0; i < in.R.size(); ++i)
            EXPECT_TRUE(bitEqual(p.R[i], in.R[i]) && bitEqual(p.G[i], in.G[i]) && bitEqual(p.B[i], in.B[i]));
    }
}

TEST(ApplyFlicker, DegenerateShapesAndNonFinitePixels) {
    struct Case {
        int W, H;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c : {Case{1, 1}, Case{1, 6}, Case{6, 1}}) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        Planes p = ramp(c.W, c.H);
        p.R[0] = nan;
        p.G[0] = inf;
        p.B[0] = -inf;
        applyFlicker(p.R, p.G, p.B, c.W, c.H, 1.0, 5.0);
        // Only NaN-ness is checked, not its bits. The infinities keep their signs because a gain
        // is positive.
        EXPECT_TRUE(std::isnan(p.R[0]));
        EXPECT_EQ(p.G[0], inf);
        EXPECT_EQ(p.B[0], -inf);
        // In a 1 x 1 frame the last pixel is the infinite one set above. Elsewhere the ramp is
        // rebuilt for the input value, as p was changed in place.
        if (c.W * c.H > 1) {
            EXPECT_TRUE(bitEqual(p.G.back(), static_cast<float>(ramp(c.W, c.H).G.back() * flickerGain(5, 1.0, 1))));
        }
    }
}

}  // namespace
}  // namespace sorvel

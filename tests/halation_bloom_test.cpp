/*
 * Checks the bloom and halation effects on float R, G and B planes. Two slow reference versions
 * compute each stage with separate working planes, and the real calls must give the same planes
 * over a table of sizes and sigmas, also with NaN and infinite samples. Other tests hold without
 * the references: sigma values, the knee clip bit by bit, no-op amounts, empty planes, uniform
 * planes, a lone bright pixel and the radius limit. The references call the library's own blur
 * functions, so an error inside a blur shows up only in the uniform and bright pixel tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "effects/bloom.h"
#include "effects/blur.h"
#include "effects/halation.h"
#include "effects/stock_profiles.h"
#include "plane_compare.h"

namespace sorvel {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

using halvorn_test::expectSame;
using halvorn_test::Planes;

// The range from -0.5 to 4 puts samples below zero, between zero and the bloom knee, and above it,
// so both sides of each clip are hit. One generator runs on through R, G and B, which makes the
// channels differ, and the same seed gives the same planes again.
Planes randomPlanes(int W, int H, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 4.0f);
    Planes p;
    for (std::vector<float>* c : {&p.R, &p.G, &p.B}) {
        c->resize(static_cast<std::size_t>(W) * H);
        for (float& v : *c) v = dist(rng);
    }
    return p;
}

Planes uniformPlanes(int W, int H, float value) {
    const std::size_t n = static_cast<std::size_t>(W) * H;
    return {std::vector<float>(n, value), std::vector<float>(n, value), std::vector<float>(n, value)};
}

// max(x, 0) where NaN (as on the GPU) and -0 give +0.
double positivePart(double x) { return x > 0.0 ? x : 0.0; }

// Both stages written out step by step: each working plane of its own, each
// copy and pass separately, one channel after another.
void referenceBloom(Planes& p, int W, int H, double bloom, double sigmaX, double sigmaY) {
    if (bloom <= 0.0) return;
    for (std::vector<float>* plane : {&p.R, &p.G, &p.B}) {
        std::vector<float>& C = *plane;
        std::vector<float> excess(C.size());
        // The subtraction is done in double and rounded to float once. A sample of 1.0 gives about
        // 0.490883, while 0.3 gives 0.
        for (std::size_t i = 0; i < C.size(); ++i)
            excess[i] = static_cast<float>(positivePart(static_cast<double>(C[i]) - 0.5091168824543142));
        // The blurs work in place, so each starts from its own copy. All three must be finished
        // before the last loop overwrites C.
        std::vector<float> narrow = excess;
        // A quarter of the sigma can fall on the other side of the pyramid limit: a base sigma of
        // 25 gives 6.25 here, below 8, while the wide blur stays above it.
        blurPyramid(narrow, W, H, 0.25 * sigmaX, 0.25 * sigmaY);
        std::vector<float> wide = excess;
        blurPyramid(wide, W, H, sigmaX, sigmaY);
        // This blur takes the raw plane, not the clipped excess, so negative, NaN and infinite
        // samples go into it as they are.
        std::vector<float> soft = C;
        blurPyramid(soft, W, H, sigmaX, sigmaY);
        for (std::size_t i = 0; i < C.size(); ++i) {
            // The weights sum to 1, so where the excess is constant the spill equals it.
            const double spill = 0.35 * static_cast<double>(narrow[i]) + 0.65 * static_cast<double>(wide[i]);
            const double c = C[i];
            // Pulls the pixel a tenth of the way to its blurred value at full bloom: c = 1 and
            // soft = 0.5 give 0.95. At bloom 0.35 the pull is 0.035.
            const double v = c + (static_cast<double>(soft[i]) - c) * (0.1 * bloom);
            // The sum stays in double and is rounded once. Splitting it into float steps could
            // change the last bit and break the comparison with the fused pass.
            C[i] = static_cast<float>(v + spill * (0.22 * bloom));
        }
    }
}

// Adds to each channel the light that reaches a pixel beyond what it sends out itself. Unlike the
// bloom, it scales the blur sigmas, the knee and the weights by profile, and each channel has its
// own tint.
void referenceHalation(Planes& p, int W, int H, double amount, double sigmaX, double sigmaY,
                       const HalationProfile& prof) {
    if (amount <= 0.0) return;
    const double gain = prof.strength * amount;
    const double tints[3] = {prof.tintR, prof.tintG, prof.tintB};
    // The second weight is the remainder to 1, so a constant source gives a spread equal to itself
    // and hence no halation.
    const double w1 = prof.narrowWeight, w2 = 1.0 - prof.narrowWeight;
    std::vector<float>* planes[3] = {&p.R, &p.G, &p.B};
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<float>& C = *planes[ch];
        std::vector<float> source(C.size());
        // The clipped source is kept in a plane of its own because it is needed twice more: as the
        // input of both blurs and as the value subtracted from their sum.
        for (std::size_t i = 0; i < C.size(); ++i)
            source[i] = static_cast<float>(positivePart(static_cast<double>(C[i]) - prof.knee));
        std::vector<float> narrow = source;
        // The separable blur is used here at every sigma, also where the bloom would go over to
        // the pyramid.
        blurSeparable(narrow.data(), W, H, prof.narrowSigma * sigmaX, prof.narrowSigma * sigmaY);
        std::vector<float> wide = source;
        blurSeparable(wide.data(), W, H, prof.wideSigma * sigmaX, prof.wideSigma * sigmaY);
        for (std::size_t i = 0; i < C.size(); ++i) {
            const double spread = w1 * static_cast<double>(narrow[i]) + w2 * static_cast<double>(wide[i]);
            // Only the surplus over the pixel's own source counts. A source of 10 with a spread of
            // 2 gives -8 and so 0; a dark neighbour with a spread of 0.3 keeps 0.3. Infinity minus
            // infinity is NaN, which also becomes 0.
            const double spill = positivePart(spread - static_cast<double>(source[i]));
            // The added light is rounded to float before the sum, whereas the bloom rounds only
            // the finished sum. The order of roundings matters for a comparison of exact values.
            C[i] = C[i] + static_cast<float>(gain * tints[ch] * spill);
        }
    }
}

// Sprinkles every kind of bad sample over the planes.
void poison(Planes& p) {
    // The planes must not be empty. With 63 samples the hits are R 0 and 21, G 31 and 42, B 62 and
    // 31. With a single sample all of them fall on index 0 and the later write wins: R is
    // infinite, G is NaN and B holds the largest float.
    const std::size_t n = p.R.size();
    p.R[0] = kNaNf;
    p.G[n / 2] = kInff;
    p.B[n - 1] = -kInff;
    p.R[n / 3] = kInff;
    p.G[(2 * n) / 3] = -kNaNf;
    p.B[n / 2] = std::numeric_limits<float>::max();
}

struct Shape {
    int W, H;
    double sigmaX, sigmaY;
};

// Sizes down to one pixel and one row or column; sigmas below and above the
// pyramid limit of 8, on planes below and above its minimum side of 32. The
// last four are split into bands on the pool: a direct narrow bloom blur
// beside a two-level pyramid; pyramids of one and three levels sharing the
// first; rings of halation rows too large for their budget; and bands high
// enough to hand their rows on to the band before, for both halation blurs.
const Shape kShapes[] = {
    {1, 1, 6.0, 6.0},     {1, 45, 6.0, 6.0},     {45, 1, 6.0, 6.0},     {7, 5, 3.0, 9.0},
    {40, 36, 6.0, 6.0},   {40, 36, 20.0, 12.0},  {97, 61, 30.0, 30.0},  {64, 33, 4.0, 16.0},
    {33, 64, 0.0, 12.0},  {400, 300, 25.0, 20.0}, {360, 200, 60.0, 40.0}, {8192, 100, 40.0, 40.0},
    {300, 600, 4.0, 4.0},
};

// ---- pipeline sigmas ----

TEST(HighlightSigmas, FollowFrameHeightWithAFloorAndTheRenderScaleRatio) {
    struct Case {
        int H;
        double scaleX, scaleY;
        double bloomX, bloomY, halX, halY;
    };
    // The bloom sigma is 0.024 and the halation sigma 0.004 of the height, with floors of 6 and 4
    // times the vertical scale. At height 50 and scale 0.25 the shares are 1.2 and 0.2, below the
    // floors 1.5 and 1. The x sigma is the y sigma times scaleX / scaleY: 25.92 * 0.25 / 0.5 =
    // 12.96.
    const Case cases[] = {
        {2160, 1.0, 1.0, 51.84, 51.84, 8.64, 8.64},
        {1080, 1.0, 1.0, 25.92, 25.92, 4.32, 4.32},
        {100, 1.0, 1.0, 6.0, 6.0, 4.0, 4.0},          // the floors
        {540, 0.5, 0.5, 12.96, 12.96, 2.16, 2.16},    // proxy: frame share above the halved floor
        {50, 0.25, 0.25, 1.5, 1.5, 1.0, 1.0},         // proxy: the floors scale with the render scale
        {1080, 0.25, 0.5, 12.96, 25.92, 2.16, 4.32},  // pixel aspect 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "H " << c.H << " scale " << c.scaleX << ", " << c.scaleY);
        const BloomSigmas b = bloomSigmas(c.H, c.scaleX, c.scaleY);
        const HalationSigmas h = halationSigmas(c.H, c.scaleX, c.scaleY);
        EXPECT_NEAR(b.x, c.bloomX, 1e-12);
        EXPECT_NEAR(b.y, c.bloomY, 1e-12);
        EXPECT_NEAR(h.x, c.halX, 1e-12);
        EXPECT_NEAR(h.y, c.halY, 1e-12);
    }
}

// ---- the knee clip on the bits against the plain formula ----

TEST(ExcessOverKnee, EqualsTheRoundedClippedDifferenceBitForBit) {
    const float specials[] = {0.0f,
                              -0.0f,
                              kInff,
                              -kInff,
                              kNaNf,
                              -kNaNf,
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::lowest(),
                              std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              0.5091168824543142f,
                              1.0f};
    std::vector<float> values(std::begin(specials), std::end(specials));
    std::mt19937 rng(2);
    // Random bit patterns reach all exponents, subnormals and many NaN payloads, which a uniform
    // distribution over values would hardly touch. The cast is needed because the generator's
    // result type may be wider than 32 bits, and bit_cast demands equal sizes.
    for (int i = 0; i < 100000; ++i) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
    // The knees include both zeros, a negative one that lets samples just below zero through,
    // 1e-300, which is smaller than any positive float, and 1e39, which is above the largest float
    // so that only positive infinity survives.
    for (double knee : {0.0, -0.0, 0.5091168824543142, 2.0, -0.25, 1e-300, 1e39}) {
        SCOPED_TRACE(knee);
        int reported = 0;
        for (float c : values) {
            const float want = static_cast<float>(positivePart(static_cast<double>(c) - knee));
            const float got = excessOverKnee(c, knee);
            // Comparing the bits tells -0 from +0, which == would not. The count goes up only on a
            // mismatch, so at most five are printed for each knee.
            if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(want) && reported++ < 5)
                ADD_FAILURE() << c << ": " << got << " vs " << want;
        }
    }
}

// ---- the fused passes against the step-by-step reference ----

TEST(Bloom, MatchesTheStepByStepReference) {
    for (const Shape& s : kShapes) {
        for (double bloom : {1.0, 0.35}) {
            SCOPED_TRACE(testing::Message() << s.W << "x" << s.H << " sigma " << s.sigmaX << ", " << s.sigmaY
                                            << " bloom " << bloom);
            // The seed comes from the size, so a failing shape can be repeated with the same data.
            // Both bloom amounts see the same input, and got is copied before the reference
            // changes want in place.
            Planes want = randomPlanes(s.W, s.H, 31u * s.W + s.H);
            Planes got = want;
            referenceBloom(want, s.W, s.H, bloom, s.sigmaX, s.sigmaY);
            applyBloom(got.R, got.G, got.B, s.W, s.H, bloom, s.sigmaX, s.sigmaY);
            expectSame(got, want, s.W);
        }
    }
}

TEST(Halation, MatchesTheStepByStepReference) {
    // The reference is given the profile while the tested call gets only the stock, so the lookup
    // inside that overload is checked too.
    const NegativeStock stocks[] = {NegativeStock::Vision3_500T, NegativeStock::Tungsten800T,
                                    NegativeStock::TriX400, NegativeStock::Off};
    for (const Shape& s : kShapes) {
        for (NegativeStock stock : stocks) {
            SCOPED_TRACE(testing::Message() << s.W << "x" << s.H << " sigma " << s.sigmaX << ", " << s.sigmaY
                                            << " stock " << static_cast<int>(stock));
            Planes want = randomPlanes(s.W, s.H, 7u * s.W + s.H);
            Planes got = want;
            // Base sigmas up to 30: the wide blur passes 8 pixels, where the
            // pyramid would give other values.
            referenceHalation(want, s.W, s.H, 0.429, s.sigmaX, s.sigmaY, halationProfile(stock));
            applyHalation(got.R, got.G, got.B, s.W, s.H, 0.429, s.sigmaX, s.sigmaY, stock);
            expectSame(got, want, s.W);
        }
    }
}

TEST(HighlightStages, NonFinitePixelsGiveTheReferenceResult) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.W << "x" << s.H);
        Planes input = randomPlanes(s.W, s.H, 5u * s.W + s.H);
        poison(input);
        Planes want = input, got = input;
        referenceBloom(want, s.W, s.H, 0.8, s.sigmaX, s.sigmaY);
        applyBloom(got.R, got.G, got.B, s.W, s.H, 0.8, s.sigmaX, s.sigmaY);
        expectSame(got, want, s.W);
        // Both planes go back to the poisoned input, so that the halation is tested on it and not
        // on the result of the bloom.
        want = input;
        got = input;
        const HalationProfile prof = halationProfile(NegativeStock::Vision3_500T);
        referenceHalation(want, s.W, s.H, 1.0, s.sigmaX, s.sigmaY, prof);
        applyHalation(got.R, got.G, got.B, s.W, s.H, 1.0, s.sigmaX, s.sigmaY, prof);
        expectSame(got, want, s.W);
    }
}

// A NaN spreads no light: it stays where it is and its neighbours are
// untouched.
TEST(Halation, NaNSampleStaysLocal) {
    const int W = 21, H = 21;
    Planes p = uniformPlanes(W, H, 0.25f);
    // The NaN counts as a source of 0, so the spread around it drops below 0.25. The surplus there
    // is negative and clips to 0, which leaves the neighbours as they were; the sample itself
    // stays NaN under any addition.
    p.R[10 * W + 10] = kNaNf;
    applyHalation(p.R, p.G, p.B, W, H, 1.0, 4.0, 4.0, NegativeStock::Vision3_500T);
    for (int i = 0; i < W * H; ++i) {
        if (i == 10 * W + 10)
            EXPECT_TRUE(std::isnan(p.R[i]));
        else
            ASSERT_NEAR(p.R[i], 0.25f, 1e-6f) << i;
    }
}

// ---- no-ops ----

TEST(HighlightStages, NonPositiveAmountLeavesThePlanesBitIdentical) {
    // A sigma far beyond the blur limit proves that nothing is even set up.
    const double huge = 1e12;
    const std::function<void(Planes&, double)> calls[] = {
        [&](Planes& p, double a) { applyBloom(p.R, p.G, p.B, 9, 7, a, huge, huge); },
        [&](Planes& p, double a) { applyHalation(p.R, p.G, p.B, 9, 7, a, huge, huge, NegativeStock::Vision3_500T); },
        [&](Planes& p, double a) {
            applyHalation(p.R, p.G, p.B, 9, 7, a, huge, huge, halationProfile(NegativeStock::Tungsten800T));
        },
    };
    for (double amount : {0.0, -0.0, -1.0, -std::numeric_limits<double>::infinity()}) {
        for (std::size_t k = 0; k < std::size(calls); ++k) {
            SCOPED_TRACE(testing::Message() << "call " << k << " amount " << amount);
            Planes input = randomPlanes(9, 7, 3);
            // Bad samples reveal a stage that computes with an amount of 0 instead of returning:
            // for an infinite sample the pull would be infinity or NaN times 0, which is NaN.
            poison(input);
            Planes p = input;
            calls[k](p, amount);
            expectSame(p, input, 9);
        }
    }
}

TEST(HighlightStages, EmptyPlanesAreLeftAlone) {
    // The amounts are positive, so the early return for the amount does not apply and the size
    // check has to catch these. Cast to an unsigned size, -3 * 4 would be enormous.
    for (auto [W, H] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
        Planes p;
        applyBloom(p.R, p.G, p.B, W, H, 1.0, 6.0, 6.0);
        applyHalation(p.R, p.G, p.B, W, H, 1.0, 4.0, 4.0, NegativeStock::Vision3_500T);
        EXPECT_TRUE(p.R.empty() && p.G.empty() && p.B.empty());
    }
}

// ---- uniform planes ----

TEST(Bloom, UniformPlaneGetsOnlyTheSpillOfItsExcess) {
    struct Case {
        float value;
        double bloom;
        int W, H;
        double sigma;
    };
    const Case cases[] = {
        {1.0f, 1.0, 40, 36, 6.0},  {1.0f, 1.0, 64, 64, 20.0},  // separable and pyramid
        {3.0f, 0.5, 64, 64, 20.0}, {0.3f, 1.0, 64, 64, 20.0},  // below the knee: the pull changes nothing
        {-2.0f, 1.0, 40, 36, 6.0}, {0.5091168824543142f, 1.0, 9, 9, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " bloom " << c.bloom << " sigma " << c.sigma);
        Planes p = uniformPlanes(c.W, c.H, c.value);
        applyBloom(p.R, p.G, p.B, c.W, c.H, c.bloom, c.sigma, c.sigma);
        // On a uniform plane the blurred plane equals the plane, so the pull is 0 and only the
        // spill is left. For 3.0 at bloom 0.5 that is 3 + 0.11 * 2.490883, about 3.274.
        const double excess = std::max(static_cast<double>(c.value) - 0.5091168824543142, 0.0);
        const double want = c.value + 0.22 * c.bloom * excess;
        for (const std::vector<float>* ch : {&p.R, &p.G, &p.B})
            for (float v : *ch) ASSERT_NEAR(v, want, 2e-6 * std::max(1.0, std::abs(want)));
    }
}

TEST(Halation, UniformPlaneGetsNone) {
    // This holds only while the blur keeps a constant plane constant right up to the edges;
    // weights that did not sum to 1 there would leave a bright or unchanged border. The value 100
    // may be off by 2e-4, since the tolerance grows with it.
    for (float value : {0.0f, 0.18f, 2.0f, 100.0f, -1.0f}) {
        SCOPED_TRACE(value);
        Planes p = uniformPlanes(30, 20, value);
        applyHalation(p.R, p.G, p.B, 30, 20, 1.0, 8.64, 8.64, NegativeStock::Tungsten800T);
        // The spread equals the source up to the float rounding of the blur.
        for (const std::vector<float>* ch : {&p.R, &p.G, &p.B})
            for (float v : *ch) ASSERT_NEAR(v, value, 2e-6 * std::max(1.0f, std::abs(value)));
    }
}

// ---- a single bright pixel ----

// What the halation adds at offset (dx, dy) from a lone pixel whose spread
// source is s, away from the edges: the two separable Gaussians of the
// source, weighted, times gain and tint.
double expectedSpread(const HalationProfile& prof, double s, double base, int dx, int dy) {
    // Reads one kernel weight by its distance from the centre. The centre sits at half the length,
    // so a kernel of 13 taps has radius 6 and d = -6 reads index 0. Beyond the radius the weight
    // is 0, as the blur is cut off there.
    auto tap = [](double sigma, int d) {
        const std::vector<float> k = gaussKernel(sigma);
        const int r = static_cast<int>(k.size() / 2);
        return std::abs(d) <= r ? static_cast<double>(k[d + r]) : 0.0;
    };
    const double narrow = tap(prof.narrowSigma * base, dx) * tap(prof.narrowSigma * base, dy);
    const double wide = tap(prof.wideSigma * base, dx) * tap(prof.wideSigma * base, dy);
    // No source is subtracted, so the result is the added light only for pixels whose own source
    // is 0.
    return (prof.narrowWeight * narrow + (1.0 - prof.narrowWeight) * wide) * s;
}

TEST(Halation, BrightPixelHaloFollowsTintKneeAndWeights) {
    HalationProfile kneeProfile = halationProfile(NegativeStock::Vision3_500T);
    kneeProfile.knee = 2.0;
    HalationProfile evenWeights = halationProfile(NegativeStock::Vision3_500T);
    evenWeights.narrowWeight = 0.5;
    // The gains are written out as numbers and not read from the profile, so a changed stock
    // profile fails here even though the reference tests would follow it.
    struct Case {
        const char* name;
        HalationProfile prof;
        float r, g, b;        // the bright pixel on a black plane
        double gainR, tintG, tintB;  // stated gain of red and the tint shares
    };
    const Case cases[] = {
        {"500T white", halationProfile(NegativeStock::Vision3_500T), 10.0f, 10.0f, 10.0f, 0.165, 0.57, 0.343},
        {"800T white", halationProfile(NegativeStock::Tungsten800T), 10.0f, 10.0f, 10.0f, 1.32, 0.2, 0.05},
        {"Eterna white", halationProfile(NegativeStock::Eterna500T), 10.0f, 10.0f, 10.0f, 0.165, 0.54, 0.3},
        {"Tri-X white", halationProfile(NegativeStock::TriX400), 10.0f, 10.0f, 10.0f, 0.1, 0.85, 0.7},
        {"500T pure red", halationProfile(NegativeStock::Vision3_500T), 10.0f, 0.0f, 0.0f, 0.165, 0.57, 0.343},
        {"knee 2", kneeProfile, 10.0f, 10.0f, 1.5f, 0.165, 0.57, 0.343},
        {"narrow weight 0.5", evenWeights, 10.0f, 10.0f, 10.0f, 0.165, 0.57, 0.343},
    };
    const int W = 41, H = 41, cx = 20, cy = 20;
    const double base = 4.0;  // wide sigma 1.9 to 2.7: radius 6 to 9, inside the plane
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planes p = uniformPlanes(W, H, 0.0f);
        p.R[cy * W + cx] = c.r;
        p.G[cy * W + cx] = c.g;
        p.B[cy * W + cx] = c.b;
        const Planes before = p;
        applyHalation(p.R, p.G, p.B, W, H, 1.0, base, base, c.prof);
        const float bright[3] = {c.r, c.g, c.b};
        // The stated red gain already contains strength and red tint; the other channels are
        // shares of it. For 500T green gets 0.165 * 0.57 = 0.09405 and blue 0.165 * 0.343 =
        // 0.056595.
        const double gains[3] = {c.gainR, c.gainR * c.tintG, c.gainR * c.tintB};
        const std::vector<float>* planes[3] = {&p.R, &p.G, &p.B};
        for (int ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(ch);
            // The pixel itself is above its own spread and gains nothing.
            EXPECT_EQ((*planes[ch])[cy * W + cx], bright[ch]);
            // With the knee at 2 a pixel of 10 spreads 8, and the blue 1.5 spreads nothing.
            const double s = std::max(static_cast<double>(bright[ch]) - c.prof.knee, 0.0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    if (x == cx && y == cy) continue;
                    const double want = gains[ch] * expectedSpread(c.prof, s, base, x - cx, y - cy);
                    // The tolerance is relative because the halo falls off over many orders of
                    // magnitude. The tiny constant matters outside the kernels, where the expected
                    // value is exactly 0.
                    ASSERT_NEAR((*planes[ch])[y * W + x], want, 1e-6 * want + 1e-30) << x << ", " << y;
                }
        }
        // The ratios between channels at one neighbour are the tints (for
        // equal sources).
        if (c.r == c.g && c.g == c.b) {
            // Two pixels to the right of the centre, inside both kernels. Source and kernel
            // weights are the same in all three channels there and cancel in the ratio.
            const int i = cy * W + cx + 2;
            EXPECT_NEAR(p.G[i] / p.R[i], c.tintG, 1e-6);
            EXPECT_NEAR(p.B[i] / p.R[i], c.tintB, 1e-6);
        }
        // Channels do not light each other: in the pure red case green has to stay as it was, and
        // so does blue below the knee.
        if (c.g == 0.0f) expectSame(p.G, before.G, W, "G");
        if (c.b < c.prof.knee) expectSame(p.B, before.B, W, "B");
    }
}

// Negative values spread nothing; they only receive the spread of the light
// around them.
TEST(Halation, NegativeValuesAreClippedBeforeSpreading) {
    const int W = 41, H = 21;
    Planes p = uniformPlanes(W, H, 0.0f);
    const HalationProfile prof = halationProfile(NegativeStock::Vision3_500T);
    p.R[10 * W + 10] = 10.0f;   // bright source
    p.R[10 * W + 12] = -1.0f;   // near it
    p.R[10 * W + 35] = -1.0f;   // out of its reach
    const std::vector<float> before = p.R;
    applyHalation(p.R, p.G, p.B, W, H, 1.0, 4.0, 4.0, prof);
    // Without the clip this pixel's spread would lie above its own source of -1, and it would gain
    // light from itself. The bright pixel is 25 columns away, far outside the kernels.
    EXPECT_EQ(p.R[10 * W + 35], -1.0f);
    EXPECT_EQ(p.R[10 * W + 34], 0.0f);
    const double add = 0.165 * expectedSpread(prof, 10.0, 4.0, 2, 0);
    EXPECT_NEAR(p.R[10 * W + 12], -1.0 + add, 1e-6);
    // This pixel lies between the bright one and the negative one at column 12. An unclipped -1
    // would take light away here, so the match shows that it adds nothing to the spread.
    EXPECT_NEAR(p.R[10 * W + 11], 0.165 * expectedSpread(prof, 10.0, 4.0, 1, 0), 1e-6);
}

// ---- blur limit ----

TEST(HighlightStages, RadiusBeyondTheBlurLimitThrowsBeforeTouchingAPlane) {
    struct Case {
        const char* name;
        int W, H;
        std::function<void(Planes&, int, int)> call;
    };
    // In each case just one axis is too large, so both have to be checked. The 20 x 10 plane is
    // too small for the pyramid and 64 x 40 is large enough. The single pixel shows that the limit
    // applies even where a blur could change nothing.
    const Case cases[] = {
        {"bloom, separable", 20, 10, [](Planes& p, int W, int H) { applyBloom(p.R, p.G, p.B, W, H, 1.0, 1e12, 6.0); }},
        {"bloom, pyramid", 64, 40, [](Planes& p, int W, int H) { applyBloom(p.R, p.G, p.B, W, H, 1.0, 6.0, 1e12); }},
        {"halation", 20, 10,
         [](Planes& p, int W, int H) {
             applyHalation(p.R, p.G, p.B, W, H, 1.0, 1e12, 4.0, NegativeStock::Vision3_500T);
         }},
        {"halation, 1 x 1", 1, 1,
         [](Planes& p, int W, int H) {
             applyHalation(p.R, p.G, p.B, W, H, 1.0, 4.0, 1e12, NegativeStock::Vision3_500T);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes input = randomPlanes(c.W, c.H, 11);
        Planes p = input;
        try {
            c.call(p, c.W, c.H);
            ADD_FAILURE() << "no exception";
        } catch (const std::length_error& e) {
            EXPECT_EQ(std::string(e.what()), "Gaussian radius out of range");
        }
        // The planes are compared after the throw: the radius has to be checked before the first
        // channel is written, or a caller would be left with some channels processed and others
        // not.
        expectSame(p, input, c.W);
    }
}

}  // namespace
}  // namespace sorvel

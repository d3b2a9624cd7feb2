#include "effects/grain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "colour/colorspace.h"
#include "colour/vector_math.h"
#include "effects/blur.h"
#include "effects/frame_hash.h"
#include "effects/grain_sigma.h"

namespace sorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

struct Planes {
    std::vector<float> R, G, B;
};

Planes flat(int W, int H, float r, float g, float b) {
    const std::size_t n = static_cast<std::size_t>(W) * H;
    return {std::vector<float>(n, r), std::vector<float>(n, g), std::vector<float>(n, b)};
}

// Code values over the whole sigma table, so every pixel has its own sigma.
Planes randomCodes(int W, int H, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.05f, 1.1f);
    Planes p = flat(W, H, 0, 0, 0);
    for (auto* plane : {&p.R, &p.G, &p.B})
        for (float& v : *plane) v = dist(rng);
    return p;
}

bool bitEqual(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void expectBitIdentical(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    int reported = 0;
    for (std::size_t i = 0; i < got.size() && reported < 5; ++i)
        if (!bitEqual(got[i], want[i])) {
            ADD_FAILURE() << "sample " << i << ": " << got[i] << " vs " << want[i];
            ++reported;
        }
}

void expectBitIdentical(const Planes& got, const Planes& want) {
    expectBitIdentical(got.R, want.R);
    expectBitIdentical(got.G, want.G);
    expectBitIdentical(got.B, want.B);
}

struct GrainCall {
    double intensity = 1.0;
    NegativeStock stock = NegativeStock::Vision3_500T;
    double time = 42.0;
    double scaleX = 1.0, scaleY = 1.0;
    double renderScaleX = 1.0, renderScaleY = 1.0;
    int originX = 0, originY = 0;
};

Planes grained(Planes p, int W, int H, const GrainCall& c) {
    applyGrain(p.R, p.G, p.B, W, H, c.intensity, c.stock, c.time, c.scaleX, c.scaleY, c.renderScaleX, c.renderScaleY,
               c.originX, c.originY);
    return p;
}

float referenceCap(float before, double sum) {
    const double cap = std::isnan(before) ? 1.0 : std::max(static_cast<double>(before), 1.0);
    return sum > cap ? static_cast<float>(cap) : static_cast<float>(sum);
}

// applyGrain written the obvious way: every noise sample from randomGauss at
// its own cell, the size blur, then coupling and cap per pixel.
Planes referenceGrain(Planes p, int W, int H, const GrainCall& c) {
    const GrainProfile g = grainProfile(c.stock);
    const int f = frameNumber(c.time);
    const double cx = c.renderScaleX > 0 && std::isfinite(c.renderScaleX) ? c.renderScaleX : 1.0;
    const double cy = c.renderScaleY > 0 && std::isfinite(c.renderScaleY) ? c.renderScaleY : 1.0;
    const std::size_t n = p.R.size();
    std::vector<float> nR(n), nG(n), nB(n);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int gx = saturatingFloor((x + static_cast<double>(c.originX)) / cx);
            const int gy = saturatingFloor((y + static_cast<double>(c.originY)) / cy);
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            nR[i] = static_cast<float>(c.intensity * grainSigma(p.R[i], g.sigR) * randomGauss(gx, gy, 0, f, g.seed));
            nG[i] = static_cast<float>(c.intensity * grainSigma(p.G[i], g.sigG) *
                                       randomGauss(gx, gy, g.mono ? 0 : 1, f, g.seed));
            nB[i] = static_cast<float>(c.intensity * grainSigma(p.B[i], g.sigB) *
                                       randomGauss(gx, gy, g.mono ? 0 : 2, f, g.seed));
        }
    blurSeparable(nR.data(), W, H, g.sizeR * c.scaleX, g.sizeR * c.scaleY);
    blurSeparable(nG.data(), W, H, g.sizeG * c.scaleX, g.sizeG * c.scaleY);
    blurSeparable(nB.data(), W, H, g.sizeB * c.scaleX, g.sizeB * c.scaleY);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = nR[i], gg = nG[i], b = nB[i];
        const float R0 = p.R[i], G0 = p.G[i], B0 = p.B[i];
        p.R[i] = referenceCap(R0, R0 + (r + g.corrRG * gg + g.corrBR * b));
        p.G[i] = referenceCap(G0, G0 + (gg + g.corrRG * r + g.corrGB * b));
        p.B[i] = referenceCap(B0, B0 + (b + g.corrGB * gg + g.corrBR * r));
    }
    return p;
}

// ---- frame number and hash ----

TEST(FrameNumber, RoundsHalvesUpSaturatesAndZeroesNonFiniteTimes) {
    struct Case {
        double time;
        int frame;
    };
    const Case cases[] = {
        {41.4, 41},
        {41.5, 42},
        {41.6, 42},
        {9.6, 10},
        {10.4, 10},
        {0.0, 0},
        {-0.5, 0},
        {-0.6, -1},
        {-41.5, -41},
        {kNaN, 0},
        {kInf, 0},
        {-kInf, 0},
        {3e9, INT_MAX},
        {-3e9, INT_MIN},
        {2147483646.4, 2147483646},
        {2147483646.5, INT_MAX},
        {-2147483648.5, INT_MIN},
        {1e300, INT_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(frameNumber(c.time), c.frame) << "time " << c.time;
}

TEST(Hash32, KnownValues) {
    // Computed independently; the GPU kernel source must give the same.
    EXPECT_EQ(hash32(0u), 0u);
    EXPECT_EQ(hash32(1u), 0x688990c0u);
    EXPECT_EQ(hash32(0x12345678u), 0xf5e71c96u);
    EXPECT_EQ(hash32(0xffffffffu), 0x6768824au);
}

TEST(HashSigned, SpansMinusOneToOne) {
    double lo = 1.0, hi = -1.0;
    for (std::uint32_t k = 0; k < 200000; ++k) {
        const double v = hashSigned(k * 2654435761u);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, -1.0);
    EXPECT_LE(hi, 1.0);
    EXPECT_LT(lo, -0.999);
    EXPECT_GT(hi, 0.999);
}

// ---- randomGauss ----

TEST(RandomGauss, KnownValues) {
    struct Case {
        int x, y, channel, frame;
        std::uint32_t seed;
        double value;
    };
    // Computed independently in double with the library's log and cos; those
    // of randomGauss are within two ulp of them, well inside EXPECT_DOUBLE_EQ.
    const Case cases[] = {
        {0, 0, 0, 0, 0x50071F1Bu, -0.2881163188563931},
        {100, 7, 1, 42, 0x50071F1Bu, 0.025954616654213468},
        {-3, 5, 2, -1, 0x7B1C5400u, -0.3669731844857516},
        {INT_MAX, INT_MIN, 0, INT_MAX, 0u, 0.17816406991622566},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(randomGauss(c.x, c.y, c.channel, c.frame, c.seed), c.value) << c.x << ", " << c.y;
}

TEST(RandomGauss, HasZeroMeanAndStdDevOneOverSqrt3AndIndependentChannels) {
    constexpr int N = 512;
    double sum = 0, sumSq = 0, cross = 0;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const double a = randomGauss(x, y, 0, 7, 0x50071F1Bu);
            const double b = randomGauss(x, y, 1, 7, 0x50071F1Bu);
            ASSERT_TRUE(std::isfinite(a));
            sum += a;
            sumSq += a * a;
            cross += a * b;
        }
    const double n = static_cast<double>(N) * N;
    const double sigma = 1.0 / std::sqrt(3.0);
    // Five standard errors of independent samples: sigma/sqrt(n) for the mean,
    // sigma/sqrt(2n) for the standard deviation, sigma^2/sqrt(n) for the
    // cross moment of two independent channels.
    EXPECT_NEAR(sum / n, 0.0, 5 * sigma / std::sqrt(n));
    EXPECT_NEAR(std::sqrt(sumSq / n), sigma, 5 * sigma / std::sqrt(2 * n));
    EXPECT_NEAR(cross / n, 0.0, 5 * sigma * sigma / std::sqrt(n));
}

// Distance in units in the last place between two finite doubles of one sign.
std::int64_t ulpDistance(double a, double b) {
    const std::int64_t ia = std::bit_cast<std::int64_t>(a), ib = std::bit_cast<std::int64_t>(b);
    return ia > ib ? ia - ib : ib - ia;
}

// randomGauss takes its log and cos from vecmath so that rows of noise
// vectorise. The hash gives each only 2^24 arguments: the angles 2 pi k / 2^24
// and the radii (k + 0.5) / 2^24. On every one of them both stay within two
// ulp of std's.
TEST(RandomGauss, LogAndCosStayWithinTwoUlpOfStdOnEveryArgument) {
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kInv2Pow24 = 1.0 / 16777216.0;
    std::int64_t worstCos = 0, worstLog = 0;
    int signFlips = 0, normalLogDiffers = 0;
    for (std::uint32_t k = 0; k < (1u << 24); ++k) {
        const double angle = kTwoPi * (k * kInv2Pow24);
        const double c = vecmath::cos(angle), cs = std::cos(angle);
        signFlips += std::signbit(c) != std::signbit(cs);
        worstCos = std::max(worstCos, ulpDistance(c, cs));
        const double u1 = (k + 0.5) * kInv2Pow24;
        const double log = vecmath::log(u1);
        worstLog = std::max(worstLog, ulpDistance(log, std::log(u1)));
        // The normal-range log the rows run gives the same bits.
        normalLogDiffers += std::bit_cast<std::uint64_t>(hv_log_normal(u1)) != std::bit_cast<std::uint64_t>(log);
    }
    EXPECT_EQ(normalLogDiffers, 0);
    EXPECT_EQ(signFlips, 0);
    EXPECT_LE(worstCos, 2);
    EXPECT_LE(worstLog, 2);
}

// ---- grainSigma, cells ----

TEST(GrainSigma, InterpolatesBetweenNodesAndClampsAtBothEnds) {
    const double* t = G500T_G;
    const double mid34 = (GRAIN_NODE_Y[3] + GRAIN_NODE_Y[4]) / 2;
    struct Case {
        float code;
        double sigma;
    };
    const Case cases[] = {
        {0.0968f, t[0]},
        {0.05f, t[0]},
        {-0.5f, t[0]},
        {-0.0f, t[0]},
        {-kInff, t[0]},
        {kNaNf, t[0]},
        {0.9991f, t[10]},
        {1.0f, t[10]},
        {2.0f, t[10]},
        {kInff, t[10]},
        {0.75f, t[9] + (t[10] - t[9]) * ((0.75 - GRAIN_NODE_Y[9]) / (GRAIN_NODE_Y[10] - GRAIN_NODE_Y[9]))},
        {static_cast<float>(mid34),
         t[3] + (t[4] - t[3]) * ((static_cast<float>(mid34) - GRAIN_NODE_Y[3]) / (GRAIN_NODE_Y[4] - GRAIN_NODE_Y[3]))},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(grainSigma(c.code, t), c.sigma) << "code " << c.code;
}

// The sigma rule read plainly, with a branch per case.
double plainSigma(float code, const double* table) {
    if (std::isnan(code) || code < 0.0f) return table[0];
    const double v = std::min(static_cast<double>(code), 1.0);
    if (v <= GRAIN_NODE_Y[0]) return table[0];
    if (v >= GRAIN_NODE_Y[10]) return table[10];
    int i = 0;
    while (!(GRAIN_NODE_Y[i] < v && v <= GRAIN_NODE_Y[i + 1])) ++i;
    const double t = (v - GRAIN_NODE_Y[i]) / (GRAIN_NODE_Y[i + 1] - GRAIN_NODE_Y[i]);
    return table[i] + (table[i + 1] - table[i]) * t;
}

// The rows find their segment without branches, by selects or by permutes
// (whichever is faster for the vector width), so that rows of lookups
// vectorise; both forms give exactly the plain rule's values on every stock's
// tables, at the nodes, next to them and between them.
TEST(GrainSigma, EqualsThePlainRuleOnEveryTable) {
    std::vector<float> codes = {0.0f, -0.0f, -1.0f, 1.0f, 2.0f, kInff, -kInff, kNaNf};
    for (double node : GRAIN_NODE_Y) {
        const float f = static_cast<float>(node);
        codes.insert(codes.end(), {f, std::nextafter(f, 0.0f), std::nextafter(f, 2.0f)});
    }
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> dist(-0.1f, 1.2f);
    for (int k = 0; k < 5000; ++k) codes.push_back(dist(rng));
    const int n = static_cast<int>(codes.size());
    std::vector<double> selected(n + grainsigma::kLanes), permuted(n + grainsigma::kLanes);
    for (int s = 0; s < static_cast<int>(NegativeStock::Off); ++s) {
        const GrainProfile g = grainProfile(static_cast<NegativeStock>(s));
        for (const double* table : {g.sigR, g.sigG, g.sigB}) {
            // Both forms of the rows, over a count of codes that is no multiple of eight.
            const grainsigma::Curve curve = grainsigma::curve(table);
            grainsigma::row(codes.data(), n, curve, false, selected.data());
            grainsigma::row(codes.data(), n, curve, true, permuted.data());
            for (int i = 0; i < n; ++i) {
                const float c = codes[i];
                const std::uint64_t plain = std::bit_cast<std::uint64_t>(plainSigma(c, table));
                ASSERT_EQ(std::bit_cast<std::uint64_t>(grainSigma(c, table)), plain) << "stock " << s << ", code " << c;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(selected[i]), plain) << "stock " << s << ", code " << c;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(permuted[i]), plain) << "stock " << s << ", code " << c;
                // The rule the kernels run, here in double.
                ASSERT_EQ(std::bit_cast<std::uint64_t>(grainSigma(c, GRAIN_NODE_Y, table)), plain)
                    << "stock " << s << ", code " << c;
            }
        }
    }
}

TEST(GrainCells, RenderScaleMapsToFullResolutionPixels) {
    for (double bad : {0.0, -1.0, kNaN, kInf, -kInf}) EXPECT_EQ(grainCellSize(bad), 1.0) << bad;
    EXPECT_EQ(grainCellSize(0.5), 0.5);
    EXPECT_EQ(grainCell(0, 100, 1.0), 100);
    EXPECT_EQ(grainCell(3, 5, 0.5), 16);
    EXPECT_EQ(grainCell(-3, 0, 0.5), -6);
    EXPECT_EQ(grainCell(1, 0, 1e-300), INT_MAX);
    EXPECT_EQ(grainCell(-1, 0, 1e-300), INT_MIN);
    EXPECT_EQ(grainCell(INT_MAX, INT_MAX, 1.0), INT_MAX);
    EXPECT_EQ(grainCell(7, 0, 1e300), 0);
}

// ---- applyGrain ----

TEST(ApplyGrain, MatchesTheReferenceBitForBit) {
    struct Case {
        std::string name;
        GrainCall call;
    };
    const Case cases[] = {
        {"defaults", {}},
        {"no size blur", {.scaleX = 0.0, .scaleY = 0.0}},
        {"proxy with origin",
         {.scaleX = 0.5, .scaleY = 0.5, .renderScaleX = 0.5, .renderScaleY = 0.5, .originX = -7, .originY = 13}},
        {"anamorphic", {.intensity = 0.7, .stock = NegativeStock::Eastman5254, .scaleX = 0.5, .scaleY = 1.0}},
        {"mono", {.stock = NegativeStock::TriX400, .time = -3.0}},
        {"stock outside the menu", {.stock = static_cast<NegativeStock>(99)}},
        {"large intensity reaches the caps", {.intensity = 40.0}},
    };
    // Rows a few columns past a multiple of eight, short and long.
    const struct {
        int W, H;
    } shapes[] = {{53, 29}, {517, 6}};
    for (const auto& s : shapes) {
        const Planes in = randomCodes(s.W, s.H, 3);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " at " + std::to_string(s.W) + "x" + std::to_string(s.H));
            expectBitIdentical(grained(in, s.W, s.H, c.call), referenceGrain(in, s.W, s.H, c.call));
        }
    }
}

TEST(ApplyGrain, LeavesThePlanesUntouchedWhenOff) {
    struct Case {
        std::string name;
        GrainCall call;
        int W, H;
    };
    const Case cases[] = {
        {"intensity 0", {.intensity = 0.0}, 16, 9},          {"negative intensity", {.intensity = -1.0}, 16, 9},
        {"NaN intensity", {.intensity = kNaN}, 16, 9},       {"infinite intensity", {.intensity = kInf}, 16, 9},
        {"stock Off", {.stock = NegativeStock::Off}, 16, 9}, {"empty plane", {}, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes in = randomCodes(16, 9, 5);
        expectBitIdentical(grained(in, c.W, c.H, c.call), in);
    }
}

TEST(ApplyGrain, FramesThatRoundAlikeMatchAndOthersDiffer) {
    struct Case {
        double t1, t2;
        bool same;
    };
    const Case cases[] = {
        {42.0, 42.0, true}, {41.5, 42.0, true},  {41.6, 42.4, true},  {kNaN, 0.0, true},
        {kInf, 0.0, true},  {41.4, 41.6, false}, {42.0, 43.0, false}, {42.0, 41.0, false},
    };
    const int W = 32, H = 24;
    const Planes in = flat(W, H, 0.3f, 0.4f, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.t1) + " vs " + std::to_string(c.t2));
        const Planes a = grained(in, W, H, {.time = c.t1});
        const Planes b = grained(in, W, H, {.time = c.t2});
        if (c.same) {
            expectBitIdentical(a, b);
        } else {
            int differing = 0;
            for (std::size_t i = 0; i < a.R.size(); ++i) differing += !bitEqual(a.R[i], b.R[i]);
            EXPECT_GT(differing, static_cast<int>(a.R.size()) * 9 / 10);
        }
    }
}

// A sub-window of the source, placed by its origin, gets the pixels of the same
// area of the whole image; with the size blur only the samples within the
// kernel radius of the cut differ.
TEST(ApplyGrain, NoiseIsAnchoredToImageCoordinates) {
    const int W = 120, H = 70;
    const int ox = 37, oy = 21, w = 60, h = 40;
    const Planes full = randomCodes(W, H, 9);
    Planes sub = flat(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t s = static_cast<std::size_t>(y + oy) * W + x + ox,
                              d = static_cast<std::size_t>(y) * w + x;
            sub.R[d] = full.R[s];
            sub.G[d] = full.G[s];
            sub.B[d] = full.B[s];
        }
    const GrainProfile g = grainProfile(NegativeStock::Vision3_500T);
    const int radius = static_cast<int>(gaussKernel(std::max({g.sizeR, g.sizeG, g.sizeB})).size() / 2);
    for (double scale : {0.0, 1.0}) {
        SCOPED_TRACE(scale);
        const int margin = scale > 0 ? radius : 0;
        const Planes a = grained(full, W, H, {.scaleX = scale, .scaleY = scale, .originX = 100, .originY = -50});
        const Planes b =
            grained(sub, w, h, {.scaleX = scale, .scaleY = scale, .originX = 100 + ox, .originY = -50 + oy});
        int mismatches = 0;
        for (int y = margin; y < h - margin; ++y)
            for (int x = margin; x < w - margin; ++x) {
                const std::size_t s = static_cast<std::size_t>(y + oy) * W + x + ox,
                                  d = static_cast<std::size_t>(y) * w + x;
                mismatches += !bitEqual(a.R[s], b.R[d]) + !bitEqual(a.G[s], b.G[d]) + !bitEqual(a.B[s], b.B[d]);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// Without the size blur the grain of a pixel is its own noise sample, so the
// proxy pixel (x, y) at render scale 0.5 equals the full-resolution pixel
// (2x, 2y) under it, origins included.
TEST(ApplyGrain, ProxyPixelsTakeTheNoiseOfTheFullResolutionPixelUnderThem) {
    const int W = 64, H = 48;
    const Planes full = grained(flat(2 * W, 2 * H, 0.3f, 0.45f, 0.6f), 2 * W, 2 * H,
                                {.scaleX = 0.0, .scaleY = 0.0, .originX = 10, .originY = 6});
    const Planes half =
        grained(flat(W, H, 0.3f, 0.45f, 0.6f), W, H,
                {.scaleX = 0.0, .scaleY = 0.0, .renderScaleX = 0.5, .renderScaleY = 0.5, .originX = 5, .originY = 3});
    int mismatches = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t s = static_cast<std::size_t>(2 * y) * 2 * W + 2 * x,
                              d = static_cast<std::size_t>(y) * W + x;
            mismatches +=
                !bitEqual(full.R[s], half.R[d]) + !bitEqual(full.G[s], half.G[d]) + !bitEqual(full.B[s], half.B[d]);
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(ApplyGrain, RenderScalesAtTheirLimits) {
    const int W = 24, H = 16;
    const Planes in = flat(W, H, 0.3f, 0.4f, 0.5f);
    const Planes unit = grained(in, W, H, {.scaleX = 0.0, .scaleY = 0.0});
    for (double bad : {0.0, -2.0, kNaN, kInf}) {
        SCOPED_TRACE(bad);
        expectBitIdentical(grained(in, W, H, {.scaleX = 0.0, .scaleY = 0.0, .renderScaleX = bad, .renderScaleY = bad}),
                           unit);
    }
    // A huge render scale puts every pixel in cell (0, 0); a tiny one saturates
    // every cell past the first row and column.
    const Planes huge = grained(in, W, H, {.scaleX = 0.0, .scaleY = 0.0, .renderScaleX = 1e300, .renderScaleY = 1e300});
    for (float v : huge.R) EXPECT_TRUE(bitEqual(v, huge.R[0]));
    const Planes tiny =
        grained(in, W, H, {.scaleX = 0.0, .scaleY = 0.0, .renderScaleX = 1e-300, .renderScaleY = 1e-300});
    for (int y = 1; y < H; ++y)
        for (int x = 1; x < W; ++x) EXPECT_TRUE(bitEqual(tiny.G[y * W + x], tiny.G[W + 1]));
}

// Linear planes: the bits of encoding to LogC4, applyGrain and decoding, with
// grain on and off (the round trip stays), and linear values below the log
// segment and above 1. A stage hooked on to grain's last pass gives the bits
// of running it over the whole planes afterwards, on planes small enough for
// one thread and large enough for the pool to split: it sees every sample
// once, after grain has finished with it.
TEST(ApplyGrainOnLinear, EqualsTheLogC4RoundTripAroundApplyGrain) {
    const GrainCall cases[] = {{}, {.stock = NegativeStock::TriX400, .originX = 5}, {.intensity = 0.0},
                               {.stock = NegativeStock::Off}};
    // Not idempotent, and mixes the channels of a sample.
    const LinearRowsHook after = [](float* R, float* G, float* B, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const float r = R[i];
            R[i] = 0.5f * G[i] + 0.125f;
            G[i] = B[i] * 0.75f;
            B[i] = r - 0.0625f;
        }
    };
    for (const auto& [W, H] : {std::pair{37, 23}, std::pair{181, 191}}) {
        Planes in = randomCodes(W, H, 8);
        for (std::vector<float>* c : {&in.R, &in.G, &in.B})
            for (float& v : *c) v = (v - 0.3f) * 6.0f;
        for (const GrainCall& c : cases)
            for (bool hooked : {false, true}) {
                SCOPED_TRACE(testing::Message() << W << "x" << H << " stock " << static_cast<int>(c.stock)
                                                << (hooked ? " hooked" : ""));
                Planes want = in;
                const int64_t n = int64_t(W) * H;
                encodeFromLinearAWG4(want.R.data(), want.G.data(), want.B.data(), 0, n, IOSpace::LogC4AWG4);
                want = grained(want, W, H, c);
                decodeToLinearAWG4(want.R.data(), want.G.data(), want.B.data(), 0, n, IOSpace::LogC4AWG4);
                if (hooked) after(want.R.data(), want.G.data(), want.B.data(), std::size_t(n));
                Planes got = in;
                applyGrainOnLinear(got.R, got.G, got.B, W, H, c.intensity, c.stock, c.time, c.scaleX, c.scaleY,
                                   c.renderScaleX, c.renderScaleY, c.originX, c.originY,
                                   hooked ? after : LinearRowsHook{});
                expectBitIdentical(got, want);
            }
    }
}

TEST(ApplyGrain, GrainSizeBeyondTheKernelLimitThrowsBeforeTouchingThePlanes) {
    const int W = 8, H = 6;
    const Planes in = randomCodes(W, H, 4);
    Planes p = in;
    EXPECT_THROW(applyGrain(p.R, p.G, p.B, W, H, 1.0, NegativeStock::Vision3_500T, 1.0, 1e10, 1.0, 1.0, 1.0, 0, 0),
                 std::length_error);
    expectBitIdentical(p, in);
}

// Sum over all 2D lags of the squared autocorrelation of white noise blurred
// by the separable kernel k x k: it turns the sample count of a correlated
// field into the count of independent samples.
double squaredAutocorrelationSum(const std::vector<float>& k) {
    const int n = static_cast<int>(k.size());
    double energy = 0;
    for (float w : k) energy += static_cast<double>(w) * w;
    double sum1d = 0;
    for (int lag = -(n - 1); lag < n; ++lag) {
        double a = 0;
        for (int i = 0; i < n; ++i)
            if (i + lag >= 0 && i + lag < n) a += static_cast<double>(k[i]) * k[i + lag];
        sum1d += (a / energy) * (a / energy);
    }
    return sum1d * sum1d;
}

double kernelEnergy(double sigma) {
    double e = 0;
    for (float w : gaussKernel(sigma)) e += static_cast<double>(w) * w;
    return e;
}

// White noise of variance v blurred by the separable kernel kx x ky has
// variance v * (sum kx^2) * (sum ky^2); the coupled channel adds the other two
// channels' independent fields with the coupling factors squared.
TEST(ApplyGrain, StdDevOfTheAddedGrainMatchesTheSigmaTableIntensityAndSize) {
    struct Case {
        NegativeStock stock;
        float code;
        double intensity;
        double scale;
    };
    const Case cases[] = {
        {NegativeStock::Vision3_500T, 0.15f, 1.0, 1.0}, {NegativeStock::Vision3_500T, 0.30f, 1.0, 1.0},
        {NegativeStock::Vision3_500T, 0.45f, 0.5, 1.0}, {NegativeStock::Vision3_50D, 0.20f, 2.0, 1.0},
        {NegativeStock::Portra400, 0.60f, 1.0, 2.0},    {NegativeStock::TriX400, 0.30f, 1.0, 1.0},
    };
    const int border = 8;  // beyond every kernel radius here, so no clamped taps
    const int N = 256, W = N + 2 * border, H = N + 2 * border;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.stock)) + " at " + std::to_string(c.code));
        const GrainProfile g = grainProfile(c.stock);
        const Planes in = flat(W, H, c.code, c.code, c.code);
        const Planes out = grained(
            in, W, H, {.intensity = c.intensity, .stock = c.stock, .time = 12.0, .scaleX = c.scale, .scaleY = c.scale});
        const double sizes[3] = {g.sizeR * c.scale, g.sizeG * c.scale, g.sizeB * c.scale};
        const double* tables[3] = {g.sigR, g.sigG, g.sigB};
        double var[3];
        for (int ch = 0; ch < 3; ++ch) {
            const double s = c.intensity * grainSigma(c.code, tables[ch]);
            const double e = kernelEnergy(sizes[ch]);
            var[ch] = s * s / 3.0 * e * e;
        }
        // Coupled variance of each output channel: own field plus the two others.
        const double predicted[3] = {
            var[0] + g.corrRG * g.corrRG * var[1] + g.corrBR * g.corrBR * var[2],
            var[1] + g.corrRG * g.corrRG * var[0] + g.corrGB * g.corrGB * var[2],
            var[2] + g.corrGB * g.corrGB * var[1] + g.corrBR * g.corrBR * var[0],
        };
        const std::vector<float>* planes[3] = {&out.R, &out.G, &out.B};
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0, sumSq = 0;
            for (int y = border; y < H - border; ++y)
                for (int x = border; x < W - border; ++x) {
                    const double d = static_cast<double>((*planes[ch])[y * W + x]) - c.code;
                    sum += d;
                    sumSq += d * d;
                }
            const double n = static_cast<double>(N) * N;
            const double measured = std::sqrt(sumSq / n - (sum / n) * (sum / n));
            const double want = std::sqrt(predicted[ch]);
            // The relative standard error of a sample standard deviation is
            // sqrt(sum rho^2 / (2 n)) for a correlated Gaussian field; the
            // channel's own, widest-correlated field bounds rho. Five of them.
            const double rho2 = squaredAutocorrelationSum(gaussKernel(*std::max_element(sizes, sizes + 3)));
            const double tolerance = 5.0 * std::sqrt(rho2 / (2.0 * n));
            EXPECT_NEAR(measured / want, 1.0, tolerance) << "channel " << ch << ", tolerance " << tolerance;
        }
    }
}

// Mono stocks draw one field: before and after the size blur (the same for all
// three channels) each channel's grain is that field times its own sigma.
TEST(ApplyGrain, MonoStocksShareOneFieldScaledPerChannel) {
    for (NegativeStock stock : {NegativeStock::TriX400, NegativeStock::TMax100}) {
        const GrainProfile g = grainProfile(stock);
        const int W = 48, H = 32;
        const float codes[3] = {0.2f, 0.4f, 0.6f};
        const Planes in = flat(W, H, codes[0], codes[1], codes[2]);
        const Planes out = grained(in, W, H, {.intensity = 1.5, .stock = stock});
        const double sR = grainSigma(codes[0], g.sigR), sG = grainSigma(codes[1], g.sigG),
                     sB = grainSigma(codes[2], g.sigB);
        ASSERT_NE(sR, sG);
        for (std::size_t i = 0; i < out.R.size(); ++i) {
            const double r = out.R[i] - static_cast<double>(codes[0]);
            const double gg = out.G[i] - static_cast<double>(codes[1]);
            const double b = out.B[i] - static_cast<double>(codes[2]);
            // Float storage of code + grain limits the comparison to ~1e-7.
            EXPECT_NEAR(gg, r * sG / sR, 2e-7);
            EXPECT_NEAR(b, r * sB / sR, 2e-7);
        }
    }
}

TEST(ApplyGrain, CapsKeepBrightValuesAndOneButNoFloor) {
    struct Case {
        float code;
        double intensity;
        float cap;
    };
    const Case cases[] = {{2.0f, 1.0, 2.0f}, {1.2f, 1.0, 1.2f}, {0.5f, 50.0, 1.0f}, {0.97f, 20.0, 1.0f}};
    const int W = 64, H = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Planes out = grained(flat(W, H, c.code, c.code, c.code), W, H, {.intensity = c.intensity});
        for (const auto* plane : {&out.R, &out.G, &out.B}) {
            int atCap = 0, below = 0;
            for (float v : *plane) {
                ASSERT_LE(v, c.cap);
                atCap += v == c.cap;
                below += v < c.code;
            }
            EXPECT_GT(atCap, 0);
            EXPECT_GT(below, 0);
        }
    }
    const Planes strong = grained(flat(W, H, 0.1f, 0.1f, 0.1f), W, H, {.intensity = 50.0});
    EXPECT_LT(*std::min_element(strong.B.begin(), strong.B.end()), 0.0f);
}

TEST(ApplyGrain, NonFiniteCodeValuesStayAndLeaveTheirNeighboursFinite) {
    const int W = 16, H = 12;
    Planes in = flat(W, H, 0.3f, 0.3f, 0.3f);
    const std::size_t nanAt = 3 * W + 4, infAt = 7 * W + 9, minusInfAt = 10 * W + 2;
    for (auto* plane : {&in.R, &in.G, &in.B}) {
        (*plane)[nanAt] = kNaNf;
        (*plane)[infAt] = kInff;
        (*plane)[minusInfAt] = -kInff;
    }
    const Planes out = grained(in, W, H, {});
    for (const auto* plane : {&out.R, &out.G, &out.B})
        for (std::size_t i = 0; i < plane->size(); ++i) {
            const float v = (*plane)[i];
            if (i == nanAt)
                EXPECT_TRUE(std::isnan(v));
            else if (i == infAt)
                EXPECT_EQ(v, kInff);
            else if (i == minusInfAt)
                EXPECT_EQ(v, -kInff);
            else
                EXPECT_TRUE(std::isfinite(v)) << i;
        }
}

TEST(ApplyGrain, DegenerateShapesGetGrain) {
    struct Case {
        int W, H;
    };
    for (const Case c : {Case{1, 1}, Case{1, 9}, Case{9, 1}, Case{2, 2}}) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        const Planes in = flat(c.W, c.H, 0.3f, 0.4f, 0.5f);
        const Planes out = grained(in, c.W, c.H, {});
        expectBitIdentical(out, referenceGrain(in, c.W, c.H, {}));
        for (float v : out.G) EXPECT_NE(v, 0.4f);
    }
}

}  // namespace
}  // namespace sorvel

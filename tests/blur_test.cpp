#include "effects/blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "effects/blur_passes.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<float> randomPlane(int W, int H, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-2.0f, 6.0f);
    std::vector<float> p(static_cast<std::size_t>(W) * H);
    for (float& v : p) v = dist(rng);
    return p;
}

// Differences reported by position, so a failure shows where the fast path
// parts from the reference.
void expectBitIdentical(const std::vector<float>& got, const std::vector<float>& want, int W) {
    ASSERT_EQ(got.size(), want.size());
    int reported = 0;
    for (std::size_t i = 0; i < got.size() && reported < 5; ++i) {
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i])) {
            ADD_FAILURE() << "at (" << i % W << ", " << i / W << "): " << got[i] << " vs " << want[i];
            ++reported;
        }
    }
}

// The separable blur written the obvious way: every tap of every sample
// clamps its index, tap-major over a zeroed double row, one float rounding
// per pass.
void referenceBlur(std::vector<float>& data, int W, int H, double sigmaX, double sigmaY) {
    if (!std::isfinite(sigmaX) || !std::isfinite(sigmaY) || W < 1 || H < 1) return;
    if (sigmaX <= 0 && sigmaY <= 0) return;
    const std::vector<float> kx = gaussKernel(sigmaX);
    const std::vector<float> ky = gaussKernel(sigmaY);
    const int rx = static_cast<int>(kx.size() / 2);
    const int ry = static_cast<int>(ky.size() / 2);
    std::vector<float> tmp(data.size());
    std::vector<double> acc(W);
    for (int y = 0; y < H; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int k = -rx; k <= rx; ++k) {
            const double w = kx[k + rx];
            for (int x = 0; x < W; ++x) acc[x] += w * static_cast<double>(data[y * W + std::clamp(x + k, 0, W - 1)]);
        }
        for (int x = 0; x < W; ++x) tmp[y * W + x] = static_cast<float>(acc[x]);
    }
    for (int y = 0; y < H; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int k = -ry; k <= ry; ++k) {
            const double w = ky[k + ry];
            const int sy = std::clamp(y + k, 0, H - 1);
            for (int x = 0; x < W; ++x) acc[x] += w * static_cast<double>(tmp[sy * W + x]);
        }
        for (int x = 0; x < W; ++x) data[y * W + x] = static_cast<float>(acc[x]);
    }
}

// Resamplers written per output sample, straight from their definitions.
void referenceDownsample(const std::vector<float>& src, int W, int H, std::vector<float>& dst, int& w, int& h) {
    w = (W + 1) / 2;
    h = (H + 1) / 2;
    dst.assign(static_cast<std::size_t>(w) * h, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c0 = 2 * x, c1 = std::min(2 * x + 1, W - 1);
            const int r0 = 2 * y, r1 = std::min(2 * y + 1, H - 1);
            dst[y * w + x] = (src[r0 * W + c0] + src[r0 * W + c1] + src[r1 * W + c0] + src[r1 * W + c1]) * 0.25f;
        }
}

void referenceUpsample(const std::vector<float>& src, int w, int h, std::vector<float>& dst, int W, int H) {
    dst.assign(static_cast<std::size_t>(W) * H, 0.0f);
    const double sx = static_cast<double>(w) / W, sy = static_cast<double>(h) / H;
    auto S = [&](int row, int col) { return static_cast<double>(src[row * w + col]); };
    for (int y = 0; y < H; ++y) {
        const double fy = (y + 0.5) * sy - 0.5;
        const int y0 = static_cast<int>(std::floor(fy));
        const double ty = fy - y0;
        const int ya = std::max(y0, 0), yb = std::min(y0 + 1, h - 1);
        for (int x = 0; x < W; ++x) {
            const double fx = (x + 0.5) * sx - 0.5;
            const int x0 = static_cast<int>(std::floor(fx));
            const double tx = fx - x0;
            const int xa = std::max(x0, 0), xb = std::min(x0 + 1, w - 1);
            const double top = S(ya, xa) * (1 - tx) + tx * S(ya, xb);
            const double bottom = S(yb, xa) * (1 - tx) + tx * S(yb, xb);
            dst[y * W + x] = static_cast<float>(top * (1 - ty) + ty * bottom);
        }
    }
}

// blurPyramid from the reference passes: the level rule, each level's
// sigma-1 blur and halving, the remaining blur at the top and the upsamples
// back down, each a whole plane.
void referencePyramid(std::vector<float>& plane, int W, int H, double sigmaX, double sigmaY) {
    if (!std::isfinite(sigmaX) || !std::isfinite(sigmaY) || W < 32 || H < 32 || !(std::max(sigmaX, sigmaY) > 8.0)) {
        referenceBlur(plane, W, H, sigmaX, sigmaY);
        return;
    }
    const double varX = sigmaX > 0 ? sigmaX * sigmaX : 0.0, varY = sigmaY > 0 ? sigmaY * sigmaY : 0.0;
    struct Level {
        std::vector<float> p;
        int w, h;
    };
    std::vector<Level> levels{{plane, W, H}};
    double V = 4.0 / 3.0, s = 2.0, rx = 0, ry = 0;
    for (;;) {
        Level& cur = levels.back();
        referenceBlur(cur.p, cur.w, cur.h, 1.0, 1.0);
        Level next;
        referenceDownsample(cur.p, cur.w, cur.h, next.p, next.w, next.h);
        levels.push_back(std::move(next));
        rx = std::sqrt(std::max(varX - V, 0.0));
        ry = std::sqrt(std::max(varY - V, 0.0));
        const Level& top = levels.back();
        if (top.h < 32 || std::max(rx, ry) / s <= 8.0 || top.w < 32) break;
        V += s * s + s * s / 3.0;
        s *= 2.0;
    }
    referenceBlur(levels.back().p, levels.back().w, levels.back().h, rx / s, ry / s);
    for (std::size_t i = levels.size() - 1; i > 0; --i)
        referenceUpsample(levels[i].p, levels[i].w, levels[i].h, levels[i - 1].p, levels[i - 1].w, levels[i - 1].h);
    plane = levels[0].p;
}

// ---- gaussKernel ----

TEST(GaussKernel, DegenerateSigmasGiveTheSingleWeight) {
    for (double sigma : {0.0, -0.0, -1.0, -kInf, kNaN, kInf}) {
        SCOPED_TRACE(sigma);
        EXPECT_EQ(gaussKernel(sigma), std::vector<float>{1.0f});
    }
}

TEST(GaussKernel, SigmaOneHasSevenSymmetricNormalisedTaps) {
    const std::vector<float> k = gaussKernel(1.0);
    ASSERT_EQ(k.size(), 7u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k[i], k[6 - i]) << i;
    // 1 / (1 + 2 (e^-1/2 + e^-2 + e^-9/2)) and e^-1/2 of that.
    EXPECT_NEAR(k[3], 0.3990503, 1e-7);
    EXPECT_NEAR(k[2], 0.2420362, 1e-7);
    double sum = 0;
    for (float w : k) sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(GaussKernel, RadiusIsAtLeastOne) {
    const std::vector<float> k = gaussKernel(0.1);
    ASSERT_EQ(k.size(), 3u);
    EXPECT_NEAR(k[0], std::exp(-50.0), 1e-3 * std::exp(-50.0));
    EXPECT_EQ(k[0], k[2]);
    EXPECT_EQ(k[1], 1.0f);
}

TEST(GaussKernel, UnderflowingSigmaKeepsAFiniteCentre) {
    // 2 sigma^2 is 0 in double: the centre must still be 1, not 0/0.
    EXPECT_EQ(gaussKernel(1e-200), (std::vector<float>{0.0f, 1.0f, 0.0f}));
}

TEST(GaussKernel, RadiusOutOfRangeThrows) {
    for (double sigma : {4e8, std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(sigma);
        try {
            gaussKernel(sigma);
            ADD_FAILURE() << "no exception";
        } catch (const std::length_error& e) {
            EXPECT_EQ(std::string(e.what()), "Gaussian radius out of range");
        }
    }
}

// ---- blurSeparable ----

struct NoOpCase {
    const char* name;
    int W, H;
    double sigmaX, sigmaY;
};

TEST(BlurSeparable, LeavesThePlaneUntouched) {
    const NoOpCase cases[] = {
        {"both sigmas 0", 9, 7, 0.0, 0.0},         {"both negative", 9, 7, -1.0, -3.0},
        {"NaN sigmaX", 9, 7, kNaN, 2.0},           {"NaN sigmaY", 9, 7, 2.0, kNaN},
        {"infinite sigmaX", 9, 7, kInf, 2.0},      {"infinite sigmaY", 9, 7, 2.0, -kInf},
        {"W 0", 0, 7, 2.0, 2.0},                   {"H 0", 9, 0, 2.0, 2.0},
        {"negative size", -9, 7, 2.0, 2.0},
    };
    for (const NoOpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> original = randomPlane(9, 7, 3);
        std::vector<float> plane = original;
        blurSeparable(plane.data(), c.W, c.H, c.sigmaX, c.sigmaY);
        expectBitIdentical(plane, original, 9);
    }
}

TEST(BlurSeparable, ConstantPlaneStaysConstant) {
    std::vector<float> plane(40 * 30, 0.7f);
    blurSeparable(plane.data(), 40, 30, 3.0, 5.0);
    for (float v : plane) ASSERT_NEAR(v, 0.7f, 1e-6f);
}

// Clamp to edge: with an impulse in a corner, the output at distance d from
// that corner along an axis is the kernel's tail sum of taps k <= -d (all the
// taps that clamp onto the corner), and nothing lands outside the plane.
TEST(BlurSeparable, CornerImpulseRepeatsTheCornerInsteadOfReadingOutside) {
    const int W = 16, H = 12;
    const double sigmaX = 2.0, sigmaY = 1.0;
    const std::vector<float> kx = gaussKernel(sigmaX), ky = gaussKernel(sigmaY);
    auto tail = [](const std::vector<float>& k, int d) {
        const int r = static_cast<int>(k.size() / 2);
        double t = 0;
        for (int j = -r; j <= -d; ++j) t += k[j + r];
        return t;
    };
    for (bool farCorner : {false, true}) {
        SCOPED_TRACE(farCorner ? "bottom right" : "top left");
        std::vector<float> plane(W * H, 0.0f);
        const int cx = farCorner ? W - 1 : 0, cy = farCorner ? H - 1 : 0;
        plane[cy * W + cx] = 1.0f;
        blurSeparable(plane.data(), W, H, sigmaX, sigmaY);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_NEAR(plane[y * W + x], tail(kx, std::abs(x - cx)) * tail(ky, std::abs(y - cy)), 1e-6)
                    << x << ", " << y;
    }
}

struct ShapeCase {
    int W, H;
    double sigmaX, sigmaY;
};

// The fast path splits each row into clamped edge columns and a clamp-free
// interior and folds up to eight taps into one sweep (so 7, 9, 13, 17, 49 and
// 73 taps end on different partial groups); none of that may change a bit.
TEST(BlurSeparable, MatchesTheReferenceBitForBit) {
    const ShapeCase cases[] = {
        {37, 23, 0.6, 0.6},  {37, 23, 2.0, 2.0},  {64, 48, 8.0, 8.0},  {101, 7, 3.0, 1.0},
        {40, 30, 1.0, 1.3},  {90, 80, 2.7, 12.0},
        {7, 5, 3.0, 3.0},    // radius 9 > W and > H
        {20, 20, 4.0, 0.5},  // radius 12 > W / 2: no interior
        {25, 9, 4.0, 4.0},   // interior of one column
        {1, 50, 2.0, 2.0},   {50, 1, 2.0, 2.0},   {1, 1, 5.0, 5.0},
        {33, 17, 2.5, 0.0},  {33, 17, 0.0, 2.5},  {33, 17, -1.0, 1.5}, {200, 3, 0.1, 12.0},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " sigma " << c.sigmaX << ", " << c.sigmaY);
        std::vector<float> want = randomPlane(c.W, c.H, 17u * c.W + c.H);
        std::vector<float> got = want;
        referenceBlur(want, c.W, c.H, c.sigmaX, c.sigmaY);
        blurSeparable(got.data(), c.W, c.H, c.sigmaX, c.sigmaY);
        expectBitIdentical(got, want, c.W);
    }
}

// Planes large enough to be split into bands of rows on the pool: bands at
// least twice the vertical radius high take the horizontal rows around their
// ends from the next band when it has made them already (and make them
// themselves when it has not); shorter ones make every row their taps reach;
// the rows next to band boundaries, which neighbouring bands still read, are
// written last. Radii from below to well above the band height, bands just
// over and at twice the radius on 15 workers, and a row band of one row.
TEST(BlurSeparable, BandedPlanesMatchTheReferenceBitForBit) {
    const ShapeCase cases[] = {
        {300, 200, 0.6, 0.6}, {300, 200, 3.0, 3.0}, {300, 200, 12.5, 12.5}, {257, 131, 2.0, 20.0},
        {300, 200, 0.0, 7.0}, {300, 200, 7.0, -1.0}, {40, 1000, 5.0, 9.0},  {2000, 17, 4.0, 30.0},
        {300, 300, 1.5, 3.0}, {300, 270, 3.0, 3.0},
    };
    ASSERT_GE(300u * 200u, kParallelMinSamples);
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " sigma " << c.sigmaX << ", " << c.sigmaY);
        std::vector<float> want = randomPlane(c.W, c.H, 29u * c.W + c.H);
        std::vector<float> got = want;
        referenceBlur(want, c.W, c.H, c.sigmaX, c.sigmaY);
        blurSeparable(got.data(), c.W, c.H, c.sigmaX, c.sigmaY);
        expectBitIdentical(got, want, c.W);
    }
}

// A vertical radius times width beyond the ring budget: every row is blurred
// horizontally into a plane first.
TEST(BlurSeparable, RingBeyondItsBudgetMatchesTheReference) {
    const int W = 8192, H = 130;
    ASSERT_GT(static_cast<std::size_t>(W) * H * sizeof(float), kBlurRingMaxBytes);  // radius 90 > H: all rows
    std::vector<float> want = randomPlane(W, H, 41);
    std::vector<float> got = want;
    referenceBlur(want, W, H, 1.5, 30.0);
    blurSeparable(got.data(), W, H, 1.5, 30.0);
    expectBitIdentical(got, want, W);
}

// Several planes in one pass, each with its own sigmas (no-ops among them):
// each gets exactly its own blur.
TEST(BlurSeparable, PlanesInOnePassEachGetTheirOwnBlur) {
    const int W = 240, H = 150;
    const double sigmas[][2] = {{2.0, 2.0}, {0.0, 0.0}, {6.0, 0.7}, {kNaN, 3.0}, {0.5, 11.0}};
    std::vector<std::vector<float>> got, want;
    std::vector<PlaneBlur> planes;
    for (std::size_t i = 0; i < std::size(sigmas); ++i) {
        want.push_back(randomPlane(W, H, 60 + static_cast<std::uint32_t>(i)));
        got.push_back(want.back());
        referenceBlur(want.back(), W, H, sigmas[i][0], sigmas[i][1]);
    }
    for (std::size_t i = 0; i < std::size(sigmas); ++i) planes.push_back({got[i].data(), sigmas[i][0], sigmas[i][1]});
    blurSeparable(planes, W, H);
    for (std::size_t i = 0; i < std::size(sigmas); ++i) {
        SCOPED_TRACE(i);
        expectBitIdentical(got[i], want[i], W);
    }
}

// A combine that throws ends the run with its exception: the passes after it
// never start, and the pool serves the next run.
TEST(BlurPasses, AThrowingCombineEndsTheRun) {
    const int W = 300, H = 200;
    std::vector<float> src = randomPlane(W, H, 3), mid(src.size(), -1.0f), last(src.size(), -1.0f);
    BlurJob first;
    first.W = W;
    first.H = H;
    first.source = src.data();
    first.blurs[0] = {2.0, 2.0};
    first.dest = mid.data();
    first.combine = [](int y, const float* const*, float*) {
        if (y == 150) throw std::runtime_error("row 150");
    };
    BlurJob second = first;
    second.source = mid.data();
    second.dest = last.data();
    second.combine = {};
    BlurPasses passes;
    passes.addBlurs(std::span<const BlurJob>(&first, 1));
    passes.addBlurs(std::span<const BlurJob>(&second, 1));
    try {
        passes.run();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "row 150");
    }
    EXPECT_EQ(last, std::vector<float>(src.size(), -1.0f));

    std::vector<float> want = src, got = src;
    referenceBlur(want, W, H, 2.0, 2.0);
    blurSeparable(got.data(), W, H, 2.0, 2.0);
    expectBitIdentical(got, want, W);
}

// Blurs started from pool workers run inline there, with each worker's own
// accumulator sized for a different width.
TEST(BlurSeparable, FromInsidePoolWorkersMatchesTheReference) {
    const int widths[] = {13, 90, 31, 250, 7, 64, 128, 3};
    std::vector<std::vector<float>> got, want;
    for (int i = 0; i < 8; ++i) {
        want.push_back(randomPlane(widths[i], 19, 100 + i));
        got.push_back(want.back());
        referenceBlur(want.back(), widths[i], 19, 2.0, 3.0);
    }
    parallelFor(0, 8, [&](int b, int e) {
        for (int i = b; i < e; ++i) blurSeparable(got[i].data(), widths[i], 19, 2.0, 3.0);
    });
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(widths[i]);
        expectBitIdentical(got[i], want[i], widths[i]);
    }
    // A banded plane: all its bands then run one after another on the worker.
    std::vector<float> big = randomPlane(300, 200, 7), bigWant = big;
    referenceBlur(bigWant, 300, 200, 4.0, 6.0);
    parallelFor(0, 2, [&](int b, int) {
        if (b == 0) blurSeparable(big.data(), 300, 200, 4.0, 6.0);
    });
    expectBitIdentical(big, bigWant, 300);
}

// ---- downsample2x / upsampleBilinear ----

TEST(Downsample2x, OddSidesAverageTheLastColumnAndRowWithThemselves) {
    const int W = 5, H = 3;
    std::vector<float> src(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src[y * W + x] = static_cast<float>(x + 10 * y);
    std::vector<float> dst(99, -1.0f);
    int w = 0, h = 0;
    downsample2x(src, W, H, dst, w, h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(dst, (std::vector<float>{5.5f, 7.5f, 9.0f, 20.5f, 22.5f, 24.0f}));
}

struct ResizeCase {
    int srcW, srcH, dstW, dstH;
};

TEST(Downsample2x, MatchesTheReferenceBitForBit) {
    const ResizeCase cases[] = {{64, 48, 0, 0}, {37, 23, 0, 0}, {1, 1, 0, 0}, {1, 9, 0, 0}, {10, 1, 0, 0}};
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH);
        const std::vector<float> src = randomPlane(c.srcW, c.srcH, 21);
        std::vector<float> got, want;
        int gw = 0, gh = 0, ww = 0, wh = 0;
        downsample2x(src, c.srcW, c.srcH, got, gw, gh);
        referenceDownsample(src, c.srcW, c.srcH, want, ww, wh);
        EXPECT_EQ(gw, ww);
        EXPECT_EQ(gh, wh);
        expectBitIdentical(got, want, ww);
    }
}

// The fast path blends each source row horizontally once and reuses it for
// the output rows that share it.
// Exact doublings of the width take a path without gathers.
TEST(UpsampleBilinear, MatchesTheReferenceBitForBit) {
    const ResizeCase cases[] = {
        {32, 18, 64, 36},   {33, 17, 65, 34}, {7, 5, 23, 13}, {240, 135, 480, 270}, {20, 20, 7, 9},
        {1, 1, 5, 4},       {5, 1, 9, 3},     {1, 6, 3, 11},  {1, 4, 2, 8},         {2, 3, 4, 6},
        {150, 90, 300, 180}, {150, 90, 600, 361}, {301, 171, 602, 341},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " to " << c.dstW << "x" << c.dstH);
        const std::vector<float> src = randomPlane(c.srcW, c.srcH, 23);
        std::vector<float> got, want;
        upsampleBilinear(src, c.srcW, c.srcH, got, c.dstW, c.dstH);
        referenceUpsample(src, c.srcW, c.srcH, want, c.dstW, c.dstH);
        expectBitIdentical(got, want, c.dstW);
    }
}

TEST(UpsampleBilinear, MapsPixelCentres) {
    // Source (x, y) = x + 2y. Doubling puts the output centres at -1/4, 1/4,
    // 3/4 and 5/4 source pixels; the outer ones clamp onto the edge.
    const std::vector<float> src = {0.0f, 1.0f, 2.0f, 3.0f};
    std::vector<float> dst;
    upsampleBilinear(src, 2, 2, dst, 4, 4);
    const float u[4] = {0.0f, 0.25f, 0.75f, 1.0f};
    ASSERT_EQ(dst.size(), 16u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[y * 4 + x], u[x] + 2 * u[y]) << x << ", " << y;

    // Equal sizes copy exactly; a 3-wide row widened to 6 interpolates with
    // the ratio 1/2 along x only.
    std::vector<float> same;
    upsampleBilinear(dst, 4, 4, same, 4, 4);
    EXPECT_EQ(same, dst);
    std::vector<float> wide;
    upsampleBilinear({0.0f, 4.0f, 8.0f}, 3, 1, wide, 6, 1);
    EXPECT_EQ(wide, (std::vector<float>{0.0f, 1.0f, 3.0f, 5.0f, 7.0f, 8.0f}));
}

TEST(UpsampleBilinear, EmptySourceGivesZeros) {
    std::vector<float> dst(3, 5.0f);
    upsampleBilinear({}, 0, 0, dst, 4, 2);
    EXPECT_EQ(dst, std::vector<float>(8, 0.0f));
}

// ---- blurPyramid ----

TEST(BlurPyramid, SmallSigmasAndNarrowPlanesAreTheSeparableBlur) {
    const ShapeCase cases[] = {
        {64, 64, 8.0, 8.0}, {64, 64, 8.0, 3.0}, {31, 64, 20.0, 20.0}, {64, 31, 20.0, 20.0},
        {64, 64, kNaN, 20.0}, {64, 64, 20.0, kInf},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " sigma " << c.sigmaX << ", " << c.sigmaY);
        std::vector<float> want = randomPlane(c.W, c.H, 5);
        std::vector<float> got = want;
        blurSeparable(want.data(), c.W, c.H, c.sigmaX, c.sigmaY);
        blurPyramid(got, c.W, c.H, c.sigmaX, c.sigmaY);
        expectBitIdentical(got, want, c.W);
    }
}

// Against the pyramid built from the reference passes, on planes split into
// bands: one to four levels, axes with different sigmas, odd sides, and the
// narrow side stopping the halvings.
TEST(BlurPyramid, MatchesTheReferencePassesBitForBit) {
    const ShapeCase cases[] = {
        {400, 300, 12.0, 12.0}, {400, 300, 40.0, 25.0}, {333, 211, 9.0, 60.0},
        {517, 129, 50.0, 50.0}, {640, 480, 120.0, 0.0}, {256, 256, kInf, 40.0},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " sigma " << c.sigmaX << ", " << c.sigmaY);
        std::vector<float> want = randomPlane(c.W, c.H, 13u * c.W + c.H);
        std::vector<float> got = want;
        referencePyramid(want, c.W, c.H, c.sigmaX, c.sigmaY);
        blurPyramid(got, c.W, c.H, c.sigmaX, c.sigmaY);
        expectBitIdentical(got, want, c.W);
    }
}

TEST(BlurPyramid, OneLevelIsBlurHalveBlurUpsample) {
    std::vector<float> plane = randomPlane(64, 64, 9);
    std::vector<float> want = plane;
    blurSeparable(want.data(), 64, 64, 1.0, 1.0);
    std::vector<float> level;
    int w = 0, h = 0;
    downsample2x(want, 64, 64, level, w, h);
    const double rest = std::sqrt(81.0 - 4.0 / 3.0) / 2.0;
    blurSeparable(level.data(), w, h, rest, rest);
    upsampleBilinear(level, w, h, want, 64, 64);

    blurPyramid(plane, 64, 64, 9.0, 9.0);
    expectBitIdentical(plane, want, 64);
}

// Two halvings with different sigmas per axis on a non-square plane, so a
// swapped axis or a level popped in the wrong order shows.
TEST(BlurPyramid, TwoLevelsKeepAxesAndLevelOrder) {
    const int W = 160, H = 96;
    const double sigmaX = 24.0, sigmaY = 19.0;
    std::vector<float> plane = randomPlane(W, H, 11);
    std::vector<float> want = plane;
    blurSeparable(want.data(), W, H, 1.0, 1.0);
    std::vector<float> l1, l2;
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    downsample2x(want, W, H, l1, w1, h1);  // 80 x 48, scale 2
    blurSeparable(l1.data(), w1, h1, 1.0, 1.0);
    downsample2x(l1, w1, h1, l2, w2, h2);  // 40 x 24, scale 4
    const double V = 4.0 / 3.0 + 4.0 + 4.0 / 3.0;
    blurSeparable(l2.data(), w2, h2, std::sqrt(sigmaX * sigmaX - V) / 4.0, std::sqrt(sigmaY * sigmaY - V) / 4.0);
    upsampleBilinear(l2, w2, h2, l1, w1, h1);
    upsampleBilinear(l1, w1, h1, want, W, H);

    blurPyramid(plane, W, H, sigmaX, sigmaY);
    expectBitIdentical(plane, want, W);
}

// On a smooth image the pyramid approximates the direct blur. The test image
// is a broad blob that is flat at the borders (at the borders the levels'
// coarser clamping differs by design). The bilinear upsamples add about
// 3/16 s^2 of variance per level that the bookkeeping does not count
// (3 + 0.75 px^2 here, against 400); the blob's peak moves by
// 0.5 * 900 / 1300^2 = 2.7e-4 per px^2, about 1e-3 in all (1.3e-3 measured).
// The tolerance leaves twice that, and still catches a level blurred without
// subtracting the variance already applied (+6.7 px^2).
TEST(BlurPyramid, AgreesWithTheSeparableBlurOnASmoothImage) {
    const int N = 256;
    std::vector<float> plane(N * N);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const double dx = x - 128.0, dy = y - 120.0;
            plane[y * N + x] = static_cast<float>(0.5 + 0.5 * std::exp(-(dx * dx + dy * dy) / (2 * 30.0 * 30.0)));
        }
    std::vector<float> direct = plane;
    blurSeparable(direct.data(), N, N, 20.0, 20.0);
    blurPyramid(plane, N, N, 20.0, 20.0);
    float worst = 0;
    for (int i = 0; i < N * N; ++i) worst = std::max(worst, std::abs(plane[i] - direct[i]));
    EXPECT_LT(worst, 2.5e-3f);
}

}  // namespace
}  // namespace sorvel

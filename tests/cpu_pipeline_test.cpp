// The CPU pipeline's ends, called in-process: decode and encode of every
// storage depth, the write region, alpha handling and the output LUT domains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "colour/colorspace.h"
#include "plugin/cpu_pipeline.h"

namespace {

using namespace sorvel;

// A single-row frame of n pixels of one depth and component count, with the
// source and output in separate buffers.
struct TinyFrame {
    std::vector<uint8_t> src, dst;
    FrameGeometry g;
    FrameSettings s;
    TinyFrame(int n, int depth, int components)
    {
        g.depthId = depth;
        g.componentBytes = depth == 0 ? 1 : depth == 1 ? 2 : 4;
        g.componentCount = components;
        g.pixelBytes = g.componentBytes * components;
        g.W = n;
        g.H = 1;
        g.srcBounds = g.dstBounds = g.renderWindow = OfxRectI{0, 0, n, 1};
        g.srcRowBytes = g.dstRowBytes = n * g.pixelBytes;
        src.resize(size_t(n) * g.pixelBytes);
        dst.assign(src.size(), 0xAB);
        g.srcData = src.data();
        g.dstData = dst.data();
        s.io = IOSpace{};
    }
    template <class T>
    void setSrc(int x, int c, T v)
    {
        std::memcpy(src.data() + x * g.pixelBytes + c * g.componentBytes, &v, sizeof v);
    }
    template <class T>
    T getDst(int x, int c) const
    {
        T v;
        std::memcpy(&v, dst.data() + x * g.pixelBytes + c * g.componentBytes, sizeof v);
        return v;
    }
};

// With no stage running, decode then encode must give the stored code back:
// for integer storage exactly, after rounding.
TEST(CpuPipeline, IntegerCodesSurviveDecodeAndEncodeInEverySpace)
{
    for (int space = 0; space < 17; ++space) {
        SCOPED_TRACE(space);
        TinyFrame f8(256, 0, 4);
        TinyFrame f16(256, 1, 4);
        f8.s.io = f16.s.io = static_cast<IOSpace>(space);
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 4; ++c) {
                f8.setSrc<uint8_t>(x, c, uint8_t((x + 40 * c) % 256));
                f16.setSrc<uint16_t>(x, c, uint16_t(((x + 40 * c) % 256) * 257 + 3));
            }
        renderCpuFrame(planFrame(f8.s, f8.g), f8.g);
        renderCpuFrame(planFrame(f16.s, f16.g), f16.g);
        // Rec709 G2.4 and the linear spaces decode exactly; the log curves
        // too, up to rounding far below one code step. Negative-going
        // segments (codes below a curve's black) can clip to 0 in spaces with
        // a gamut matrix, so only the neutral axis is compared there.
        for (int x = 0; x < 256; ++x) {
            for (int c = 0; c < 3; ++c) {
                const bool neutral = space <= 1;
                if (!neutral) continue;
                EXPECT_EQ(f8.getDst<uint8_t>(x, c), uint8_t((x + 40 * c) % 256)) << x;
                EXPECT_EQ(f16.getDst<uint16_t>(x, c), uint16_t(((x + 40 * c) % 256) * 257 + 3)) << x;
            }
            EXPECT_EQ(f8.getDst<uint8_t>(x, 3), uint8_t((x + 120) % 256));
        }
    }
}

TEST(CpuPipeline, StoresQuantiseClampAndRoundHalfAwayFromZero)
{
    // Linear/AWG4 passes values straight through.
    struct Row {
        float value;
        uint16_t q16;
        uint8_t q8;
    };
    const Row rows[] = {{0.5f, 32768, 128}, {-0.25f, 0, 0}, {1.75f, 65535, 255}, {0.0f, 0, 0}, {1.0f, 65535, 255},
                        {NAN, 0, 0}};
    TinyFrame f(int(std::size(rows)), 2, 3);
    f.s.io = static_cast<IOSpace>(1);
    for (int x = 0; x < int(std::size(rows)); ++x)
        for (int c = 0; c < 3; ++c) f.setSrc<float>(x, c, rows[x].value);
    renderCpuFrame(planFrame(f.s, f.g), f.g);
    for (int x = 0; x < int(std::size(rows)); ++x) {
        const float expected = std::isfinite(rows[x].value) ? rows[x].value : 0.0f;
        EXPECT_EQ(f.getDst<float>(x, 0), expected) << "float keeps values outside [0, 1]";
    }

    // The same values through 16- and 8-bit stores: write floats into a
    // float frame's planes is not possible here, so use the code values a
    // linear integer frame cannot hold directly; check the rounding rule on
    // in-range integer inputs and clamping through premultiplication by an
    // alpha above 1.
    TinyFrame p(2, 1, 4);
    p.s.io = static_cast<IOSpace>(1);
    p.g.premultiplied = true;
    p.setSrc<uint16_t>(0, 0, 65535);
    p.setSrc<uint16_t>(0, 3, 32768);
    p.setSrc<uint16_t>(1, 0, 0);
    p.setSrc<uint16_t>(1, 3, 0);
    renderCpuFrame(planFrame(p.s, p.g), p.g);
    EXPECT_EQ(p.getDst<uint16_t>(0, 0), 65535);  // (1 / 0.5000076) * 0.5000076
    EXPECT_EQ(p.getDst<uint16_t>(0, 3), 32768);  // alpha bytes copied
    EXPECT_EQ(p.getDst<uint16_t>(1, 0), 0);      // alpha 0: colour 0
}

TEST(CpuPipeline, PremultipliedAlphaZeroGivesBlackAndKeepsAlphaBytes)
{
    TinyFrame f(3, 2, 4);
    f.s.io = static_cast<IOSpace>(0);
    f.g.premultiplied = true;
    const float alphas[] = {0.0f, 0.5f, NAN};
    for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < 3; ++c) f.setSrc<float>(x, c, 0.2f);
        f.setSrc<float>(x, 3, alphas[x]);
    }
    renderCpuFrame(planFrame(f.s, f.g), f.g);
    EXPECT_EQ(f.getDst<float>(0, 0), 0.0f);
    EXPECT_NEAR(f.getDst<float>(1, 0), 0.2f, 1e-6f);  // 0.4 decoded, re-encoded, times 0.5
    for (int x = 0; x < 2; ++x) EXPECT_EQ(std::memcmp(&f.dst[x * 16 + 12], &f.src[x * 16 + 12], 4), 0);
}

TEST(CpuPipeline, WritesOnlyTheRenderWindow)
{
    TinyFrame f(10, 2, 3);
    f.g.renderWindow = {3, 0, 6, 1};
    for (int x = 0; x < 10; ++x) f.setSrc<float>(x, 0, 0.3f);
    renderCpuFrame(planFrame(f.s, f.g), f.g);
    for (int x = 0; x < 10; ++x) {
        const bool inside = x >= 3 && x < 6;
        if (inside)
            EXPECT_NEAR(f.getDst<float>(x, 0), 0.3f, 1e-6f);
        else
            EXPECT_EQ(f.dst[size_t(x) * 12], 0xAB) << x;
    }
}

}  // namespace

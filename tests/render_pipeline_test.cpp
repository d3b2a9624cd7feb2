// The CPU road through the real bundle, with the defaults (so every stage
// the defaults switch on runs): tiles, sources with other bounds, row
// layouts, premultiplication and RGB images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effect_fixture.h"

namespace {

using halvorn_test::EffectTest;
using halvorn_test::floatLayout;
using halvorn_test::testPixel;
using ofxhost::Components;
using ofxhost::Image;
using ofxhost::ImageLayout;

constexpr OfxRectI kFrame{0, 0, 40, 28};

class RenderPipelineTest : public EffectTest {
protected:
    Image renderFull(const Image& source, double time = 3.0)
    {
        Image s = source;
        ImageLayout layout = source.layout();
        layout.rowBytes = 0;
        Image d(layout);
        auto args = attachFrame(s, d, time);
        EXPECT_EQ(inst().render(args), kOfxStatOK);
        return d;
    }
};

// Hosts render tiles and rely on them matching the full frame.
TEST_F(RenderPipelineTest, TilesEqualTheSameAreaOfAFullRender)
{
    Image src(floatLayout(kFrame));
    src.fill(testPixel);
    const Image full = renderFull(src);

    const OfxRectI tiles[] = {{0, 0, 40, 28}, {0, 0, 13, 9}, {13, 9, 40, 28}, {7, 20, 8, 21}, {39, 0, 40, 28}};
    for (const auto& tile : tiles) {
        SCOPED_TRACE(testing::Message() << tile.x1 << "," << tile.y1 << "," << tile.x2 << "," << tile.y2);
        Image dst(floatLayout(kFrame));
        auto args = attachFrame(src, dst, 3.0);
        args.window = tile;
        ASSERT_EQ(inst().render(args), kOfxStatOK);
        EXPECT_TRUE(ofxhost::samePixels(full, dst, tile));
    }
}

// With every stage on, tiles and sources whose bounds differ from the
// output's still give the pixels of the full render: grain, weave and the
// blurs see the whole source whatever window is written.
TEST_F(RenderPipelineTest, EveryStageOnTilesAndOffsetSourcesMatchTheFullRender)
{
    for (const char* name : {"detail", "gateWeave", "flicker", "bloom", "blackWhite"}) inst().setParam(name, 0.6);
    inst().setParam("negStock", 10);
    inst().setParam("colorProcess", 12);  // Push (+1): couples into the grain
    inst().setParam("ioSpace", 2);

    const OfxRectI srcBounds{-6, 4, 50, 40};
    Image src(floatLayout(srcBounds));
    src.fill(testPixel);
    Image full(floatLayout(srcBounds));
    auto args = attachFrame(src, full, 12.0);
    ASSERT_EQ(inst().render(args), kOfxStatOK);

    // An output smaller than and offset from the source.
    Image dst(floatLayout({0, 0, 44, 30}));
    dst.fill([](int, int) { return std::array<double, 4>{-3, -3, -3, -3}; });
    args = attachFrame(src, dst, 12.0);
    const OfxRectI tiles[] = {{0, 0, 44, 30}, {0, 4, 20, 17}, {20, 17, 44, 30}, {31, 9, 32, 10}};
    for (const auto& tile : tiles) {
        SCOPED_TRACE(testing::Message() << tile.x1 << "," << tile.y1 << "," << tile.x2 << "," << tile.y2);
        args.window = tile;
        ASSERT_EQ(inst().render(args), kOfxStatOK);
        const OfxRectI written{std::max(tile.x1, 0), std::max(tile.y1, 4), std::min(tile.x2, 44), std::min(tile.y2, 30)};
        EXPECT_TRUE(ofxhost::samePixels(full, dst, written));
    }
    EXPECT_EQ(dst.channel(10, 2, 0), -3.0);  // below the source: never written
}

// Row padding and bottom-up rows change where pixels live, not their values.
TEST_F(RenderPipelineTest, RowLayoutsGiveTheSamePixels)
{
    Image src(floatLayout(kFrame));
    src.fill(testPixel);
    const Image reference = renderFull(src);
    for (int rowBytes : {40 * 16 + 12, -(40 * 16), -(40 * 16 + 20)}) {
        SCOPED_TRACE(rowBytes);
        ImageLayout layout = floatLayout(kFrame);
        layout.rowBytes = rowBytes;
        Image s(layout), d(layout);
        s.fill(testPixel);
        auto args = attachFrame(s, d, 3.0);
        ASSERT_EQ(inst().render(args), kOfxStatOK);
        EXPECT_TRUE(ofxhost::samePixels(reference, d, kFrame));
    }
}

// Unpremultiplied in, multiplied again on the way out: a premultiplied
// source gives the unpremultiplied result times alpha, alpha copied.
TEST_F(RenderPipelineTest, PremultipliedSourceIsDividedAndMultipliedByAlpha)
{
    // Column 0 is fully transparent; its premultiplied colour decodes as 0, so
    // the straight image holds 0 there too and both frames decode alike.
    Image straight(floatLayout(kFrame));
    straight.fill([](int x, int y) {
        auto p = testPixel(x, y);
        if (x == 0) p = {0.0, 0.0, 0.0, 0.0};
        return p;
    });
    ImageLayout premultLayout = floatLayout(kFrame);
    premultLayout.premultiplication = kOfxImagePreMultiplied;
    Image premult(premultLayout);
    premult.fill([](int x, int y) {
        auto p = testPixel(x, y);
        if (x == 0) p[3] = 0.0;
        return std::array<double, 4>{p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
    });

    const Image a = renderFull(straight);
    const Image b = renderFull(premult);
    for (int y = 0; y < kFrame.y2; ++y)
        for (int x = 0; x < kFrame.x2; ++x) {
            const double alpha = premult.channel(x, y, 3);
            ASSERT_EQ(b.channel(x, y, 3), alpha);
            for (int c = 0; c < 3; ++c) {
                const double expected = x == 0 ? 0.0 : a.channel(x, y, c) * alpha;
                ASSERT_NEAR(b.channel(x, y, c), expected, 1e-5 * std::max(1.0, std::abs(expected)))
                    << x << "," << y << " c" << c;
            }
        }
}

TEST_F(RenderPipelineTest, RgbImagesRenderLikeTheColourOfRgba)
{
    Image rgba(floatLayout(kFrame));
    rgba.fill(testPixel);
    Image rgb(floatLayout(kFrame, Components::RGB));
    rgb.fill(testPixel);
    const Image a = renderFull(rgba);
    const Image b = renderFull(rgb);
    for (int y = 0; y < kFrame.y2; ++y)
        for (int x = 0; x < kFrame.x2; ++x) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(b.channel(x, y, c), a.channel(x, y, c));
            ASSERT_EQ(a.channel(x, y, 3), rgba.channel(x, y, 3));  // alpha bytes copied
        }
}

// 8- and 16-bit frames take the CPU road too; with the GPU enabled they are
// refused.
TEST_F(RenderPipelineTest, IntegerDepthsRenderOnTheCpu)
{
    for (auto depth : {ofxhost::PixelDepth::Byte, ofxhost::PixelDepth::Short}) {
        ImageLayout layout = floatLayout(kFrame);
        layout.depth = depth;
        Image s(layout), d(layout);
        s.fill(testPixel);
        auto args = attachFrame(s, d, 1.0);
        EXPECT_EQ(inst().render(args), kOfxStatOK);
        args.metalEnabled = 1;
        args.metalCommandQueue = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(inst().render(args), kOfxStatErrUnsupported);
    }
}

// Lanczos-3 rings around a bright light: black rings, down to code -100 of
// 1023 around a lamp at code 0.85 in a 0.35 field. Every resampled channel
// stays within the range of the samples its window weighs, so the weave
// neither darkens the field next to a light nor brightens the light.
TEST_F(RenderPipelineTest, GateWeaveDoesNotRingAroundLights)
{
    struct Case {
        const char* name;
        int ioSpace;
        std::array<double, 3> field, light;
        double radius;  // of the light around the frame centre; a square for the lamp
    };
    const Case cases[] = {
        {"4 x 4 lamp at code 0.85 in a LogC4 field of 0.35", 0, {0.35, 0.35, 0.35}, {0.85, 0.85, 0.85}, 0.0},
        {"sun disc on a linear sky", 1, {0.45, 0.5, 0.6}, {48.0, 46.0, 42.0}, 4.5},
    };
    halvorn_test::switchEverythingOff(inst());
    inst().setParam("gateWeave", 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inst().setParam("ioSpace", c.ioSpace);
        Image src(floatLayout(kFrame));
        src.fill([&](int x, int y) {
            const double dx = x - 20, dy = y - 14;
            const bool lit = c.radius > 0 ? dx * dx + dy * dy <= c.radius * c.radius
                                          : x >= 18 && x < 22 && y >= 12 && y < 16;
            const auto& v = lit ? c.light : c.field;
            return std::array<double, 4>{v[0], v[1], v[2], 1.0};
        });
        // Frame 0 moves the picture by about (0.44, 0.68) pixels.
        const Image out = renderFull(src, 0.0);
        bool moved = false;
        for (int y = 0; y < kFrame.y2; ++y)
            for (int x = 0; x < kFrame.x2; ++x)
                for (int k = 0; k < 3; ++k) {
                    const double v = out.channel(x, y, k);
                    ASSERT_GE(v, c.field[k] - 1e-6) << x << ", " << y << " channel " << k;
                    ASSERT_LE(v, c.light[k] + 1e-6 * c.light[k]) << x << ", " << y << " channel " << k;
                    moved |= std::fabs(v - src.channel(x, y, k)) > 1e-3;
                }
        EXPECT_TRUE(moved);
    }
}

}  // namespace

// The eight embedded look tables: their stated format and corners, and that
// each is smooth, monotonic along the neutral axis and keeps its character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>

#include "colour/colorspace.h"
#include "looks/embedded_tables.h"
#include "looks/print_catalogue.h"
#include "lut/lut3d.h"

namespace sorvel {
namespace {

struct TableCase {
    const char* name;
    const float* data;
    int n;
    double rangeMin, rangeMax;
    double black[3];
    double white[3];
};

const TableCase kTables[] = {
    {"Kodak 2383", LOOK_KODAK2383_33, 33, 0.0929, 0.4515, {0.0929, 0.1362, 0.1315}, {0.4515, 0.4127, 0.4079}},
    {"Fuji 3513", LOOK_FUJI3513_33, 33, 0.0929, 0.4620, {0.0929, 0.1305, 0.1302}, {0.4620, 0.4239, 0.4114}},
    {"Fuji 3510", LOOK_FUJI3510_33, 33, 0.0937, 0.4733, {0.0939, 0.1276, 0.1310}, {0.4733, 0.4365, 0.4155}},
    {"Teal & Orange",
     LOOK_TEALORANGE_33,
     33,
     0.0929,
     0.4553,
     {0.0929, 0.1368, 0.1360},
     {0.4553, 0.4096, 0.3967}},
    {"Cross Processing",
     LOOK_CROSSPROC_33,
     33,
     0.0929,
     0.4542,
     {0.0934, 0.1294, 0.1200},
     {0.4542, 0.4162, 0.4004}},
    {"Push (+1)", LOOK_PUSH1_33, 33, 0.0929, 0.4525, {0.0933, 0.1383, 0.1335}, {0.4525, 0.4127, 0.4068}},
    {"Pull (-1)", LOOK_PULL1_33, 33, 0.0929, 0.4510, {0.0929, 0.1335, 0.1289}, {0.4510, 0.4127, 0.4084}},
    {"A Dure Classic P0",
     LOOK_ZURURAD_P0_65,
     65,
     0.0,
     0.9437,
     {0.1017, 0.1124, 0.1254},
     {0.8030, 0.7846, 0.7681}},
};

// Largest change between neighbouring entries, as a slope over the grid step
// (the steepest print curves rise about 2.7 codes per code), and of the
// second difference. A step or fold in a table breaks these.
constexpr double kMaxSlope = 3.2;
constexpr double kMaxCurvatureStep = 0.07;

class LookTable : public ::testing::TestWithParam<TableCase> {
protected:
    float at(int ir, int ig, int ib, int ch) const {
        const TableCase& t = GetParam();
        return t.data[3 * ((static_cast<std::size_t>(ib) * t.n + ig) * t.n + ir) + ch];
    }
};

TEST_P(LookTable, CornersAndRangeAreAsStated) {
    const TableCase& t = GetParam();
    const std::size_t floats = tableFloatCount(t.n);
    const auto [lo, hi] = std::minmax_element(t.data, t.data + floats);
    EXPECT_NEAR(*lo, t.rangeMin, 0.002);
    EXPECT_NEAR(*hi, t.rangeMax, 0.002);
    EXPECT_TRUE(std::all_of(t.data, t.data + floats, [](float v) { return std::isfinite(v); }));
    const int last = t.n - 1;
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(at(0, 0, 0, ch), t.black[ch], 0.002) << ch;
        EXPECT_NEAR(at(last, last, last, ch), t.white[ch], 0.002) << ch;
    }
}

TEST_P(LookTable, NeutralAxisRisesMonotonically) {
    const TableCase& t = GetParam();
    for (int i = 1; i < t.n; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            ASSERT_GE(at(i, i, i, ch), at(i - 1, i - 1, i - 1, ch)) << "index " << i << " channel " << ch;
        }
    }
}

TEST_P(LookTable, SmoothWithoutStepsOrFolds) {
    const TableCase& t = GetParam();
    const double step = 1.0 / (t.n - 1);
    double steepest = 0.0;
    double curviest = 0.0;
    for (int ib = 0; ib < t.n; ++ib) {
        for (int ig = 0; ig < t.n; ++ig) {
            for (int ir = 0; ir < t.n; ++ir) {
                const int idx[3] = {ir, ig, ib};
                for (int axis = 0; axis < 3; ++axis) {
                    if (idx[axis] + 1 >= t.n) {
                        continue;
                    }
                    int j[3] = {ir, ig, ib};
                    ++j[axis];
                    for (int ch = 0; ch < 3; ++ch) {
                        const double d = at(j[0], j[1], j[2], ch) - at(ir, ig, ib, ch);
                        steepest = std::max(steepest, std::fabs(d) / step);
                        if (idx[axis] + 2 < t.n) {
                            int k[3] = {j[0], j[1], j[2]};
                            ++k[axis];
                            curviest = std::max(
                                curviest, std::fabs(at(k[0], k[1], k[2], ch) - at(j[0], j[1], j[2], ch) - d));
                        }
                    }
                    // No fold: a channel never falls as its own input rises.
                    ASSERT_GE(at(j[0], j[1], j[2], axis), at(ir, ig, ib, axis))
                        << "at (" << ir << ", " << ig << ", " << ib << ") along " << axis;
                }
            }
        }
    }
    EXPECT_LE(steepest, kMaxSlope);
    EXPECT_LE(curviest, kMaxCurvatureStep * (32.0 / (t.n - 1)));
}

// The seven print tables (all but the last) reach their white by input code
// 0.5 on the neutral axis.
class PrintTable : public LookTable {};

TEST_P(PrintTable, SaturatedByMidCode) {
    const TableCase& t = GetParam();
    const LUT3D lut = lutFromEmbedded(t.data, t.n);
    const RGB mid = sampleLutTetrahedral(lut, 0.5, 0.5, 0.5);
    const RGB& last = lut.data.back();
    EXPECT_NEAR(mid.r, last.r, 0.001);
    EXPECT_NEAR(mid.g, last.g, 0.001);
    EXPECT_NEAR(mid.b, last.b, 0.001);
}

std::string caseName(const ::testing::TestParamInfo<TableCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Embedded, LookTable, ::testing::ValuesIn(kTables), caseName);
INSTANTIATE_TEST_SUITE_P(Embedded, PrintTable,
                         ::testing::ValuesIn(std::begin(kTables), std::end(kTables) - 1), caseName);

// ---- Character: what each look does to a few scene colours.

struct Linear {
    double r, g, b;
    double luma() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
    // Spread of the channels around the luma, relative to it.
    double chroma() const {
        const double y = luma();
        return (std::fabs(r - y) + std::fabs(g - y) + std::fabs(b - y)) / y;
    }
};

Linear look(PrintProcess process, double r, double g, double b) {
    const RGB o =
        sampleLutTetrahedral(printLut(process), logc4::encode(r), logc4::encode(g), logc4::encode(b));
    return {transferDecode(o.r, IOSpace::LogC4AWG4), transferDecode(o.g, IOSpace::LogC4AWG4),
            transferDecode(o.b, IOSpace::LogC4AWG4)};
}

Linear grey(PrintProcess process, double v) {
    return look(process, v, v, v);
}

constexpr double kShadow = 0.045;
constexpr double kMid = 0.18;
constexpr double kHighlight = 0.72;

TEST(LookCharacter, Kodak2383IsAWarmPrintWithCyanBlacksAndRichReds) {
    const Linear mid = grey(kProcessKodak2383, kMid);
    EXPECT_GT(mid.r, mid.g);
    EXPECT_GT(mid.g, mid.b);
    const Linear shadow = grey(kProcessKodak2383, kShadow);
    EXPECT_GT(shadow.g, shadow.r);
    EXPECT_GT(shadow.b, shadow.r);
    EXPECT_GT(look(kProcessKodak2383, 0.3, 0.06, 0.05).chroma(),
              look(kProcessFuji3513, 0.3, 0.06, 0.05).chroma());
}

TEST(LookCharacter, Fuji3513IsCoolerAndSofterWithGreenerShadows) {
    const Linear fuji = grey(kProcessFuji3513, kMid);
    const Linear kodak = grey(kProcessKodak2383, kMid);
    EXPECT_GT(fuji.b / fuji.r, kodak.b / kodak.r);
    const Linear shadow = grey(kProcessFuji3513, kShadow);
    EXPECT_GT(shadow.g, shadow.b);
    EXPECT_GT(shadow.g, shadow.r);
    EXPECT_GT(shadow.g / shadow.luma(),
              grey(kProcessKodak2383, kShadow).g / grey(kProcessKodak2383, kShadow).luma());
    EXPECT_LT(look(kProcessFuji3513, 0.30, 0.20, 0.14).chroma(),
              look(kProcessKodak2383, 0.30, 0.20, 0.14).chroma());
}

TEST(LookCharacter, Fuji3510IsDeeperAndMoreContrastyThan3513) {
    const double contrast3510 =
        grey(kProcessFuji3510, kHighlight).luma() / grey(kProcessFuji3510, kShadow).luma();
    const double contrast3513 =
        grey(kProcessFuji3513, kHighlight).luma() / grey(kProcessFuji3513, kShadow).luma();
    EXPECT_GT(contrast3510, 1.15 * contrast3513);
    EXPECT_LT(grey(kProcessFuji3510, kShadow).luma(), grey(kProcessFuji3513, kShadow).luma());
}

TEST(LookCharacter, TealAndOrangeKeepsSkinWarmAndTurnsCoolHuesTeal) {
    const Linear skin = look(kProcessTealOrange, 0.30, 0.20, 0.14);
    EXPECT_GT(skin.r, skin.g);
    EXPECT_GT(skin.g, skin.b);
    EXPECT_GE(skin.chroma(), look(kProcessKodak2383, 0.30, 0.20, 0.14).chroma());
    // A blue gains green against the Kodak print, and shadows lean teal.
    const Linear blue = look(kProcessTealOrange, 0.05, 0.08, 0.25);
    const Linear kodakBlue = look(kProcessKodak2383, 0.05, 0.08, 0.25);
    EXPECT_GT(blue.g / blue.b, kodakBlue.g / kodakBlue.b);
    const Linear shadow = grey(kProcessTealOrange, kShadow);
    EXPECT_GT(shadow.g, 1.5 * shadow.r);
    EXPECT_GT(shadow.b, 1.5 * shadow.r);
}

TEST(LookCharacter, CrossProcessingCrossesTheCurves) {
    const Linear shadow = grey(kProcessCrossProcessing, kShadow);
    EXPECT_GT(shadow.g, 1.8 * shadow.r);
    EXPECT_GT(shadow.b, 1.8 * shadow.r);
    const Linear high = grey(kProcessCrossProcessing, kHighlight);
    EXPECT_GT(high.r, high.b * 1.8);
    EXPECT_GT(high.g, high.b * 1.3);
    EXPECT_GT(look(kProcessCrossProcessing, 0.08, 0.2, 0.06).chroma(),
              look(kProcessKodak2383, 0.08, 0.2, 0.06).chroma());
}

TEST(LookCharacter, PushIsHarderAndPullSofterThanTheRegularPrint) {
    const double shadowPush = grey(kProcessPush1, kShadow).luma();
    const double shadowKodak = grey(kProcessKodak2383, kShadow).luma();
    const double shadowPull = grey(kProcessPull1, kShadow).luma();
    EXPECT_LT(shadowPush, shadowKodak);
    EXPECT_GT(shadowPull, shadowKodak);
    const double skinPush = look(kProcessPush1, 0.08, 0.2, 0.06).chroma();
    const double skinKodak = look(kProcessKodak2383, 0.08, 0.2, 0.06).chroma();
    const double skinPull = look(kProcessPull1, 0.08, 0.2, 0.06).chroma();
    EXPECT_GT(skinPush, skinKodak);
    EXPECT_LT(skinPull, 0.8 * skinKodak);
}

TEST(LookCharacter, ClassicP0KeepsTheRangeWithCoolShadowsAndWarmHighlights) {
    const Linear shadow = grey(kProcessDureClassicP0, 0.01);
    EXPECT_GT(shadow.b, shadow.g);
    EXPECT_GT(shadow.g, shadow.r);
    const Linear high = grey(kProcessDureClassicP0, 4.0);
    EXPECT_GT(high.r, high.g);
    EXPECT_GT(high.g, high.b);
    // Gentle: mid grey stays within a third of a stop, a bright highlight
    // within a stop and a half.
    EXPECT_NEAR(std::log2(grey(kProcessDureClassicP0, kMid).luma() / kMid), 0.0, 0.34);
    EXPECT_NEAR(std::log2(grey(kProcessDureClassicP0, 20.0).luma() / 20.0), 0.0, 1.5);
}

}  // namespace
}  // namespace sorvel

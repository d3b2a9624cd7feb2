// The eight embedded look tables: their stated format and corners; that each
// is smooth, rises along the neutral axis, prints mid grey neutral and clears
// to a neutral white that keeps brightening; and that each keeps its character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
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
    // Largest difference between the codes of a grey from +5 to +8 stops:
    // the print stocks clear to a neutral white; the stylised looks keep a
    // trace of their warmth there; the scan keeps its range, and the view
    // shows its highlights white long before.
    double highlightSpread;
};

constexpr double kNeutralWhite = 0.004;
constexpr double kTintedWhite = 0.012;

const TableCase kTables[] = {
    {"Kodak 2383", LOOK_KODAK2383_33, 33, 0.0929, 0.4515, {0.0929, 0.1362, 0.1315}, {0.4515, 0.4127, 0.4079}, kNeutralWhite},
    {"Fuji 3513", LOOK_FUJI3513_33, 33, 0.0929, 0.4620, {0.0929, 0.1305, 0.1302}, {0.4620, 0.4239, 0.4114}, kNeutralWhite},
    {"Fuji 3510", LOOK_FUJI3510_33, 33, 0.0937, 0.4733, {0.0939, 0.1276, 0.1310}, {0.4733, 0.4365, 0.4155}, kNeutralWhite},
    {"Teal & Orange",
     LOOK_TEALORANGE_33,
     33,
     0.0929,
     0.4553,
     {0.0929, 0.1368, 0.1360},
     {0.4553, 0.4096, 0.3967},
     kTintedWhite},
    {"Cross Processing",
     LOOK_CROSSPROC_33,
     33,
     0.0929,
     0.4542,
     {0.0934, 0.1294, 0.1200},
     {0.4542, 0.4162, 0.4004},
     kTintedWhite},
    {"Push (+1)", LOOK_PUSH1_33, 33, 0.0929, 0.4525, {0.0933, 0.1383, 0.1335}, {0.4525, 0.4127, 0.4068}, kNeutralWhite},
    {"Pull (-1)", LOOK_PULL1_33, 33, 0.0929, 0.4510, {0.0929, 0.1335, 0.1289}, {0.4510, 0.4127, 0.4084}, kNeutralWhite},
    {"A Dure Classic P0",
     LOOK_ZURURAD_P0_65,
     65,
     0.0,
     0.9437,
     {0.1017, 0.1124, 0.1254},
     {0.8030, 0.7846, 0.7681},
     kTintedWhite},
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

// Up to the last cell: inside it the print tables bend to their fixed white
// corner, which only inputs more than ten stops over mid grey reach.
TEST_P(LookTable, NeutralAxisRisesUpToTheLastCell) {
    const TableCase& t = GetParam();
    for (int i = 1; i < t.n - 1; ++i) {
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

// Codes of a neutral scene value through a table.
RGB neutralCodes(const TableCase& t, double linear) {
    const LUT3D lut = lutFromEmbedded(t.data, t.n);
    const double code = logc4::encode(linear);
    return sampleLutTetrahedral(lut, code, code, code);
}

double spread(const RGB& c) {
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
}

// Mid grey prints neutral (equal codes), and the grey scale from +5 stops up
// is the neutral white of the print, still brightening at +8 stops: none of
// the fixed corners' tint reaches the picture.
TEST_P(LookTable, NeutralMidGreyAndHighlights) {
    const TableCase& t = GetParam();
    EXPECT_LT(spread(neutralCodes(t, 0.18)), 0.0015);
    double previous = 0.0;
    for (int stop = 5; stop <= 8; ++stop) {
        const RGB c = neutralCodes(t, 0.18 * std::exp2(stop));
        EXPECT_LT(spread(c), t.highlightSpread) << "+" << stop << " stops";
        EXPECT_GT(c.g, previous) << "+" << stop << " stops";
        previous = c.g;
    }
    EXPECT_GT(neutralCodes(t, 0.18 * 256.0).g - neutralCodes(t, 0.18 * 8.0).g, 0.005);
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

constexpr double kShadow = 0.045;  // two stops under mid grey
constexpr double kMid = 0.18;
constexpr double kUpper = 0.72;  // two stops over, where prints show their warmth
constexpr double kSkin[3] = {0.30, 0.20, 0.14};
constexpr double kRed[3] = {0.3, 0.06, 0.05};
constexpr double kBlue[3] = {0.05, 0.08, 0.25};

Linear look(PrintProcess process, const double (&c)[3]) {
    return look(process, c[0], c[1], c[2]);
}

// Luma ratio of one stop over to one stop under mid grey.
double contrast(PrintProcess process) {
    return grey(process, 2.0 * kMid).luma() / grey(process, 0.5 * kMid).luma();
}

TEST(LookCharacter, Kodak2383IsAWarmDensePrintWithCyanLeaningShadowsAndRichReds) {
    const Linear upper = grey(kProcessKodak2383, kUpper);
    EXPECT_GT(upper.g, upper.b * 1.01);
    EXPECT_GE(upper.r, upper.b * 1.01);
    const Linear shadow = grey(kProcessKodak2383, kShadow);
    EXPECT_GT(shadow.g, shadow.r);
    EXPECT_GT(shadow.b, shadow.r);
    EXPECT_LT(grey(kProcessKodak2383, kMid).luma(), grey(kProcessFuji3513, kMid).luma());
    EXPECT_LT(grey(kProcessKodak2383, kMid).luma(), grey(kProcessFuji3510, kMid).luma());
    EXPECT_GT(look(kProcessKodak2383, kRed).chroma(), look(kProcessFuji3513, kRed).chroma());
}

TEST(LookCharacter, Fuji3513IsSofterAndCoolerThan2383) {
    EXPECT_LT(contrast(kProcessFuji3513), 0.85 * contrast(kProcessKodak2383));
    const Linear fuji = grey(kProcessFuji3513, kUpper);
    const Linear kodak = grey(kProcessKodak2383, kUpper);
    EXPECT_GT(fuji.b / fuji.r, kodak.b / kodak.r);
    EXPECT_LT(look(kProcessFuji3513, kSkin).chroma(), look(kProcessKodak2383, kSkin).chroma());
}

TEST(LookCharacter, Fuji3510IsCoolerMoreSaturatedAndHarderThan3513) {
    EXPECT_GT(contrast(kProcessFuji3510), 1.15 * contrast(kProcessFuji3513));
    const Linear fuji = grey(kProcessFuji3510, kUpper);
    const Linear kodak = grey(kProcessKodak2383, kUpper);
    EXPECT_GT(fuji.b / fuji.r, kodak.b / kodak.r);
    EXPECT_GT(look(kProcessFuji3510, kSkin).chroma(), look(kProcessKodak2383, kSkin).chroma());
    EXPECT_GT(look(kProcessFuji3510, kBlue).chroma(), look(kProcessKodak2383, kBlue).chroma());
}

TEST(LookCharacter, TealAndOrangeKeepsSkinWarmAndTurnsCoolHuesAndShadowsTeal) {
    const Linear skin = look(kProcessTealOrange, kSkin);
    EXPECT_GT(skin.r, skin.g);
    EXPECT_GT(skin.g, skin.b);
    EXPECT_GT(skin.chroma(), look(kProcessKodak2383, kSkin).chroma());
    const Linear blue = look(kProcessTealOrange, kBlue);
    const Linear kodakBlue = look(kProcessKodak2383, kBlue);
    EXPECT_GT(blue.g / blue.b, kodakBlue.g / kodakBlue.b);
    const Linear shadow = grey(kProcessTealOrange, kShadow);
    EXPECT_GT(shadow.g, 1.15 * shadow.r);
    EXPECT_GT(shadow.b, 1.15 * shadow.r);
}

TEST(LookCharacter, CrossProcessingCrossesCyanShadowsWithYellowHighlights) {
    const Linear shadow = grey(kProcessCrossProcessing, kShadow);
    EXPECT_GT(shadow.g, 1.15 * shadow.r);
    EXPECT_GT(shadow.b, 1.15 * shadow.r);
    const Linear upper = grey(kProcessCrossProcessing, kUpper);
    EXPECT_GT(upper.r, 1.04 * upper.b);
    EXPECT_GT(upper.g, 1.04 * upper.b);
    EXPECT_GT(look(kProcessCrossProcessing, 0.08, 0.2, 0.06).chroma(),
              look(kProcessKodak2383, 0.08, 0.2, 0.06).chroma());
    EXPECT_GT(contrast(kProcessCrossProcessing), contrast(kProcessKodak2383));
}

TEST(LookCharacter, PushIsHarderAndMoreSaturatedAndPullSofterAndPaler) {
    EXPECT_GT(contrast(kProcessPush1), 1.1 * contrast(kProcessKodak2383));
    EXPECT_LT(contrast(kProcessPull1), 0.9 * contrast(kProcessKodak2383));
    const double skinPush = look(kProcessPush1, kSkin).chroma();
    const double skinKodak = look(kProcessKodak2383, kSkin).chroma();
    const double skinPull = look(kProcessPull1, kSkin).chroma();
    EXPECT_GT(skinPush, skinKodak);
    EXPECT_LT(skinPull, skinKodak);
}

TEST(LookCharacter, ClassicP0KeepsTheRangeWithCoolShadowsAndWarmHighlights) {
    const Linear shadow = grey(kProcessDureClassicP0, 0.002);
    EXPECT_GT(shadow.b, shadow.r);
    const Linear high = grey(kProcessDureClassicP0, 100.0);
    EXPECT_GT(high.r, high.b);
    // Gentle: mid grey stays within a third of a stop, a bright highlight
    // within a stop and a half.
    EXPECT_NEAR(std::log2(grey(kProcessDureClassicP0, kMid).luma() / kMid), 0.0, 0.34);
    EXPECT_NEAR(std::log2(grey(kProcessDureClassicP0, 20.0).luma() / 20.0), 0.0, 1.5);
}

}  // namespace
}  // namespace sorvel

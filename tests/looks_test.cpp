/*
 * Checks the look stage from model formulas to finished pixels. Model tests pin numbers, table
 * tests compare built entries with those models, and catalogue tests check that a look's table is
 * built once and kept. The apply tests run planes through applyPrintLut and applyPrintProcess and
 * compare the samples with sampleLutTetrahedral followed by the blend written out in the test.
 * Many comparisons are exact, so changing the order of arithmetic or the point of rounding to
 * float can fail them even when the picture looks the same.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "colour/colorspace.h"
#include "looks/embedded_tables.h"
#include "looks/film_look_model.h"
#include "looks/look_apply.h"
#include "looks/once_built_table.h"
#include "looks/print_catalogue.h"
#include "looks/print_model.h"
#include "lut/lut3d.h"

namespace sorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Turns a LogC4 code into linear light in double precision; callers round to float only at the
// end, as the exact comparisons require.
double decodeCode(double v) {
    return transferDecode(v, IOSpace::LogC4AWG4);
}

// Red runs fastest and blue slowest. With n = 33, the point (9, 17, 25) is entry (25 * 33 + 17) *
// 33 + 9 = 27795.
std::size_t entryIndex(int n, int ir, int ig, int ib) {
    return (static_cast<std::size_t>(ib) * n + ig) * n + ir;
}

void expectNear(const RGB& got, double r, double g, double b, double tol, const std::string& where) {
    EXPECT_NEAR(got.r, r, tol) << where;
    EXPECT_NEAR(got.g, g, tol) << where;
    EXPECT_NEAR(got.b, b, tol) << where;
}

// ---- Models

TEST(PrintModel, ExamplesOfTheProfiles) {
    struct Case {
        const char* name;
        PrintProfile profile;
        double in;
        double r, g, b;
    };
    const Case cases[] = {
        {"Classic grey", kPrintProfileClassic, 0.18, 0.189326, 0.188946, 0.191282},
        {"Bleach Bypass grey", kPrintProfileBleachBypass, 0.18, 0.167010, 0.166725, 0.174173},
        {"Reversal white", kPrintProfileReversal, 1.0, 1.326347, 1.301793, 1.280574},
    };
    for (const Case& c : cases) {
        // The expected numbers have six decimals, so they can be off by 5e-7 themselves; 2e-6
        // leaves room for that and for the float result.
        expectNear(evalPrintAnalytic(c.in, c.in, c.in, c.profile), c.r, c.g, c.b, 2e-6, c.name);
    }
}

TEST(PrintModel, LiveKeepsMidGreyAndEveryProfileKeepsBlack) {
    // Exact equality: the Live profile must return mid grey as the very float that went in, not
    // merely something close.
    const RGB grey = evalPrintAnalytic(0.18, 0.18, 0.18, kPrintProfileLive);
    EXPECT_EQ(grey.r, 0.18f);
    EXPECT_EQ(grey.g, 0.18f);
    EXPECT_EQ(grey.b, 0.18f);
    // Black must come out as exactly 0 for these profiles. The film look model differs: its
    // Premiere black is about 0.003.
    for (const PrintProfile& q :
         {kPrintProfileClassic, kPrintProfileLive, kPrintProfileReversal, kPrintProfileBleachBypass}) {
        const RGB black = evalPrintAnalytic(0.0, 0.0, 0.0, q);
        EXPECT_EQ(black.r, 0.0f);
        EXPECT_EQ(black.g, 0.0f);
        EXPECT_EQ(black.b, 0.0f);
    }
}

TEST(FilmLookModel, ExamplesOfTheParameterSets) {
    struct Case {
        const char* name;
        FilmLookParams params;
        double in;
        double r, g, b;
    };
    const Case cases[] = {
        {"Premiere grey", kFilmLookPremiere, 0.18, 0.170207, 0.170266, 0.170293},
        {"Dure Look Standard grey", kFilmLookDureLookStandard, 0.18, 0.173141, 0.173947, 0.177306},
        {"Dure A35 Modern grey", kFilmLookDureA35Modern, 0.18, 0.199921, 0.187690, 0.201625},
        {"Premiere black", kFilmLookPremiere, 0.0, 0.002800, 0.003252, 0.003730},
    };
    for (const Case& c : cases) {
        expectNear(evalFilmLook(c.in, c.in, c.in, c.params), c.r, c.g, c.b, 2e-6, c.name);
    }
}

TEST(FilmLookModel, StagesComposeToTheModel) {
    // Black, a sample with widely different channels, and one with a very bright red, so both ends
    // of the curves are passed through.
    const double x[][3] = {{0.0, 0.0, 0.0}, {0.18, 0.02, 3.0}, {40.0, 1.0, 0.001}};
    for (const auto& v : x) {
        const RGB whole = evalFilmLook(v[0], v[1], v[2], kFilmLookDureA35Modern);
        // Running the two stages by hand must give the same bits as evalFilmLook, so a change to
        // the whole has to be made in the stages as well.
        const RGB staged = printDensities(negativeDensities(v[0], v[1], v[2], kFilmLookDureA35Modern),
                                          kFilmLookDureA35Modern);
        EXPECT_EQ(whole.r, staged.r);
        EXPECT_EQ(whole.g, staged.g);
        EXPECT_EQ(whole.b, staged.b);
        // The base density is the floor of the negative: no exposure, black included, may give a
        // density below it.
        const Densities d = negativeDensities(v[0], v[1], v[2], kFilmLookPremiere);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(d.d[k], kFilmLookPremiere.negBase[k]);
        }
    }
}

TEST(FilmLookModel, SoftplusStaysFiniteAtBothEnds) {
    EXPECT_DOUBLE_EQ(softplus(0.0), std::log(2.0));
    // exp(800) overflows a double, so log(1 + exp(x)) taken literally would be infinite; the
    // result must be x itself.
    EXPECT_DOUBLE_EQ(softplus(800.0), 800.0);
    EXPECT_EQ(softplus(-800.0), 0.0);
    // exp(-30) is about 9.4e-14. Adding it to 1 before taking the log would lose most of its
    // digits, with an error far above the tolerance of 1e-25.
    EXPECT_NEAR(softplus(-30.0), std::exp(-30.0), 1e-25);
}

TEST(FilmLookTable, EntriesAreTheModelInLogC4Codes) {
    const LUT3D lut = buildFilmLookLut(kFilmLookPremiere, 33);
    ASSERT_EQ(lut.size, 33);
    ASSERT_EQ(lut.data.size(), 33u * 33u * 33u);
    EXPECT_TRUE(lut.logDomain);
    EXPECT_EQ(lut.domainMin.r, 0.0f);
    EXPECT_EQ(lut.domainMax.b, 1.0f);
    EXPECT_NE(lut.id, 0u);
    // The two corners, then two points with a different index on each axis, so that swapped axes
    // would show.
    const int points[][3] = {{0, 0, 0}, {32, 32, 32}, {9, 17, 25}, {31, 4, 12}};
    for (const auto& p : points) {
        double lin[3];
        for (int k = 0; k < 3; ++k) {
            // Grid codes run from 0 to 1 in steps of 1/32. The lowest decode below zero and are
            // floored before they reach the model.
            lin[k] = std::max(decodeCode(p[k] / 32.0), 0.0);
        }
        const RGB o = evalFilmLook(lin[0], lin[1], lin[2], kFilmLookPremiere);
        const RGB& e = lut.data[entryIndex(33, p[0], p[1], p[2])];
        // The model's output is floored at 0, encoded in double and only then rounded to float.
        // The builder has to follow the same order for these comparisons to hold.
        EXPECT_EQ(e.r, static_cast<float>(logc4::encode(std::max<double>(o.r, 0.0))));
        EXPECT_EQ(e.g, static_cast<float>(logc4::encode(std::max<double>(o.g, 0.0))));
        EXPECT_EQ(e.b, static_cast<float>(logc4::encode(std::max<double>(o.b, 0.0))));
    }
}

TEST(FilmLookTable, CodesBelowLinearZeroAreEvaluatedAsZero) {
    const LUT3D lut = buildFilmLookLut(kFilmLookDureLookStandard, 33);
    // Grid codes 0, 1/32 and 2/32 decode below 0.
    for (int i = 1; i <= 2; ++i) {
        // Linear zero has the LogC4 code 95/1023, about 0.0929. Codes 0, 0.03125 and 0.0625 lie
        // below it, so the first three entries along red must be identical.
        const RGB& a = lut.data[entryIndex(33, 0, 20, 7)];
        const RGB& b = lut.data[entryIndex(33, i, 20, 7)];
        EXPECT_EQ(a.r, b.r);
        EXPECT_EQ(a.g, b.g);
        EXPECT_EQ(a.b, b.b);
        // The same check along the blue axis, so that the floor is not tied to red.
        const RGB& c = lut.data[entryIndex(33, 11, 5, 0)];
        const RGB& d = lut.data[entryIndex(33, 11, 5, i)];
        EXPECT_EQ(c.b, d.b);
    }
    // 3/32 = 0.09375 is just above the code of linear zero, so this is the first entry that
    // differs.
    const RGB& three = lut.data[entryIndex(33, 3, 20, 7)];
    EXPECT_NE(three.r, lut.data[entryIndex(33, 2, 20, 7)].r);
}

TEST(PrintProfileTable, EntriesAreTheModelOnLinearInput) {
    // These tables are indexed by linear values from 0 to 1 and hold linear output, so neither
    // side of the comparison is encoded or decoded.
    const LUT3D lut = buildPrintProfileLut(kPrintProfileReversal, 33);
    EXPECT_FALSE(lut.logDomain);
    ASSERT_EQ(lut.data.size(), 33u * 33u * 33u);
    const int points[][3] = {{0, 0, 0}, {32, 32, 32}, {3, 30, 16}};
    for (const auto& p : points) {
        const RGB o = evalPrintAnalytic(p[0] / 32.0, p[1] / 32.0, p[2] / 32.0, kPrintProfileReversal);
        const RGB& e = lut.data[entryIndex(33, p[0], p[1], p[2])];
        EXPECT_EQ(e.r, o.r);
        EXPECT_EQ(e.g, o.g);
        EXPECT_EQ(e.b, o.b);
    }
}

// ---- Catalogue

TEST(BuildPrintLut, EachAnalyticLookHasItsDomain) {
    struct Case {
        PrintProcess process;
        bool logDomain;
    };
    // The looks from the film look model are indexed by LogC4 codes, those from the print profiles
    // by linear values. applyPrintLut picks its blend by this flag, so a wrong one would change
    // the picture without any error.
    const Case cases[] = {{kProcessPremiere, true},      {kProcessClassic, false},
                          {kProcessLive, false},         {kProcessReversal, false},
                          {kProcessBleachBypass, false}, {kProcessDureLookStandard, true},
                          {kProcessDureA35Modern, true}};
    for (const Case& c : cases) {
        const LUT3D lut = buildPrintLut(c.process, 33);
        EXPECT_EQ(lut.logDomain, c.logDomain) << c.process;
        EXPECT_EQ(lut.size, 33) << c.process;
    }
    const LUT3D live = buildPrintLut(kProcessLive, 9);
    // With 9 points the step is 1/8, so indices 2, 4 and 8 stand for 0.25, 0.5 and 1.0.
    const RGB& e = live.data[entryIndex(9, 2, 4, 8)];
    const RGB o = evalPrintAnalytic(0.25, 0.5, 1.0, kPrintProfileLive);
    EXPECT_EQ(e.r, o.r);
    // Looks with an embedded table have no formula to build from and are refused here; they are
    // reached through printLut.
    EXPECT_THROW(buildPrintLut(kProcessKodak2383, 33), std::out_of_range);
    EXPECT_THROW(buildPrintLut(kProcessOff, 33), std::out_of_range);
}

TEST(PrintLut, BuildsEachLookOnceAndKeepsIt) {
    std::set<uint64_t> ids;
    for (int p = 0; p < kLookCount; ++p) {
        const PrintProcess process = static_cast<PrintProcess>(p);
        const LUT3D& first = printLut(process);
        // The same address on a second call means the table was kept. Callers may hold on to the
        // reference.
        EXPECT_EQ(&first, &printLut(process)) << p;
        EXPECT_EQ(first.id, printLut(process).id) << p;
        ids.insert(first.id);
        EXPECT_EQ(first.size, process == kProcessDureClassicP0 ? 65 : 33) << p;
        // The linear looks are tested as a range of enum values from Classic to Bleach Bypass, so
        // a LogC4 look placed between them would break this line.
        EXPECT_EQ(first.logDomain, process < kProcessClassic || process > kProcessBleachBypass) << p;
    }
    // A set drops duplicates, so a full count proves that no two looks share an id.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kLookCount));
    EXPECT_THROW(printLut(kProcessOff), std::out_of_range);
    // A process outside the looks throws; it does not fall back to some table.
    EXPECT_THROW(printLut(static_cast<PrintProcess>(-1)), std::out_of_range);
}

TEST(PrintLut, EmbeddedLooksHoldTheirTables) {
    struct Case {
        PrintProcess process;
        const float* data;
    };
    const Case cases[] = {{kProcessKodak2383, LOOK_KODAK2383_33},
                          {kProcessFuji3513, LOOK_FUJI3513_33},
                          {kProcessFuji3510, LOOK_FUJI3510_33},
                          {kProcessTealOrange, LOOK_TEALORANGE_33},
                          {kProcessCrossProcessing, LOOK_CROSSPROC_33},
                          {kProcessPush1, LOOK_PUSH1_33},
                          {kProcessPull1, LOOK_PULL1_33},
                          {kProcessDureClassicP0, LOOK_ZURURAD_P0_65}};
    for (const Case& c : cases) {
        const LUT3D& lut = printLut(c.process);
        const std::size_t last = lut.data.size() - 1;
        // Both ends and one entry in between. Entry 1234 is the point (13, 4, 1) in a 33-point
        // table and (64, 18, 0) in the 65-point one.
        for (std::size_t k : {std::size_t{0}, std::size_t{1234}, last}) {
            // The embedded arrays hold r, g, b interleaved, so entry k starts at float 3 * k.
            EXPECT_EQ(lut.data[k].r, c.data[3 * k]) << c.process;
            EXPECT_EQ(lut.data[k].g, c.data[3 * k + 1]) << c.process;
            EXPECT_EQ(lut.data[k].b, c.data[3 * k + 2]) << c.process;
        }
    }
}

TEST(EmbeddedLooks, IndexOutsideTheSevenGivesKodak) {
    const float* const expected[] = {LOOK_KODAK2383_33,  LOOK_FUJI3513_33,  LOOK_FUJI3510_33,
                                     LOOK_TEALORANGE_33, LOOK_CROSSPROC_33, LOOK_PUSH1_33,
                                     LOOK_PULL1_33};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(embeddedLookDataByIndex(i), expected[i]) << i;
    }
    // Unlike printLut, this lookup does not throw for a bad index but returns the first table.
    EXPECT_EQ(embeddedLookDataByIndex(7), LOOK_KODAK2383_33);
    EXPECT_EQ(embeddedLookDataByIndex(-1), LOOK_KODAK2383_33);
}

TEST(LutFromEmbedded, CopiesEntriesInOrderAndSamplesThemAtTheEnds) {
    std::vector<float> data(tableFloatCount(3));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Each float gets a different value, so an entry or channel out of place cannot go
        // unnoticed.
        data[i] = 0.01f * static_cast<float>(i) + 0.003f;
    }
    const LUT3D lut = lutFromEmbedded(data.data(), 3);
    ASSERT_EQ(lut.data.size(), 27u);
    EXPECT_TRUE(lut.logDomain);
    EXPECT_NE(lut.id, 0u);
    // Entry 5 takes floats 15, 16 and 17.
    EXPECT_EQ(lut.data[5].r, data[15]);
    EXPECT_EQ(lut.data[5].g, data[16]);
    EXPECT_EQ(lut.data[5].b, data[17]);
    const RGB lo = sampleLutTetrahedral(lut, 0.0, 0.0, 0.0);
    const RGB hi = sampleLutTetrahedral(lut, 1.0, 1.0, 1.0);
    EXPECT_EQ(lo.r, data[0]);
    EXPECT_EQ(lo.b, data[2]);
    // The last of the 27 entries starts at float 3 * 26 = 78. Sampling at code 1 must return it
    // exactly, with no trace of its neighbours.
    EXPECT_EQ(hi.r, data[78]);
    EXPECT_EQ(hi.b, data[80]);
    // Each call hands out a new id, even for the same data, so ids tell tables apart and not their
    // contents.
    EXPECT_NE(lutFromEmbedded(data.data(), 3).id, lut.id);
}

TEST(OnceBuiltTable, AFailedBuildIsRetriedAndASuccessfulOneKept) {
    OnceBuiltTable table;
    int builds = 0;
    // The body never returns a value, so the return type has to be spelled out. The count goes up
    // before the throw, so failed attempts are counted too.
    const auto failing = [&]() -> LUT3D {
        ++builds;
        throw std::bad_alloc();
    };
    const auto working = [&] {
        ++builds;
        LUT3D lut;
        lut.size = 2;
        lut.data.resize(8);
        lut.id = nextLutCacheId();
        return lut;
    };
    EXPECT_THROW(table.get(failing), std::bad_alloc);
    // A second failure shows that the first left nothing behind: the builder is called again.
    EXPECT_THROW(table.get(failing), std::bad_alloc);
    const LUT3D& built = table.get(working);
    EXPECT_EQ(&built, &table.get(working));
    // The table is kept by now, so this builder must not run; if it did, it would throw.
    EXPECT_EQ(&built, &table.get(failing));
    // Two failed attempts and one successful one; the later calls add nothing.
    EXPECT_EQ(builds, 3);
}

TEST(OnceBuiltTable, ConcurrentFirstCallersShareOneBuild) {
    OnceBuiltTable table;
    std::atomic<int> builds{0};
    // One slot per thread, sized beforehand, so the threads write to different elements and need
    // no lock.
    std::vector<const LUT3D*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            seen[t] = &table.get([&] {
                builds.fetch_add(1);
                // The pause keeps the first build running while the other threads arrive, so that
                // they meet a build in progress and not a finished table.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return buildFilmLookLut(kFilmLookPremiere, 5);
            });
        });
    }
    // The results may be read only after the joins, which also order the writes to seen before the
    // checks.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(builds.load(), 1);
    for (const LUT3D* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
}

TEST(ProcessGrainScale, PushAndPullFollowTheColourIntensity) {
    struct Case {
        PrintProcess process;
        double intensity;
        double expected;
    };
    // The expected values follow 1 + 0.2 * k for push and 1 - 0.15 * k for pull, with k the
    // intensity held to 0..1: pull at 0.5 gives 1 - 0.075 = 0.925. NaN counts as 0, infinity as 1,
    // and other looks leave the grain at 1.
    const Case cases[] = {
        {kProcessPush1, 1.0, 1.2},   {kProcessPull1, 1.0, 0.85},    {kProcessPush1, 0.5, 1.1},
        {kProcessPull1, 0.5, 0.925}, {kProcessPush1, 2.0, 1.2},     {kProcessPush1, kInf, 1.2},
        {kProcessPush1, 0.0, 1.0},   {kProcessPull1, -1.0, 1.0},    {kProcessPush1, kNaN, 1.0},
        {kProcessPull1, kNaN, 1.0},  {kProcessKodak2383, 1.0, 1.0}, {kProcessOff, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(processGrainScale(c.process, c.intensity), c.expected)
            << c.process << " at " << c.intensity;
    }
}

// ---- Applying a look

struct Planes {
    std::vector<float> R, G, B;
};

// Values across the range a look meets: negative, black, shadows, highlights
// far above the print's white.
Planes testPlanes(int W, int H) {
    // R climbs from -0.02 to just under 2.98, G repeats between 0.001 and 0.801, and B repeats
    // between 0 and 60, squared so that more samples are dark. The different rates keep the
    // channels from moving together.
    Planes p;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    p.R.resize(n);
    p.G.resize(n);
    p.B.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        p.R[i] = static_cast<float>(-0.02 + 3.0 * t * t);
        p.G[i] = static_cast<float>(0.001 + 0.8 * std::fmod(7.3 * t, 1.0));
        p.B[i] = static_cast<float>(std::fmod(13.1 * t, 1.0) * std::fmod(13.1 * t, 1.0) * 60.0);
    }
    return p;
}

TEST(ApplyPrintLut, LogC4TableBlendsBetweenCodes) {
    const LUT3D& lut = printLut(kProcessKodak2383);
    // 7.0 must act like 1.0: intensity is capped, as the std::min below mirrors, so a look is
    // never pushed beyond its table.
    for (double c : {1.0, 0.5, 0.25, 7.0}) {
        Planes p = testPlanes(37, 5);
        const Planes in = p;
        applyPrintLut(p.R.data(), p.G.data(), p.B.data(), 37, 5, c, lut);
        const double k = std::min(c, 1.0);
        for (std::size_t i = 0; i < in.R.size(); ++i) {
            const double e[3] = {logc4::encode(in.R[i]), logc4::encode(in.G[i]), logc4::encode(in.B[i])};
            const RGB o = sampleLutTetrahedral(lut, e[0], e[1], e[2]);
            // Encoding, blending and decoding stay in double and only the result is rounded. The
            // comparison is exact, so applyPrintLut must keep this order of operations.
            ASSERT_EQ(p.R[i], static_cast<float>(decodeCode(e[0] + (o.r - e[0]) * k))) << i << " at " << c;
            ASSERT_EQ(p.G[i], static_cast<float>(decodeCode(e[1] + (o.g - e[1]) * k))) << i << " at " << c;
            ASSERT_EQ(p.B[i], static_cast<float>(decodeCode(e[2] + (o.b - e[2]) * k))) << i << " at " << c;
        }
    }
}

// Irregular entries so that a wrong vertex shows in the result.
LUT3D scrambledLut(int n, RGB lo, RGB hi, bool logDomain) {
    LUT3D lut;
    lut.size = n;
    lut.logDomain = logDomain;
    lut.domainMin = lo;
    lut.domainMax = hi;
    lut.id = nextLutCacheId();
    lut.data.resize(static_cast<std::size_t>(n) * n * n);
    for (std::size_t k = 0; k < lut.data.size(); ++k) {
        // The product wraps at 32 bits, which is well defined for unsigned values. Different bits
        // of it feed the three channels, so neighbouring entries are unrelated while the table
        // stays the same on every run.
        const uint32_t h = static_cast<uint32_t>(k) * 2654435761u;
        lut.data[k] = {static_cast<float>(h % 1000u) / 997.0f,
                       static_cast<float>((h >> 10) % 1000u) / 991.0f - 0.2f,
                       static_cast<float>((h >> 20) % 1000u) / 983.0f + 0.1f};
    }
    return lut;
}

bool sameFloat(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The row loops sample the table their own way; they must agree with
// sampleLutTetrahedral bit for bit, ties, edges and non-finite inputs included.
TEST(ApplyPrintLut, RowLookupMatchesTheReferenceSampler) {
    std::vector<double> values = {0.0,   1.0,  0.25, 0.5,   -0.5,  1.5,  1e30,
                                  -1e30, kNaN, kInf, -kInf, 0.125, 0.375};
    for (int i = 0; i < 60; ++i) {
        // Sixty scattered values from -0.1 to just under 1.2, so that points inside the cells are
        // met and not only grid points.
        values.push_back(std::fmod(i * 0.6180339887, 1.3) - 0.1);
    }
    struct Case {
        const char* name;
        LUT3D lut;
    };
    // The offset domain has spans 1, 1 and 4, the uneven one includes 3 and about 1.1. The
    // unusable case has a green axis from 1 to 1, whose span of 0 cannot be divided by.
    const Case cases[] = {
        {"unit linear", scrambledLut(5, {0, 0, 0}, {1, 1, 1}, false)},
        {"offset domain", scrambledLut(4, {-0.5f, 0.25f, 0.0f}, {0.5f, 1.25f, 4.0f}, false)},
        // Spans that are not powers of two take the division.
        {"uneven domain", scrambledLut(6, {-0.1f, 0.0f, 0.2f}, {0.9f, 3.0f, 1.3f}, false)},
        {"unusable axis", scrambledLut(3, {0, 1, 0}, {1, 1, 1}, false)},
        {"two points", scrambledLut(2, {0, 0, 0}, {1, 1, 1}, true)},
        {"logc4 grid", scrambledLut(17, {0, 0, 0}, {1, 1, 1}, true)},
    };
    for (const Case& c : cases) {
        Planes p;
        for (std::size_t i = 0; i < values.size(); ++i) {
            for (std::size_t j = 0; j < values.size(); j += 3) {
                // Equal fractions on two or three axes exercise the ties.
                p.R.push_back(static_cast<float>(values[i]));
                // For j = 0, G equals R; for odd j, B equals R. With i = 11 and j = 0, R and G are
                // both 0.125, halfway through the first cell of the five-point grid on both axes.
                p.G.push_back(static_cast<float>(values[(i + j) % values.size()]));
                p.B.push_back(static_cast<float>(j % 2 ? values[i] : values[j]));
            }
        }
        const Planes in = p;
        // The samples are laid out as a single row, so the whole list goes through one row loop.
        const int W = static_cast<int>(in.R.size());
        applyPrintLut(p.R.data(), p.G.data(), p.B.data(), W, 1, 1.0, c.lut);
        for (int i = 0; i < W; ++i) {
            double v[3] = {in.R[i], in.G[i], in.B[i]};
            if (c.lut.logDomain) {
                for (double& x : v) {
                    x = logc4::encode(x);
                }
            }
            const RGB o = sampleLutTetrahedral(c.lut, v[0], v[1], v[2]);
            // Not shortened to o, though the intensity is 1: for an input of 1e30, o - v rounds to
            // -1e30 and the sum is 0, and for an infinite input it is NaN. The bits match only if
            // both sides compute the same expression.
            double m[3] = {v[0] + (o.r - v[0]), v[1] + (o.g - v[1]), v[2] + (o.b - v[2])};
            if (c.lut.logDomain) {
                for (double& x : m) {
                    x = decodeCode(x);
                }
            }
            ASSERT_TRUE(sameFloat(p.R[i], static_cast<float>(m[0]))) << c.name << " sample " << i;
            ASSERT_TRUE(sameFloat(p.G[i], static_cast<float>(m[1]))) << c.name << " sample " << i;
            ASSERT_TRUE(sameFloat(p.B[i], static_cast<float>(m[2]))) << c.name << " sample " << i;
        }
    }
}

TEST(ApplyPrintLut, RefusesTablesTooLargeForItsOffsets) {
    LUT3D huge;
    // One above the limit. The table has no entries, so the size has to be refused before any
    // entry is read.
    huge.size = kMaxLookTableSize + 1;
    float r = 0.5f, g = 0.5f, b = 0.5f;
    EXPECT_THROW(applyPrintLut(&r, &g, &b, 1, 1, 1.0, huge), std::length_error);
    // The exception must come before any sample is written.
    EXPECT_EQ(r, 0.5f);
}

TEST(ApplyPrintLut, HalfIntensityIsHalfwayInCodesNotInLinear) {
    const LUT3D& lut = printLut(kProcessFuji3510);
    float r = 4.0f, g = 4.0f, b = 4.0f;
    applyPrintLut(&r, &g, &b, 1, 1, 0.5, lut);
    const double e = logc4::encode(4.0);
    const RGB o = sampleLutTetrahedral(lut, e, e, e);
    // Halfway between the input code e and the table's code is their mean. The tolerance covers
    // the rounding of r to float.
    EXPECT_NEAR(logc4::encode(r), 0.5 * (e + o.r), 1e-6);
    const double linearHalf = 0.5 * (4.0 + decodeCode(o.r));
    // Mixing linear values instead would land more than 0.1 away, so this input separates the two
    // ways of blending clearly.
    EXPECT_GT(std::fabs(r - linearHalf), 0.1);
}

TEST(ApplyPrintLut, LinearTableBlendsLinearValuesAndFlattensAboveItsDomain) {
    const LUT3D& lut = printLut(kProcessClassic);
    for (double c : {1.0, 0.5}) {
        Planes p = testPlanes(16, 4);
        const Planes in = p;
        applyPrintLut(p.R.data(), p.G.data(), p.B.data(), 16, 4, c, lut);
        for (std::size_t i = 0; i < in.R.size(); ++i) {
            const RGB o = sampleLutTetrahedral(lut, in.R[i], in.G[i], in.B[i]);
            const double v[3] = {in.R[i], in.G[i], in.B[i]};
            // The same blend as for a LogC4 table, but on the linear values themselves, with no
            // encode or decode around it.
            ASSERT_EQ(p.R[i], static_cast<float>(v[0] + (o.r - v[0]) * c)) << i;
            ASSERT_EQ(p.G[i], static_cast<float>(v[1] + (o.g - v[1]) * c)) << i;
            ASSERT_EQ(p.B[i], static_cast<float>(v[2] + (o.b - v[2]) * c)) << i;
        }
    }
    // Both values lie above the domain's maximum of 1, so both read the last entry: 2 and 50 come
    // out the same, and detail in such highlights is lost at full intensity.
    float r[2] = {2.0f, 50.0f}, g[2] = {2.0f, 50.0f}, b[2] = {2.0f, 50.0f};
    applyPrintLut(r, g, b, 2, 1, 1.0, lut);
    const RGB edge = lut.data.back();
    EXPECT_EQ(r[0], edge.r);
    EXPECT_EQ(r[1], edge.r);
    EXPECT_EQ(b[1], edge.b);
}

TEST(ApplyPrintProcess, OffOrNoIntensityLeavesPlanesUntouched) {
    const Planes in = testPlanes(8, 3);
    struct Case {
        PrintProcess process;
        double intensity;
    };
    // A NaN intensity counts as none, just like zero and negative values.
    const Case cases[] = {{kProcessOff, 1.0},
                          {kProcessKodak2383, 0.0},
                          {kProcessClassic, -0.5},
                          {kProcessPremiere, kNaN},
                          {kProcessPush1, -kInf}};
    for (const Case& c : cases) {
        Planes p = in;
        applyPrintProcess(p.R.data(), p.G.data(), p.B.data(), 8, 3, c.intensity, c.process);
        // Comparing bytes rules out even a harmless trip through LogC4, which could change the
        // last bits. applySceneFit behaves differently at strength 0.
        EXPECT_EQ(0, std::memcmp(p.R.data(), in.R.data(), in.R.size() * sizeof(float))) << c.process;
        EXPECT_EQ(0, std::memcmp(p.G.data(), in.G.data(), in.G.size() * sizeof(float))) << c.process;
        EXPECT_EQ(0, std::memcmp(p.B.data(), in.B.data(), in.B.size() * sizeof(float))) << c.process;
    }
}

TEST(ApplyPrintProcess, UsesTheLooksTableInItsDomain) {
    // One look of each kind: an embedded 33-point table, a linear profile, the embedded 65-point
    // table and a computed LogC4 table.
    for (PrintProcess process :
         {kProcessKodak2383, kProcessReversal, kProcessDureClassicP0, kProcessPremiere}) {
        Planes p = testPlanes(19, 7);
        Planes q = p;
        applyPrintProcess(p.R.data(), p.G.data(), p.B.data(), 19, 7, 0.8, process);
        // applyPrintProcess must add nothing of its own: the same planes, intensity and table have
        // to give equal floats.
        applyPrintLut(q.R.data(), q.G.data(), q.B.data(), 19, 7, 0.8, printLut(process));
        EXPECT_EQ(p.R, q.R) << process;
        EXPECT_EQ(p.G, q.G) << process;
        EXPECT_EQ(p.B, q.B) << process;
    }
    // Full intensity: a LogC4 look returns the decode of the table output, a
    // linear look the table output itself.
    float r = 0.3f, g = 0.2f, b = 0.1f;
    applyPrintProcess(&r, &g, &b, 1, 1, 1.0, kProcessKodak2383);
    const RGB o = sampleLutTetrahedral(printLut(kProcessKodak2383), logc4::encode(0.3f), logc4::encode(0.2f),
                                       logc4::encode(0.1f));
    EXPECT_EQ(r, static_cast<float>(decodeCode(o.r)));
    float lr = 0.3f, lg = 0.2f, lb = 0.1f;
    applyPrintProcess(&lr, &lg, &lb, 1, 1, 1.0, kProcessBleachBypass);
    EXPECT_EQ(lg, sampleLutTetrahedral(printLut(kProcessBleachBypass), 0.3f, 0.2f, 0.1f).g);
}

// ---- Black and white

TEST(ApplyBlackWhite, BlendsTowardsAwg4Luma) {
    // Four samples, of which the calls below process the first and then the second; the last two
    // stay outside both ranges.
    float R[] = {1.0f, 0.3f, 0.25f, 0.8f};
    float G[] = {0.0f, 0.5f, 0.25f, 0.1f};
    float B[] = {0.0f, 0.9f, 0.25f, 0.4f};
    applyBlackWhite(R, G, B, 0, 1, 0.5);
    // Pure red has a luma of 0.254524. Halfway there, red is (1 + 0.254524) / 2 = 0.627262 and the
    // other channels are 0.127262.
    EXPECT_NEAR(R[0], 0.627262, 1e-6);
    EXPECT_NEAR(G[0], 0.127262, 1e-6);
    EXPECT_NEAR(B[0], 0.127262, 1e-6);
    applyBlackWhite(R, G, B, 1, 2, 1.0);
    // Blue has a negative weight, so a strong blue lowers the luma: 0.076357 + 0.390739 - 0.032402
    // = 0.434694.
    const double luma = 0.254524176404027 * 0.3f + 0.781477732712002 * 0.5f - 0.03600190911602904 * 0.9f;
    EXPECT_FLOAT_EQ(R[1], static_cast<float>(luma));
    EXPECT_FLOAT_EQ(G[1], static_cast<float>(luma));
    EXPECT_FLOAT_EQ(B[1], static_cast<float>(luma));
    // Outside the range nothing moves.
    EXPECT_EQ(R[3], 0.8f);
    EXPECT_EQ(B[3], 0.4f);
}

TEST(ApplyBlackWhite, NeutralSamplesStayForEveryAmount) {
    for (double w : {0.0, 0.3, 1.0}) {
        // Equal channels must come back exactly, for highlights and negative values too. The
        // weights sum to 1, but rounding in the sum must not show at any of these amounts either.
        for (float v : {0.0f, 0.18f, 1.0f, 37.5f, -0.01f}) {
            float r = v, g = v, b = v;
            applyBlackWhite(&r, &g, &b, 0, 1, w);
            EXPECT_EQ(r, v);
            EXPECT_EQ(g, v);
            EXPECT_EQ(b, v);
        }
    }
}

// ---- Scene fit

TEST(ApplySceneFit, FitsCodesAndFloorsNegativeOutputs) {
    struct Case {
        double codes[3];
        double strength;
        double expected[3];  // codes before the decode
    };
    // Strength is capped at 1, so 4 and infinity match the first row. At 0.5 the code moves half
    // the way: 0.5 + 0.5 * 0.10502251625 = 0.552511258125.
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, 1.0, {0.60502251625, 0.58620235, 0.563867835}},
        {{0.5, 0.5, 0.5}, kInf, {0.60502251625, 0.58620235, 0.563867835}},
        {{0.5, 0.5, 0.5}, 4.0, {0.60502251625, 0.58620235, 0.563867835}},
        {{0.5, 0.5, 0.5}, 0.5, {0.552511258125, 0.543101175, 0.5319339175}},
        // n_b is negative here and is taken as 0.
        {{0.1, 0.5, 0.0}, 1.0, {0.2056767449, 0.3655355595, 0.0}},
    };
    for (const Case& c : cases) {
        // The stage works on linear planes, so the codes are decoded going in and encoded again
        // for the check; the tolerance covers the float rounding on the way.
        float R = static_cast<float>(decodeCode(c.codes[0]));
        float G = static_cast<float>(decodeCode(c.codes[1]));
        float B = static_cast<float>(decodeCode(c.codes[2]));
        applySceneFit(&R, &G, &B, 0, 1, c.strength);
        EXPECT_NEAR(logc4::encode(R), c.expected[0], 2e-6) << c.strength;
        EXPECT_NEAR(logc4::encode(G), c.expected[1], 2e-6) << c.strength;
        // The floor applies to the code, not to linear light: in the last row blue ends at code 0,
        // which decodes to about -0.018.
        EXPECT_NEAR(logc4::encode(B), c.expected[2], 2e-6) << c.strength;
    }
}

TEST(ApplySceneFit, NoStrengthStillRoundTripsThroughLogC4) {
    for (double strength : {0.0, -1.0, kNaN, -kInf}) {
        float R[] = {0.18f, 5.0f};
        float G[] = {0.02f, 5.0f};
        float B[] = {1.5f, 5.0f};
        applySceneFit(R, G, B, 0, 1, strength);
        // Strength 0 is not a bypass. The sample is still encoded, decoded and rounded, so the
        // exact check is against that round trip and the input itself is compared with a
        // tolerance.
        EXPECT_EQ(R[0], static_cast<float>(decodeCode(logc4::encode(0.18f))));
        EXPECT_EQ(G[0], static_cast<float>(decodeCode(logc4::encode(0.02f))));
        EXPECT_EQ(B[0], static_cast<float>(decodeCode(logc4::encode(1.5f))));
        EXPECT_NEAR(R[0], 0.18f, 1e-6f);
        // The second sample lies outside the range 0..1 given to the call, so it must keep its
        // exact value.
        EXPECT_EQ(R[1], 5.0f);
    }
}

TEST(ColourStages, SceneFitAfterBlackAndWhiteNeedNotBeNeutral) {
    float r = 0.4f, g = 0.2f, b = 0.1f;
    applyBlackWhite(&r, &g, &b, 0, 1, 1.0);
    // The fit treats the channels differently: equal codes of 0.5 become about 0.605, 0.586 and
    // 0.564 in the cases above. A grey made by the stage before therefore picks up a tint, and
    // later code must not assume equal channels.
    applySceneFit(&r, &g, &b, 0, 1, 1.0);
    EXPECT_GT(std::fabs(r - b), 1e-3f);
}

}  // namespace
}  // namespace sorvel

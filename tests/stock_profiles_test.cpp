/*
 * Checks the grain, halation and detail profile lookups against one table of expected values, and
 * spot-checks the grain curves themselves. The first test walks kCases, casts each stock number to
 * NegativeStock, calls the three lookups and compares their results field by field. Numbers are
 * compared exactly, with no tolerance, so a change in the last bit of a double fails. Grain curves
 * are compared there by address, which is why the second test reads values out of the arrays.
 */
#include "effects/stock_profiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace sorvel {
namespace {

// Expected result of grainProfile, filled by position. The sizes and correlations are neighbouring
// doubles, so two swapped numbers still compile and show up only as a failed comparison.
struct GrainRow {
    // Compared as a pointer: grainProfile must hand out the very array named in the row, not a
    // copy with equal numbers.
    const double* sigR;
    const double* sigG;
    const double* sigB;
    double sizeR, sizeG, sizeB;
    double corrRG, corrGB, corrBR;
    // Differs for each of the stocks 0 to 16.
    std::uint32_t seed;
    // True only in rows 14 and 15. Row 16 also repeats one table for all three channels but
    // expects false, so the flag cannot be worked out from equal tables.
    bool mono;
};

// The stock is kept as a plain int so that a row can hold numbers outside the menu as well.
struct StockCase {
    int stock;
    GrainRow grain;
    HalationProfile halation;
    DetailProfile detail;
};

// Shared by stock 0 and the four fallback rows, so a change to the 500T grain is made once. Stock
// 4 has the same sizes and correlations but its own curves and seed.
constexpr GrainRow k500T = {G500T_R, G500T_G, G500T_B, 0.6, 0.617, 0.717, 0.28, 0.2, 0.14, 0x50071F1B, false};

constexpr HalationProfile kHalDefault = {0, 0.165, 0.1725, 0.485, 0.0355, 1.0, 0.57, 0.343};
// The second value is eight times the default (8 x 0.165 = 1.32). The first, third and sixth
// values are the same in all five halation profiles here.
constexpr HalationProfile kHal800T = {0, 1.32, 0.1725, 0.679, 0.02, 1.0, 0.2, 0.05};
constexpr HalationProfile kHalEterna = {0, 0.165, 0.1725, 0.485, 0.0355, 1.0, 0.54, 0.3};
constexpr HalationProfile kHalStill = {0, 0.248, 0.1725, 0.485, 0.0355, 1.0, 0.45, 0.22};
constexpr HalationProfile kHalMono = {0, 0.1, 0.1725, 0.43, 0.0355, 1.0, 0.85, 0.7};

constexpr DetailProfile kDetailDefault = {{0.93, 7.3, 0.257}, {0.75, 6.7, 0.273}, {0.64, 7.1, 0.223}, 1.0};

// The default softening and adjacency times the stock's factor, each product
// rounded once in double.
DetailProfile scaledDetail(double f) {
    // Only the first and third number of each channel scale; the middle one and the final 1.0 stay
    // fixed. With f = 0.8 red becomes 0.93 x 0.8 = 0.744 and 0.257 x 0.8 = 0.2056, while 7.3 is
    // kept. As the comparison is exact, the profiles under test must arrive at the same doubles.
    return {{0.93 * f, 7.3, 0.257 * f}, {0.75 * f, 6.7, 0.273 * f}, {0.64 * f, 7.1, 0.223 * f}, 1.0};
}

// The loop reads the number stored in the row, not its position, so rows may be reordered. Stocks
// 2 and 3 spell out their detail values because no single factor yields them: for stock 3, 0.48 /
// 0.75 is 0.64 but 0.595 / 0.93 is about 0.6398. A new stock numbered 17 would have to replace the
// fallback row that uses 17 now.
const StockCase kCases[] = {
    {0, k500T, kHalDefault, kDetailDefault},
    {1, {G250D_R, G250D_G, G250D_B, 0.48, 0.494, 0.574, 0.22, 0.16, 0.11, 0x250D5207, false}, kHalDefault,
     scaledDetail(0.8)},
    {2, {G200T_R, G200T_G, G200T_B, 0.505, 0.52, 0.613, 0.22, 0.16, 0.11, 0x2007A11D, false}, kHalDefault,
     {{0.783, 7.3, 0.216}, {0.632, 6.7, 0.23}, {0.539, 7.1, 0.188}, 1.0}},
    {3, {G50D_R, G50D_G, G50D_B, 0.384, 0.395, 0.48, 0.18, 0.12, 0.08, 0x50D51A3B, false}, kHalDefault,
     {{0.595, 7.3, 0.165}, {0.48, 6.7, 0.175}, {0.41, 7.1, 0.143}, 1.0}},
    {4, {G800T_R, G800T_G, G800T_B, 0.6, 0.617, 0.717, 0.28, 0.2, 0.14, 0x800C4117, false}, kHal800T,
     kDetailDefault},
    {5, {G5254_R, G5254_G, G5254_B, 0.81, 0.833, 0.968, 0.32, 0.24, 0.18, 0x5254EC11, false}, kHalDefault,
     scaledDetail(1.25)},
    {6,
     {GETERNA500T_R, GETERNA500T_G, GETERNA500T_B, 0.57, 0.586, 0.681, 0.26, 0.19, 0.13, 0x8573E7E7, false},
     kHalEterna, scaledDetail(0.95)},
    {7,
     {GETERNA250D_R, GETERNA250D_G, GETERNA250D_B, 0.48, 0.494, 0.574, 0.22, 0.16, 0.11, 0x8563E25D, false},
     kHalEterna, scaledDetail(0.8)},
    {8,
     {GETERNAVIVID_R, GETERNAVIVID_G, GETERNAVIVID_B, 0.54, 0.555, 0.645, 0.25, 0.18, 0.12, 0x854771D1, false},
     kHalEterna, scaledDetail(0.9)},
    {9, {GPORTRA160_R, GPORTRA160_G, GPORTRA160_B, 0.468, 0.481, 0.559, 0.2, 0.14, 0.1, 0x0160B0BE, false},
     kHalStill, scaledDetail(0.8)},
    {10, {GPORTRA400_R, GPORTRA400_G, GPORTRA400_B, 0.552, 0.568, 0.66, 0.24, 0.17, 0.12, 0x0400B0BE, false},
     kHalStill, scaledDetail(0.95)},
    {11, {GPORTRA800_R, GPORTRA800_G, GPORTRA800_B, 0.63, 0.648, 0.753, 0.28, 0.2, 0.14, 0x0800B0BE, false},
     kHalStill, scaledDetail(1.1)},
    {12, {GGOLD200_R, GGOLD200_G, GGOLD200_B, 0.6, 0.617, 0.717, 0.26, 0.19, 0.13, 0x0200601D, false},
     kHalStill, kDetailDefault},
    {13,
     {GULTRAMAX400_R, GULTRAMAX400_G, GULTRAMAX400_B, 0.63, 0.648, 0.753, 0.27, 0.2, 0.14, 0x0400FA51, false},
     kHalStill, scaledDetail(1.1)},
    {14, {GTRIX_M, GTRIX_M, GTRIX_M, 0.51, 0.51, 0.51, 0, 0, 0, 0x7B1C5400, true}, kHalMono, scaledDetail(0.9)},
    {15, {GTMAX_M, GTMAX_M, GTMAX_M, 0.42, 0.42, 0.42, 0, 0, 0, 0x70A50100, true}, kHalMono, scaledDetail(0.65)},
    {16, {GZERO, GZERO, GZERO, 0.48, 0.48, 0.48, 0, 0, 0, 0x0FF0FF00, false}, kHalDefault, kDetailDefault},
    // Values a cast menu index may carry: all fall back to 500T.
    {-1, k500T, kHalDefault, kDetailDefault},
    {17, k500T, kHalDefault, kDetailDefault},
    {1000, k500T, kHalDefault, kDetailDefault},
    {INT_MIN, k500T, kHalDefault, kDetailDefault},
};

void expectChannel(const ChannelDetail& got, const ChannelDetail& want, const char* channel) {
    // The three calls per stock fail on the same source lines, so the trace is what tells the
    // channels apart.
    SCOPED_TRACE(channel);
    EXPECT_EQ(got.blurSigma, want.blurSigma);
    EXPECT_EQ(got.broadSigma, want.broadSigma);
    EXPECT_EQ(got.adjacency, want.adjacency);
}

TEST(StockProfiles, EveryStockAndOutOfRangeValue) {
    for (const StockCase& c : kCases) {
        // Expectations do not stop the loop; the trace names the stock for each failure, including
        // those inside expectChannel.
        SCOPED_TRACE(testing::Message() << "stock " << c.stock);
        const auto stock = static_cast<NegativeStock>(c.stock);

        const GrainProfile g = grainProfile(stock);
        EXPECT_EQ(g.sigR, c.grain.sigR);
        EXPECT_EQ(g.sigG, c.grain.sigG);
        EXPECT_EQ(g.sigB, c.grain.sigB);
        EXPECT_EQ(g.sizeR, c.grain.sizeR);
        EXPECT_EQ(g.sizeG, c.grain.sizeG);
        EXPECT_EQ(g.sizeB, c.grain.sizeB);
        EXPECT_EQ(g.corrRG, c.grain.corrRG);
        EXPECT_EQ(g.corrGB, c.grain.corrGB);
        EXPECT_EQ(g.corrBR, c.grain.corrBR);
        EXPECT_EQ(g.seed, c.grain.seed);
        EXPECT_EQ(g.mono, c.grain.mono);

        const HalationProfile h = halationProfile(stock);
        EXPECT_EQ(h.knee, c.halation.knee);
        EXPECT_EQ(h.strength, c.halation.strength);
        EXPECT_EQ(h.narrowSigma, c.halation.narrowSigma);
        EXPECT_EQ(h.wideSigma, c.halation.wideSigma);
        EXPECT_EQ(h.narrowWeight, c.halation.narrowWeight);
        EXPECT_EQ(h.tintR, c.halation.tintR);
        EXPECT_EQ(h.tintG, c.halation.tintG);
        EXPECT_EQ(h.tintB, c.halation.tintB);

        const DetailProfile d = detailProfile(stock);
        expectChannel(d.r, c.detail.r, "R");
        expectChannel(d.g, c.detail.g, "G");
        expectChannel(d.b, c.detail.b, "B");
        EXPECT_EQ(d.blurMix, c.detail.blurMix);
    }
}

// The row test compares table addresses; these pin down the contents at the
// ends and at a few nodes, where a shifted or swapped row would show.
TEST(StockProfiles, GrainTableContents) {
    EXPECT_EQ(GRAIN_NODE_Y[0], 0.0968);
    EXPECT_EQ(GRAIN_NODE_Y[7], 0.326);
    EXPECT_EQ(GRAIN_NODE_Y[10], 0.9991);
    // Strictly rising, so a repeated node fails as well as a swapped pair. The loop starts at 1
    // because each node is compared with the one before it.
    for (int i = 1; i < kGrainNodeCount; ++i) EXPECT_LT(GRAIN_NODE_Y[i - 1], GRAIN_NODE_Y[i]) << i;

    EXPECT_EQ(G500T_R[0], 0.02263);
    EXPECT_EQ(G500T_B[10], 0.00392);
    EXPECT_EQ(G200T_G[5], 0.01746);
    EXPECT_EQ(G800T_B[0], 0.1185);
    EXPECT_EQ(G5254_B[0], 0.17775);
    EXPECT_EQ(GETERNAVIVID_B[4], 0.0444);
    EXPECT_EQ(GPORTRA160_G[10], 0.0027);
    EXPECT_EQ(GULTRAMAX400_R[9], 0.0245);
    EXPECT_EQ(GTRIX_M[6], 0.02549);
    EXPECT_EQ(GTMAX_M[10], 0.00288);
    for (int i = 0; i < kGrainNodeCount; ++i) EXPECT_EQ(GZERO[i], 0.0) << i;
}

}  // namespace
}  // namespace sorvel

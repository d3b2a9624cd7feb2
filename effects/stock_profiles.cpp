/*
 * Looks up the grain, halation and detail constants of a stock. Each public function turns the
 * enum into a row number through stockRow and returns a copy of that row from its own constexpr
 * table, so nothing is shared or changed between calls. All three tables are indexed by the enum's
 * value, so their rows must keep its order, and a new stock needs a row in each.
 */
#include "effects/stock_profiles.h"

namespace sorvel {
namespace {

// One more than the highest enumerator, Off = 16. Raising it without adding rows still compiles:
// the missing rows are zero-filled, which in kGrain means null sigma pointers.
constexpr int kStockCount = 17;

// Index into the per-stock tables; anything outside the enumeration reads the
// 500T row, which is also the default of every table.
int stockRow(NegativeStock stock) {
    // The enum's underlying type is fixed as int, so any int can arrive here: 16 reads the last
    // row, while 17 and -1 both read row 0.
    const int i = static_cast<int>(stock);
    return (i >= 0 && i < kStockCount) ? i : 0;
}

// The two mono rows repeat one sigma table and one size, with zero coupling. Seeds differ in every
// row, which keeps 500T and 800T apart although their sizes and couplings are equal.
constexpr GrainProfile kGrain[kStockCount] = {
    {G500T_R, G500T_G, G500T_B, 0.6, 0.617, 0.717, 0.28, 0.2, 0.14, 0x50071F1Bu, false},
    {G250D_R, G250D_G, G250D_B, 0.48, 0.494, 0.574, 0.22, 0.16, 0.11, 0x250D5207u, false},
    {G200T_R, G200T_G, G200T_B, 0.505, 0.52, 0.613, 0.22, 0.16, 0.11, 0x2007A11Du, false},
    {G50D_R, G50D_G, G50D_B, 0.384, 0.395, 0.48, 0.18, 0.12, 0.08, 0x50D51A3Bu, false},
    {G800T_R, G800T_G, G800T_B, 0.6, 0.617, 0.717, 0.28, 0.2, 0.14, 0x800C4117u, false},
    {G5254_R, G5254_G, G5254_B, 0.81, 0.833, 0.968, 0.32, 0.24, 0.18, 0x5254EC11u, false},
    {GETERNA500T_R, GETERNA500T_G, GETERNA500T_B, 0.57, 0.586, 0.681, 0.26, 0.19, 0.13, 0x8573E7E7u, false},
    {GETERNA250D_R, GETERNA250D_G, GETERNA250D_B, 0.48, 0.494, 0.574, 0.22, 0.16, 0.11, 0x8563E25Du, false},
    {GETERNAVIVID_R, GETERNAVIVID_G, GETERNAVIVID_B, 0.54, 0.555, 0.645, 0.25, 0.18, 0.12, 0x854771D1u, false},
    {GPORTRA160_R, GPORTRA160_G, GPORTRA160_B, 0.468, 0.481, 0.559, 0.2, 0.14, 0.1, 0x0160B0BEu, false},
    {GPORTRA400_R, GPORTRA400_G, GPORTRA400_B, 0.552, 0.568, 0.66, 0.24, 0.17, 0.12, 0x0400B0BEu, false},
    {GPORTRA800_R, GPORTRA800_G, GPORTRA800_B, 0.63, 0.648, 0.753, 0.28, 0.2, 0.14, 0x0800B0BEu, false},
    {GGOLD200_R, GGOLD200_G, GGOLD200_B, 0.6, 0.617, 0.717, 0.26, 0.19, 0.13, 0x0200601Du, false},
    {GULTRAMAX400_R, GULTRAMAX400_G, GULTRAMAX400_B, 0.63, 0.648, 0.753, 0.27, 0.2, 0.14, 0x0400FA51u, false},
    {GTRIX_M, GTRIX_M, GTRIX_M, 0.51, 0.51, 0.51, 0.0, 0.0, 0.0, 0x7B1C5400u, true},
    {GTMAX_M, GTMAX_M, GTMAX_M, 0.42, 0.42, 0.42, 0.0, 0.0, 0.0, 0x70A50100u, true},
    {GZERO, GZERO, GZERO, 0.48, 0.48, 0.48, 0.0, 0.0, 0.0, 0x0FF0FF00u, false},
};

// knee, strength, narrowSigma, wideSigma, narrowWeight, tintR, tintG, tintB
constexpr HalationProfile kHalationVision3 = {0.0, 0.165, 0.1725, 0.485, 0.0355, 1.0, 0.57, 0.343};
constexpr HalationProfile kHalationNoRemJet = {0.0, 1.32, 0.1725, 0.679, 0.02, 1.0, 0.2, 0.05};
constexpr HalationProfile kHalationEterna = {0.0, 0.165, 0.1725, 0.485, 0.0355, 1.0, 0.54, 0.3};
constexpr HalationProfile kHalationStill = {0.0, 0.248, 0.1725, 0.485, 0.0355, 1.0, 0.45, 0.22};
constexpr HalationProfile kHalationMono = {0.0, 0.1, 0.1725, 0.43, 0.0355, 1.0, 0.85, 0.7};

// Off, the last row, carries the Vision3 halation with its strength of 0.165, not a zero profile.
constexpr HalationProfile kHalation[kStockCount] = {
    kHalationVision3, kHalationVision3, kHalationVision3, kHalationVision3,
    kHalationNoRemJet,
    kHalationVision3,
    kHalationEterna, kHalationEterna, kHalationEterna,
    kHalationStill, kHalationStill, kHalationStill, kHalationStill, kHalationStill,
    kHalationMono, kHalationMono,
    kHalationVision3,
};

// Stocks scale the default softening and adjacency by one factor, the
// products taken in double; broadSigma and blurMix never change.
constexpr DetailProfile scaledDetail(double f) {
    // For f = 0.8 red gets a blurSigma of 0.744 and an adjacency of 0.2056, while its broadSigma
    // stays 7.3.
    return {{0.93 * f, 7.3, 0.257 * f}, {0.75 * f, 6.7, 0.273 * f}, {0.64 * f, 7.1, 0.223 * f}, 1.0};
}

// The 200T and 50D rows are not exact multiples of the default: for 200T, 0.783 / 0.93 is about
// 0.842 but 0.216 / 0.257 about 0.840, so scaledDetail would change their values.
constexpr DetailProfile kDetail[kStockCount] = {
    scaledDetail(1.0),
    scaledDetail(0.8),
    {{0.783, 7.3, 0.216}, {0.632, 6.7, 0.23}, {0.539, 7.1, 0.188}, 1.0},
    {{0.595, 7.3, 0.165}, {0.48, 6.7, 0.175}, {0.41, 7.1, 0.143}, 1.0},
    scaledDetail(1.0),
    scaledDetail(1.25),
    scaledDetail(0.95),
    scaledDetail(0.8),
    scaledDetail(0.9),
    scaledDetail(0.8),
    scaledDetail(0.95),
    scaledDetail(1.1),
    scaledDetail(1.0),
    scaledDetail(1.1),
    scaledDetail(0.9),
    scaledDetail(0.65),
    scaledDetail(1.0),
};

}  // namespace

// The sigma pointers in the copy refer to static tables, so they stay valid after the call.
GrainProfile grainProfile(NegativeStock stock) { return kGrain[stockRow(stock)]; }

HalationProfile halationProfile(NegativeStock stock) { return kHalation[stockRow(stock)]; }

DetailProfile detailProfile(NegativeStock stock) { return kDetail[stockRow(stock)]; }

}  // namespace sorvel

// The choice menus the effect shows. The stored value of a choice parameter is
// its menu index; these tables turn indexes into labels and, for the look
// menu, into the look it selects.
#pragma once

#include "looks/print_process.h"

namespace sorvel {

inline constexpr int kStockCount = 17;  // 16 negative stocks and "Off"
inline constexpr int kStockOffIndex = 16;
inline constexpr const char* kStockNames[kStockCount] = {
    "500T (Vision3 5219)", "250D (Vision3 5207)",          "200T (Vision3 5213)",
    "50D (Vision3 5203)",  "800T (Tungsten, no rem-jet)",  "Eastman 5254 (ECN-1)",
    "Eterna 500T",         "Eterna 250D",                  "Eterna Vivid",
    "Portra 160",          "Portra 400",                   "Portra 800",
    "Gold 200",            "UltraMax 400",                 "Tri-X 400 (B&W)",
    "T-Max 100 (B&W)",     "Off",
};

struct ProcessMenuEntry {
    const char* label;
    PrintProcess value;
};

inline constexpr int kProcessMenuCount = 16;
inline constexpr ProcessMenuEntry kProcessMenu[kProcessMenuCount] = {
    {"A Dure Classic P0", kProcessDureClassicP0},
    {"Dure A35 Modern", kProcessDureA35Modern},
    {"Dure Look Standard", kProcessDureLookStandard},
    {"Bleach Bypass", kProcessBleachBypass},
    {"Classic", kProcessClassic},
    {"Cross Processing", kProcessCrossProcessing},
    {"Fuji 3510", kProcessFuji3510},
    {"Fuji 3513", kProcessFuji3513},
    {"Kodak 2383", kProcessKodak2383},
    {"Live", kProcessLive},
    {"Premiere", kProcessPremiere},
    {"Pull (-1)", kProcessPull1},
    {"Push (+1)", kProcessPush1},
    {"Reversal", kProcessReversal},
    {"Teal & Orange", kProcessTealOrange},
    {"Off", kProcessOff},
};

// Any index outside the menu, negative ones included, means no look.
constexpr PrintProcess processForMenuIndex(int index)
{
    return index >= 0 && index < kProcessMenuCount ? kProcessMenu[index].value : kProcessOff;
}

inline constexpr int kIOSpaceMenuCount = 17;
inline constexpr const char* kIONames[kIOSpaceMenuCount] = {
    "LogC4/AWG4",          "Linear/AWG4",           "LogC3/AWG3",
    "Linear/AWG3",         "DaVinci Intermediate/DWG", "Linear/DWG",
    "ACEScct/AP1",         "Rec709 G2.4",           "S-Log3/S-Gamut3.Cine",
    "V-Log/V-Gamut",       "C-Log2/Cinema Gamut",   "C-Log3/Cinema Gamut",
    "F-Log/F-Gamut",       "Log3G10/RWG",           "BMD Film Gen5",
    "Cineon (Rec709)",     "Apple Log",
};

inline constexpr const char* kLutDomainNames[2] = {"Encoded I/O", "LogC4"};

}  // namespace sorvel

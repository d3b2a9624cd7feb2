#pragma once

#include <cstdint>

#include "effects/grain_tables.h"

namespace sorvel {

// Value = position in the stock menu. Values outside the enumeration are
// accepted by every lookup and fall back to the 500T (default) profiles.
enum class NegativeStock : int {
    Vision3_500T = 0,
    Vision3_250D = 1,
    Vision3_200T = 2,
    Vision3_50D = 3,
    Tungsten800T = 4,
    Eastman5254 = 5,
    Eterna500T = 6,
    Eterna250D = 7,
    EternaVivid = 8,
    Portra160 = 9,
    Portra400 = 10,
    Portra800 = 11,
    Gold200 = 12,
    UltraMax400 = 13,
    TriX400 = 14,
    TMax100 = 15,
    Off = 16,
};

struct GrainProfile {
    const double* sigR;  // kGrainNodeCount sigmas over GRAIN_NODE_Y
    const double* sigG;
    const double* sigB;
    double sizeR, sizeG, sizeB;     // noise blur sigma, pixels at render scale 1
    double corrRG, corrGB, corrBR;  // coupling of one channel's noise into another
    std::uint32_t seed;
    bool mono;  // one noise field for all three channels
};

struct HalationProfile {
    double knee;
    double strength;
    double narrowSigma;   // factors of the caller's base sigma
    double wideSigma;
    double narrowWeight;  // the wide blur gets 1 - narrowWeight
    double tintR, tintG, tintB;
};

struct ChannelDetail {
    double blurSigma;   // softening blur factor
    double broadSigma;  // local-contrast blur factor (log domain)
    double adjacency;   // adjacency sharpening strength
};

struct DetailProfile {
    ChannelDetail r, g, b;
    double blurMix;
};

// Pure and allocation-free; the grain record points into grain_tables.h.
GrainProfile grainProfile(NegativeStock stock);
HalationProfile halationProfile(NegativeStock stock);
DetailProfile detailProfile(NegativeStock stock);

}  // namespace sorvel

#pragma once

#include <cstdint>
#include <vector>

namespace sorvel {

// Element of every table and result of a lookup. The GPU uploads tables as
// tightly packed 12-byte triples, so the layout must stay three floats.
struct RGB {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};
static_assert(sizeof(RGB) == 12, "RGB must stay three packed floats");

// A 3D lookup table. Immutable once built, so any number of threads may read
// it. Invariants of every table that is sampled: size >= 2, data.size() ==
// size^3, and finite domain bounds with domainMin < domainMax on each axis.
struct LUT3D {
    int32_t size = 0;
    bool logDomain = false;  // true: LogC4 codes in, LogC4 codes out
    RGB domainMin{0.0f, 0.0f, 0.0f};
    RGB domainMax{1.0f, 1.0f, 1.0f};
    uint64_t id = 0;  // process-unique, from nextLutCacheId(); the GPU keys uploads by it
    // Entry of grid indices (ir, ig, ib) at (ib * size + ig) * size + ir:
    // red varies fastest, blue slowest.
    std::vector<RGB> data;
};

// Next process-unique table id; never 0, also after the counter wraps.
uint64_t nextLutCacheId();

// A table of n points per axis over the unit cube with a fresh id, its
// entries zero until the caller fills them.
LUT3D unitCubeLut(int n, bool logDomain);

// Tetrahedral interpolation of (r, g, b) given in the table's input domain.
// Inputs are clamped to the domain (NaN and -inf act as its minimum, +inf as
// its maximum); nothing is extrapolated. Does not check the invariants above.
RGB sampleLutTetrahedral(const LUT3D& lut, double r, double g, double b);

}  // namespace sorvel

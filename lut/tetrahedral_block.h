// Tetrahedral lookup over blocks of samples: the same arithmetic as
// sampleLutTetrahedral, written without branches so the loop vectorises. The
// look stage and the output-LUT stage run their tables through it; the tests
// hold it to sampleLutTetrahedral bit for bit.
#pragma once

#include <cstddef>

#include "lut/lut3d.h"

namespace sorvel {

// Samples per block; a block of three double channels lives on the stack.
inline constexpr std::size_t kLutBlock = 512;
// Entry offsets are ints so the lookups can be gathered.
inline constexpr int kMaxBlockLutSize = 512;

struct LutBlock {
    double r[kLutBlock];
    double g[kLutBlock];
    double b[kLutBlock];
};

struct BlockSampler {
    const float* data;  // the entries as consecutive R, G, B floats
    int last;           // size - 2, the highest cell index
    int sy;             // entries per green step
    int sz;             // entries per blue step
    double lo[3];       // domain minimum per axis
    double span[3];     // domain maximum - minimum per axis
    double scale[3];    // size - 1, or 0 for an axis with unusable bounds
    double inverse[3];  // 1 / span where that is exact, else 0
    bool exactInverse;  // every span a power of two: fractions multiply by inverse
};

// The table must hold 2 to kMaxBlockLutSize points per axis.
BlockSampler blockSamplerFor(const LUT3D& lut);

// Looks up the first n samples of the block and moves each towards its
// result by c: v + (T(v) - v) * c, in double.
void lookupBlock(const BlockSampler& s, LutBlock& v, int n, double c);

// The same over n contiguous float samples of three planes, read and written
// in place (each result rounded to float once).
void lookupRows(float* R, float* G, float* B, std::size_t n, double c, const BlockSampler& s);

}  // namespace sorvel

// The colour stages on the linear AWG4 channel planes after the texture
// effects, in the order the pipelines run them: the look, black and white,
// and the scene fit of "Dure Look Standard".
#pragma once

#include <cstddef>
#include <cstdint>

#include "looks/look_sample.h"
#include "looks/print_process.h"
#include "lut/lut3d.h"
#include "lut/tetrahedral_block.h"

namespace sorvel {

// Colour intensity as the look uses it: clamped to [0, 1], NaN gives 0 and
// +inf gives 1.
double clampColourIntensity(double c);

// Largest table applyPrintLut takes, in points per axis.
inline constexpr int kMaxLookTableSize = kMaxBlockLutSize;

// Blends every sample of the W x H planes towards the table by intensity c.
// A LogC4-domain table is looked up and blended in LogC4 codes; a linear one
// on the scene-linear values (so values above its domain take its edge).
// Rows run on the worker pool. The table must be a valid LUT3D of at most
// kMaxLookTableSize points; a larger one throws std::length_error.
void applyPrintLut(float* R, float* G, float* B, int W, int H, double c, const LUT3D& lut);

// A look table made ready for a caller that runs the look inside its own row
// pass: applyPrintLut is applyPrintLutRows over every row. The same table
// limits; a larger one throws std::length_error here, before any row runs.
struct PrintLutRows {
    BlockSampler sampler;
    bool logDomain = false;
    double c = 0.0;  // intensity, clamped
};
PrintLutRows preparePrintLut(const LUT3D& lut, double c);
void applyPrintLutRows(const PrintLutRows& look, float* R, float* G, float* B, std::size_t n);

// True when the look stage changes anything: a look other than "Off" at an
// intensity above 0 (NaN is not).
bool printProcessActive(double colorIntensity, PrintProcess process);

// The look stage: nothing unless printProcessActive, otherwise applyPrintLut
// with the look's table.
void applyPrintProcess(float* R, float* G, float* B, int W, int H, double colorIntensity,
                       PrintProcess process);

// Samples [begin, end): moves each channel towards the AWG4 luma by amount;
// neutral samples stay as they are. The caller spreads ranges over the pool.
void applyBlackWhite(float* R, float* G, float* B, int64_t begin, int64_t end, double amount);

// Samples [begin, end): the scene fit in LogC4 codes, blended by strength
// (limited to 1; non-finite counts as 1 if positive, else 0). The samples go
// through the LogC4 round trip even when the strength is 0. The caller spreads
// ranges over the pool.
void applySceneFit(float* R, float* G, float* B, int64_t begin, int64_t end, double strength);

}  // namespace sorvel

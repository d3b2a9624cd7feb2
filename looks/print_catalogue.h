// Where each look's table comes from, and the one table per look that is
// built on first use and kept for the rest of the process.
#pragma once

#include "looks/print_process.h"
#include "lut/lut3d.h"

namespace sorvel {

// Processes 0..14 have a table; "Off" has none.
inline constexpr int kLookCount = 15;

// The table of a look, built by the first caller (later callers of the same
// look wait for it, then read it without locking). A build that throws leaves
// the look unbuilt, so the next call tries again. "Off" or a value outside
// 0..14 throws std::out_of_range.
const LUT3D& printLut(PrintProcess process);

// A new table for an analytic look (0 to 5 and 13) of grid size n: the
// film-look model for 0, 5 and 13 (LogC4 codes), the print model for 1 to 4
// (scene-linear). Any other process throws std::out_of_range.
LUT3D buildPrintLut(PrintProcess process, int n);

// A new LogC4-domain table holding a copy of n^3 embedded entries.
LUT3D lutFromEmbedded(const float* data, int n);

// Factor on the grain intensity: Push (+1) raises grain by up to 20 %, Pull
// (-1) lowers it by up to 15 %, in proportion to the colour intensity (at most
// 1, NaN counts as 0); every other look and intensity <= 0 give 1.
double processGrainScale(PrintProcess process, double colorIntensity);

}  // namespace sorvel

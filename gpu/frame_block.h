// The frame parameter block and the grain block of one frame, filled from the
// frame's plan with the same values the CPU road uses, converted to float.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/frame_params.h"
#include "gpu/gpu_renderer.h"

namespace sorvel::gpu {

// Identity and 0 for spaces without a gamut matrix; the space's matrices to
// and from AWG4 and 1 otherwise.
void fillIOMatrices(int io, FrameParams& block);

// Everything but the look and output table fields, which come with the
// uploaded tables. Strides below 1 become W * components.
FrameParams frameBlock(const GpuFrameParams& p);

GrainParams grainBlock(const GrainPlan& grain);

// Noise cell of each of n columns (or rows) of the planes.
std::vector<int32_t> grainCells(int n, int origin, double cell);

}  // namespace sorvel::gpu

// The CPU road of a frame: decode the whole source into linear AWG4 planes,
// run the film stages in their fixed order, encode and write the render
// window. Per-sample stages run inside the decode and write passes; a frame
// without a spatial stage (detail, bloom, halation, grain, weave) goes row by
// row from source to output without whole planes, with the same bits.
// Exceptions (allocation above all) pass through to the caller.
#pragma once

#include "plugin/frame_geometry.h"
#include "plugin/frame_plan.h"

namespace sorvel {

// Runs the stages the plan runs, with the plan's values.
void renderCpuFrame(const FramePlan& plan, const FrameGeometry& g);

}  // namespace sorvel

// The CPU road of a frame: decode the whole source into linear AWG4 planes,
// run the film stages in their fixed order, encode and write the render
// window. Exceptions (allocation above all) pass through to the caller.
#pragma once

#include "plugin/frame_geometry.h"
#include "plugin/frame_settings.h"

namespace sorvel {

void renderCpuFrame(const FrameSettings& s, const FrameGeometry& g);

}  // namespace sorvel

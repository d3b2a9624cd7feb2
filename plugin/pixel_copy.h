// The copy road: frames that nothing would change are copied byte for byte.
#pragma once

#include "plugin/frame_geometry.h"

namespace sorvel {

// Copies the write region (render window within both images' bounds) row by
// row; an empty region copies nothing.
void copyRegion(const FrameGeometry& g);

}  // namespace sorvel

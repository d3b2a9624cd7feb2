// The render action's GPU road: frames a host hands over as OpenCL buffers on
// its command queue.
#pragma once

#include "plugin/frame_geometry.h"
#include "plugin/frame_plan.h"
#include "openfx/ofx_api.h"

namespace sorvel {

// 5 for frames the road does not take (no kernels or no OpenCL, no queue, not float, rows
// not whole floats, a partial window or differing bounds); otherwise the
// frame is copied or rendered on the queue: 0, or 1 when the GPU refused it.
OfxStatus renderOnGpu(void* queue, const FramePlan& plan, const FrameGeometry& g);

}  // namespace sorvel

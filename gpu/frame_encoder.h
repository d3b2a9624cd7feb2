// One frame as GPU work: the checks, a device context and plane set, the
// frame parameter block, and every stage of the film chain as dispatches of
// one submission on the host's queue.
#pragma once

#include <string_view>

#include "gpu/gpu_renderer.h"
#include "gpu/opencl_api.h"

namespace sorvel::gpu {

// True when the frame was enqueued and, when synchronous, completed. The
// kernels come from `source`, compiled once per device.
bool renderCore(cl::cl_command_queue queue, cl::cl_mem src, cl::cl_mem dst, const GpuFrameParams& p,
                bool synchronous, std::string_view source);

// Global-memory bytes of each dispatch of the last frame encoded and, when
// its queue profiles, the device time of each (waits for the frame).
std::vector<DispatchTraffic> lastFrameTraffic();

}  // namespace sorvel::gpu

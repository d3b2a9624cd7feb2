// The GPU road's entry points. Frames run asynchronously on the host's OpenCL
// queue and buffers; every entry call is counted, so the purge and unload
// actions can run at any moment. All return false (nothing done) when the
// road cannot take the call, and never throw.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/submission.h"
#include "plugin/frame_plan.h"

namespace sorvel {

// One frame as the render action hands it over: the images' layout and the
// frame's plan, which decides every stage and value on this road as on the
// CPU road.
struct GpuFrameParams {
    int32_t W = 0;
    int32_t H = 0;
    int32_t components = 4;  // 3 or 4
    int32_t srcStride = 0;   // floats per row; below 1: W * components
    int32_t dstStride = 0;
    bool premultiplied = false;
    const FramePlan* plan = nullptr;  // held by the caller for the call
};

// The road is built: this build carries the kernels. Whether the machine has
// OpenCL is not asked here (that would start the driver's threads in every
// host that merely scans the bundle): a host can only enable the road with a
// queue of its own, and the entry points refuse without OpenCL.
bool gpuRoadAvailable();

// queue: cl_command_queue; src, dst: cl_mem of the queue's context.
bool gpuRenderFrame(void* queue, void* src, void* dst, const GpuFrameParams& params);
// The same on a frame in host memory, synchronously; dst is written only when
// the frame completed.
bool gpuRenderFrameCPU(void* queue, const float* src, float* dst, const GpuFrameParams& params);
// Copies the rows of the source into the output on the GPU, asynchronously.
bool gpuPassthrough(void* queue, void* src, void* dst, int width, int height, int components, int srcStride,
                    int dstStride);
// Drops the cached weights and output tables and the idle planes.
void gpuPurgeCaches();
// Waits for all GPU work and destroys every device context.
void gpuShutdown();

// Global-memory bytes each dispatch of the last frame encoded in this
// process read and wrote and, when its queue profiles, the device time each
// took, waiting for the frame (for the benchmark).
std::vector<gpu::DispatchTraffic> gpuLastFrameTraffic();

}  // namespace sorvel

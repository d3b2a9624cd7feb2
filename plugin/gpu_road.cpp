/*
 * Checks whether the GPU can take a frame, then copies or renders it on the host's queue. The
 * checks come before any work is queued.
 */
#include "plugin/gpu_road.h"

#include "gpu/gpu_renderer.h"
#include "gpu/opencl_loader.h"

namespace sorvel {

OfxStatus renderOnGpu(void* queue, const FramePlan& plan, const FrameGeometry& g)
{
    // Row lengths must be positive, which turns away bottom-up images, and divisible by 4 because
    // the GPU calls count floats: 7680 bytes become 1920.
    if (!gpuRoadAvailable() || cl::openCL() == nullptr || queue == nullptr || g.depthId != 2 || g.srcRowBytes < 1 || g.dstRowBytes < 1 ||
        g.srcRowBytes % 4 != 0 || g.dstRowBytes % 4 != 0)
        return kOfxStatErrUnsupported;
    const OfxRectI& s = g.srcBounds;
    const OfxRectI& d = g.dstBounds;
    const OfxRectI& w = g.renderWindow;
    const bool sameBounds = s.x1 == d.x1 && s.y1 == d.y1 && s.x2 == d.x2 && s.y2 == d.y2;
    // The window may reach beyond the output, but not fall short of it.
    const bool covers = w.x1 <= d.x1 && w.y1 <= d.y1 && w.x2 >= d.x2 && w.y2 >= d.y2;
    // The image data are the host's cl_mem buffers.
    void* src = const_cast<uint8_t*>(g.srcData);
    void* dst = g.dstData;
    // Frames with fewer than three components are copied even when stages are active.
    const bool copy = g.componentCount < 3 || plan.passthrough;
    if (copy && sameBounds && covers)
        return gpuPassthrough(queue, src, dst, g.W, g.H, g.componentCount, g.srcRowBytes / 4, g.dstRowBytes / 4)
                   ? kOfxStatOK
                   : kOfxStatFailed;
    // Only whole frames whose source and output share their bounds.
    if (copy || !sameBounds || !covers) return kOfxStatErrUnsupported;
    // The parameters point to the caller's plan, which must stay alive during the call.
    const GpuFrameParams p{g.W, g.H, g.componentCount, g.srcRowBytes / 4, g.dstRowBytes / 4, g.premultiplied, &plan};
    return gpuRenderFrame(queue, src, dst, p) ? kOfxStatOK : kOfxStatFailed;
}

}  // namespace sorvel

/*
 * Puts a guard around the GPU work: the entry points turn away null handles and a missing OpenCL,
 * count the call, and turn exceptions into a plain refusal. A frame then goes to the frame
 * encoder, while a plain copy is built here as one submission. The call count, the shutdown flag
 * and the tables of contexts and in-flight work are shared under gCtxMu, with gCtxCv to wait on
 * them. Shutdown builds on that count: it refuses new calls, lets the counted ones leave, waits
 * for their GPU work and only then destroys the contexts.
 */
#include "gpu/gpu_renderer.h"

#include <cstdio>
#include <exception>

#include "gpu/async_work.h"
#include "gpu/device_context.h"
#include "gpu/frame_encoder.h"
#include "gpu/image_buffers.h"
#include "gpu/kernel_source.h"

namespace sorvel {

using namespace sorvel::cl;
using namespace sorvel::gpu;

namespace {

// Counts one entry call for its whole duration, exceptions included; refused
// while a shutdown runs. Finished work of earlier calls is reaped on entry.
class ApiCall {
public:
    ApiCall()
    {
        {
            std::lock_guard lock(gCtxMu);
            // Leaves counted_ false, so the destructor does not take off a call that was never
            // added.
            if (gShuttingDown) return;
            ++gApiCalls;
            counted_ = true;
        }
        // The call is already counted here, so gpuShutdown cannot swap out the in-flight list
        // until it has left.
        reapFinishedCommandBuffers();
    }
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;
    ~ApiCall()
    {
        if (!counted_) return;
        {
            std::lock_guard lock(gCtxMu);
            if (gApiCalls > 0) --gApiCalls;
        }
        gCtxCv.notify_all();
    }
    bool admitted() const { return counted_; }

private:
    bool counted_ = false;
};

// The queue's context, or null when the queue cannot be asked.
cl_context queueContext(cl_command_queue queue)
{
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    return queueOwners(queue, context, device) ? context : nullptr;
}

// Copies row by row, so source and output may have different strides; the gaps between output rows
// are not part of the copy.
bool passthrough(cl_command_queue queue, cl_mem src, cl_mem dst, int width, int height, int components,
                 int srcStride, int dstStride)
{
    const cl_context context = queueContext(queue);
    if (context == nullptr) return false;
    const uint64_t row = uint64_t(components) * uint64_t(width);
    if (row >= kMaxRowFloats) return false;
    // Strides count floats and a value below 1 means packed rows: 1920 pixels of 4 components give
    // 7680 floats, 30720 bytes in the copy below.
    const uint64_t sStride = srcStride < 1 ? row : uint64_t(srcStride);
    const uint64_t dStride = dstStride < 1 ? row : uint64_t(dstStride);
    if (!rowsFit(src, context, row, sStride, uint64_t(height)) || !rowsFit(dst, context, row, dStride, uint64_t(height)))
        return false;
    // In place with equal strides the buffer already holds the result, so nothing is enqueued;
    // unequal strides would move rows over each other and are refused.
    if (src == dst) return sStride == dStride;

    Submission work;
    work.copyRows(src, sStride * 4, dst, dStride * 4, row * 4, uint64_t(height));
    // Registered before the enqueue, so a refusal (id 0) leaves nothing on the queue; if the
    // enqueue throws, the id has to be given back.
    const uint64_t id = registerAsyncCommandBuffer(true);
    if (id == 0) return false;
    EventRef last;
    try {
        last = work.enqueue(queue);
    } catch (const std::exception& e) {
        unregisterAsyncCommandBuffer(id);
        std::fprintf(stderr, "[Halvorn/OpenCL] Passthrough fehlgeschlagen: %s\n", e.what());
        return false;
    }
    attachLastEvent(id, last);
    endWhenFinished(last, nullptr, nullptr, "[Halvorn/OpenCL] Passthrough fehlgeschlagen: ");
    return true;
}

// Runs a host frame through temporary buffers on the same renderCore path; MemRef releases them on
// every return.
bool renderFrameCPU(cl_command_queue queue, const float* src, float* dst, const GpuFrameParams& p)
{
    const cl_context context = queueContext(queue);
    if (context == nullptr) return false;
    if ((p.components != 3 && p.components != 4) || p.W < 1 || p.H < 1) return false;
    const uint64_t row = uint64_t(p.W) * uint64_t(p.components);
    if (row >= kMaxRowFloats) return false;
    const uint64_t sStride = p.srcStride < 1 ? row : uint64_t(p.srcStride);
    const uint64_t dStride = p.dstStride < 1 ? row : uint64_t(p.dstStride);
    if (sStride < row || dStride < row) return false;
    // The last row counts only its pixels, so no host memory past it is touched: W 4, 3
    // components, H 2 and stride 16 give 12 + 16 = 28 floats, not 32.
    const uint64_t srcLen = row + uint64_t(p.H - 1) * sStride;
    const uint64_t dstLen = row + uint64_t(p.H - 1) * dStride;
    // Below 2^62 floats, the byte count (times 4) still fits 64 bits.
    if (srcLen >= kMaxBufferFloats || dstLen >= kMaxBufferFloats) return false;

    const Api& api = *openCL();
    cl_int err = CL_SUCCESS;
    // The copy is taken during creation, so the const_cast never leads to a write into src.
    const MemRef srcBuffer = MemRef::adopt(api.clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                                              size_t(srcLen) * 4, const_cast<float*>(src), &err));
    if (!srcBuffer || err != CL_SUCCESS) return false;
    const MemRef dstBuffer =
        MemRef::adopt(api.clCreateBuffer(context, CL_MEM_READ_WRITE, size_t(dstLen) * 4, nullptr, &err));
    if (!dstBuffer || err != CL_SUCCESS) return false;
    if (!renderCore(queue, srcBuffer.get(), dstBuffer.get(), p, true, kernelSource())) return false;
    // The blocking read returns once dst is filled, before the temporary buffers go.
    return api.clEnqueueReadBuffer(queue, dstBuffer.get(), CL_TRUE, 0, size_t(dstLen) * 4, dst, 0, nullptr,
                                   nullptr) == CL_SUCCESS;
}

}  // namespace

bool gpuRoadAvailable() { return !kernelSource().empty(); }

bool gpuRenderFrame(void* queue, void* src, void* dst, const GpuFrameParams& params)
{
    // The helpers further down dereference openCL() unchecked, so a null result must stop here.
    if (queue == nullptr || src == nullptr || dst == nullptr || openCL() == nullptr) return false;
    try {
        const ApiCall call;
        if (!call.admitted()) return false;
        return renderCore(static_cast<cl_command_queue>(queue), static_cast<cl_mem>(src), static_cast<cl_mem>(dst),
                          params, false, kernelSource());
    } catch (...) {
        return false;
    }
}

bool gpuRenderFrameCPU(void* queue, const float* src, float* dst, const GpuFrameParams& params)
{
    if (queue == nullptr || src == nullptr || dst == nullptr || openCL() == nullptr) return false;
    try {
        const ApiCall call;
        if (!call.admitted()) return false;
        return renderFrameCPU(static_cast<cl_command_queue>(queue), src, dst, params);
    } catch (...) {
        return false;
    }
}

bool gpuPassthrough(void* queue, void* src, void* dst, int width, int height, int components, int srcStride,
                    int dstStride)
{
    if (queue == nullptr || src == nullptr || dst == nullptr || width < 1 || height < 1 || components < 1 ||
        components > 4 || openCL() == nullptr)
        return false;
    try {
        const ApiCall call;
        if (!call.admitted()) return false;
        return passthrough(static_cast<cl_command_queue>(queue), static_cast<cl_mem>(src), static_cast<cl_mem>(dst),
                           width, height, components, srcStride, dstStride);
    } catch (...) {
        return false;
    }
}

// Purge and shutdown work on what earlier frames created; with nothing
// created they do not open OpenCL.
void gpuPurgeCaches()
{
    try {
        const ApiCall call;
        if (!call.admitted()) return;
        {
            std::lock_guard lock(gCtxMu);
            for (auto& [key, ctx] : gCtx) {
                ctx->outLuts.clear();
                ctx->weights.clear();
                // A busy set still belongs to a frame and keeps its planes; an idle one stays in
                // the list, emptied, with planeBytes matching.
                for (const auto& set : ctx->planeSets)
                    if (!set->busy) {
                        set->buffers.clear();
                        set->planeBytes = 0;
                    }
            }
        }
        gCtxCv.notify_all();
    } catch (...) {
    }
}

void gpuShutdown()
{
    std::unique_lock lock(gCtxMu);
    if (gShuttingDown) {
        // A second caller waits for the running shutdown instead of starting its own.
        gCtxCv.wait(lock, [] { return !gShuttingDown; });
        return;
    }
    gShuttingDown = true;
    // Unlocked so that woken threads can take gCtxMu and bring both counts below to zero.
    lock.unlock();
    gCtxCv.notify_all();
    lock.lock();
    gCtxCv.wait(lock, [] { return gApiCalls == 0 && gContextWaiters == 0; });

    std::vector<InFlight> taken;
    // The list is taken over under the lock but waited on without it, as a GPU wait could be long
    // and other threads need gCtxMu.
    taken.swap(gInFlightCommandBuffers);
    lock.unlock();
    for (const InFlight& w : taken) waitFor(w.last.get());
    lock.lock();
    // Finished events are not enough: the async count and each context's busy plane sets must also
    // reach zero before the contexts may go.
    gCtxCv.wait(lock, [] {
        if (gAsyncOps != 0) return false;
        for (const auto& [key, ctx] : gCtx)
            if (ctx->busyPlaneSets != 0) return false;
        return true;
    });

    // The device objects are released outside the lock; new calls are still
    // refused until they are gone.
    std::map<DeviceKey, std::unique_ptr<DeviceCtx>> contexts;
    contexts.swap(gCtx);
    lock.unlock();
    contexts.clear();
    taken.clear();
    lock.lock();
    // Calls are admitted again from here and find gCtx empty; the notify below wakes shutdown
    // callers waiting on this flag.
    gShuttingDown = false;
    lock.unlock();
    gCtxCv.notify_all();
}

std::vector<DispatchTraffic> gpuLastFrameTraffic() { return lastFrameTraffic(); }

}  // namespace sorvel

// The checks every GPU entry makes on the host's queue and image buffers
// before any work: whose context and device they are, and whether rows of a
// given stride fit a buffer.
#pragma once

#include <cstdint>

#include "gpu/opencl_loader.h"

namespace sorvel::gpu {

inline constexpr uint64_t kMaxRowFloats = uint64_t(1) << 31;
inline constexpr uint64_t kMaxBufferFloats = uint64_t(1) << 62;

// The queue's context and device; false when either cannot be had.
inline bool queueOwners(cl::cl_command_queue queue, cl::cl_context& context, cl::cl_device_id& device)
{
    const cl::Api& api = *cl::openCL();
    context = nullptr;
    device = nullptr;
    return api.clGetCommandQueueInfo(queue, cl::CL_QUEUE_DEVICE, sizeof device, &device, nullptr) == cl::CL_SUCCESS &&
           api.clGetCommandQueueInfo(queue, cl::CL_QUEUE_CONTEXT, sizeof context, &context, nullptr) ==
               cl::CL_SUCCESS &&
           device != nullptr && context != nullptr;
}

// `rows` rows of `row` floats, `stride` floats apart, fit a buffer of the
// context; false for a buffer of another context.
inline bool rowsFit(cl::cl_mem buffer, cl::cl_context context, uint64_t row, uint64_t stride, uint64_t rows)
{
    const cl::Api& api = *cl::openCL();
    cl::cl_context owner = nullptr;
    size_t size = 0;
    if (api.clGetMemObjectInfo(buffer, cl::CL_MEM_CONTEXT, sizeof owner, &owner, nullptr) != cl::CL_SUCCESS ||
        owner != context || api.clGetMemObjectInfo(buffer, cl::CL_MEM_SIZE, sizeof size, &size, nullptr) != cl::CL_SUCCESS)
        return false;
    if (stride < row || rows < 1) return false;
    const uint64_t floats = row + stride * (rows - 1);
    return floats < kMaxBufferFloats && floats * 4 <= size;
}

}  // namespace sorvel::gpu

// A context and queue on the machine's first OpenCL device for the GPU unit
// tests; every test using it is skipped where no device exists.
#pragma once

#include <gtest/gtest.h>

#include "gpu/cl_ref.h"

namespace halvorn_test {

class OpenCLTest : public ::testing::Test {
protected:
    // GTEST_SKIP and ASSERT_EQ return from SetUp at once, so each step below can rely on what the
    // steps above it set. A test body does not run after a skip or a fatal failure here.
    void SetUp() override
    {
        using namespace sorvel::cl;
        api = openCL();
        if (api == nullptr) GTEST_SKIP() << "no OpenCL loader on this machine";
        const std::vector<DeviceEntry> devices = listDevices();
        if (devices.empty()) GTEST_SKIP() << "no OpenCL device on this machine";
        device = devices.front().device;
        const cl_context_properties props[] = {
            CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(devices.front().platform), 0};
        cl_int err = CL_SUCCESS;
        context = ContextRef::adopt(api->clCreateContext(props, 1, &device, nullptr, nullptr, &err));
        ASSERT_EQ(err, CL_SUCCESS) << errorName(err);
        // Comes last because makeQueue reads both context and device.
        queue = makeQueue(0);
    }

    // A function that returns a value cannot use the ASSERT macros, so a failure is recorded and
    // the test goes on with whatever handle the call gave.
    sorvel::cl::QueueRef makeQueue(sorvel::cl::cl_command_queue_properties props) const
    {
        sorvel::cl::cl_int err = sorvel::cl::CL_SUCCESS;
        auto q = sorvel::cl::QueueRef::adopt(api->clCreateCommandQueue(context.get(), device, props, &err));
        EXPECT_EQ(err, sorvel::cl::CL_SUCCESS) << sorvel::cl::errorName(err);
        return q;
    }

    // With init the contents are copied during the create call, so init must point to at least
    // bytes bytes and is not needed afterwards. Without it the contents are undefined.
    sorvel::cl::MemRef buffer(size_t bytes, const void* init = nullptr) const
    {
        using namespace sorvel::cl;
        cl_int err = CL_SUCCESS;
        const cl_mem_flags flags = CL_MEM_READ_WRITE | (init != nullptr ? CL_MEM_COPY_HOST_PTR : 0);
        auto b = MemRef::adopt(api->clCreateBuffer(context.get(), flags, bytes, const_cast<void*>(init), &err));
        EXPECT_EQ(err, CL_SUCCESS) << errorName(err);
        return b;
    }

    // count is in elements, so 256 floats read 1024 bytes. The read blocks until out is filled and
    // follows earlier commands on the fixture's in-order queue. Work on another queue from
    // makeQueue must be finished first.
    template <class T>
    std::vector<T> read(sorvel::cl::cl_mem b, size_t count) const
    {
        std::vector<T> out(count);
        EXPECT_EQ(api->clEnqueueReadBuffer(queue.get(), b, sorvel::cl::CL_TRUE, 0, count * sizeof(T), out.data(), 0,
                                           nullptr, nullptr),
                  sorvel::cl::CL_SUCCESS);
        return out;
    }

    const sorvel::cl::Api* api = nullptr;
    sorvel::cl::cl_device_id device = nullptr;
    sorvel::cl::ContextRef context;
    sorvel::cl::QueueRef queue;
};

}  // namespace halvorn_test

// The run-time OpenCL loader against the machine's ICD loader: the functions
// resolve, and the declared query values answer what the standard says they
// do. Skipped where no OpenCL device exists.
#include <gtest/gtest.h>

#include "gpu/opencl_loader.h"

namespace {

using namespace sorvel::cl;

class OpenCLLoaderTest : public ::testing::Test {
protected:
    // A test body runs only with api set and at least one device listed, which is why
    // devices.front() is used below without a check.
    void SetUp() override
    {
        api = openCL();
        if (api == nullptr) GTEST_SKIP() << "no OpenCL loader on this machine";
        devices = listDevices();
        if (devices.empty()) GTEST_SKIP() << "no OpenCL device on this machine";
    }
    const Api* api = nullptr;
    std::vector<DeviceEntry> devices;
};

TEST_F(OpenCLLoaderTest, DevicesAreListedWithNames)
{
    for (const DeviceEntry& d : devices) {
        EXPECT_NE(d.device, nullptr);
        EXPECT_FALSE(d.name.empty());
        EXPECT_FALSE(d.platformName.empty());
        // A device type is a bit field, so this asks for at least one known bit rather than for
        // one particular type.
        EXPECT_NE(d.type & CL_DEVICE_TYPE_ALL, 0u);
    }
}

TEST_F(OpenCLLoaderTest, QueueAndBufferQueriesAnswerTheirOwners)
{
    const DeviceEntry& d = devices.front();
    const cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(d.platform),
                                           0};
    // Starts as an error, so a create call that left err untouched would fail the check instead of
    // passing as success.
    cl_int err = CL_INVALID_VALUE;
    cl_context context = api->clCreateContext(props, 1, &d.device, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS) << errorName(err);
    cl_command_queue queue = api->clCreateCommandQueue(context, d.device, 0, &err);
    ASSERT_EQ(err, CL_SUCCESS) << errorName(err);
    cl_mem buffer = api->clCreateBuffer(context, CL_MEM_READ_WRITE, 4096, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS) << errorName(err);

    // Each output starts at a value the right answer cannot have: null handles, size 0, and all
    // property bits set where 0 is expected. A query that reports success without writing its
    // result is caught by the comparisons below.
    cl_device_id queueDevice = nullptr;
    cl_context queueContext = nullptr, bufferContext = nullptr;
    size_t bufferSize = 0;
    cl_command_queue_properties queueProps = ~cl_command_queue_properties{0};
    // Checking the status alone would not show that a query constant has the right value, since
    // another valid constant could succeed too. The answers are therefore compared with the
    // objects the queue and buffer were made from.
    EXPECT_EQ(api->clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof queueDevice, &queueDevice, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(api->clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof queueContext, &queueContext, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(api->clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof queueProps, &queueProps, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(api->clGetMemObjectInfo(buffer, CL_MEM_CONTEXT, sizeof bufferContext, &bufferContext, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(api->clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof bufferSize, &bufferSize, nullptr), CL_SUCCESS);
    EXPECT_EQ(queueDevice, d.device);
    EXPECT_EQ(queueContext, context);
    // The queue was created with properties 0, so no bit may come back.
    EXPECT_EQ(queueProps, 0u);
    EXPECT_EQ(bufferContext, context);
    EXPECT_EQ(bufferSize, 4096u);

    // Released in the reverse order of creation, the context last because the queue and the buffer
    // belong to it.
    api->clReleaseMemObject(buffer);
    api->clReleaseCommandQueue(queue);
    api->clReleaseContext(context);
}

TEST(OpenCLErrorNames, KnownCodesByNameOthersByNumber)
{
    EXPECT_EQ(errorName(CL_SUCCESS), "CL_SUCCESS");
    EXPECT_EQ(errorName(CL_OUT_OF_RESOURCES), "CL_OUT_OF_RESOURCES");
    EXPECT_EQ(errorName(CL_INVALID_KERNEL_NAME), "CL_INVALID_KERNEL_NAME");
    // A code without a name falls back to its number, sign included, so an unfamiliar driver error
    // can still be looked up.
    EXPECT_EQ(errorName(-9999), "OpenCL error -9999");
}

}  // namespace

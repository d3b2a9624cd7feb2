/*
 * Loads the system's OpenCL library into a table of function pointers and builds the device list
 * and error texts around it. The first call of openCL() does the loading; later calls repeat its
 * outcome, be it the table or null. listDevices works through that table and skips what it cannot
 * query, so a faulty platform shortens the list instead of failing it. errorName needs no library
 * and works without one.
 */
#include "gpu/opencl_loader.h"

#include <dlfcn.h>

#include <mutex>

namespace sorvel::cl {
namespace {

// A missing function does not stop the loop, but complete becomes true only if every name was
// found. openCL() withholds a partial table on that account, so users of the table need not test
// single members.
Api loadApi(bool& complete)
{
    Api api;
    complete = false;
    // RTLD_NOW brings unresolved symbols to light here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded afterwards.
    void* lib = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return api;
    bool all = true;
#define HALVORN_OPENCL_RESOLVE(name, result, params)                      \
    api.name = reinterpret_cast<result(*) params>(dlsym(lib, #name));     \
    all = all && api.name != nullptr;
    HALVORN_OPENCL_FUNCTIONS(HALVORN_OPENCL_RESOLVE)
#undef HALVORN_OPENCL_RESOLVE
    complete = all;
    return api;
}

// Serves platforms and devices alike, as their queries differ in the handle type. The result is
// empty when either call fails.
template <class Handle, class Info, class Query>
std::string stringInfo(Query query, Handle h, Info what)
{
    size_t size = 0;
    if (query(h, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    // The reported size includes the terminating null, which is stripped below so that it does not
    // become part of the string.
    std::string s(size, '\0');
    if (query(h, what, size, s.data(), nullptr) != CL_SUCCESS) return {};
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

}  // namespace

const Api* openCL()
{
    // Must stand before api, whose initialiser writes to it. The language runs that initialiser
    // once even if several threads arrive together, and the others wait for it.
    static bool complete = false;
    static const Api api = loadApi(complete);
    return complete ? &api : nullptr;
}

std::string errorName(cl_int code)
{
    switch (code) {
// The label and the text come from the same name, so they cannot drift apart. A code without an
// entry here still works but shows as its number.
#define HALVORN_OPENCL_ERROR(name) \
    case name: return #name;
        HALVORN_OPENCL_ERROR(CL_SUCCESS)
        HALVORN_OPENCL_ERROR(CL_DEVICE_NOT_FOUND)
        HALVORN_OPENCL_ERROR(CL_DEVICE_NOT_AVAILABLE)
        HALVORN_OPENCL_ERROR(CL_COMPILER_NOT_AVAILABLE)
        HALVORN_OPENCL_ERROR(CL_MEM_OBJECT_ALLOCATION_FAILURE)
        HALVORN_OPENCL_ERROR(CL_OUT_OF_RESOURCES)
        HALVORN_OPENCL_ERROR(CL_OUT_OF_HOST_MEMORY)
        HALVORN_OPENCL_ERROR(CL_PROFILING_INFO_NOT_AVAILABLE)
        HALVORN_OPENCL_ERROR(CL_BUILD_PROGRAM_FAILURE)
        HALVORN_OPENCL_ERROR(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
        HALVORN_OPENCL_ERROR(CL_INVALID_VALUE)
        HALVORN_OPENCL_ERROR(CL_INVALID_DEVICE_TYPE)
        HALVORN_OPENCL_ERROR(CL_INVALID_PLATFORM)
        HALVORN_OPENCL_ERROR(CL_INVALID_DEVICE)
        HALVORN_OPENCL_ERROR(CL_INVALID_CONTEXT)
        HALVORN_OPENCL_ERROR(CL_INVALID_QUEUE_PROPERTIES)
        HALVORN_OPENCL_ERROR(CL_INVALID_COMMAND_QUEUE)
        HALVORN_OPENCL_ERROR(CL_INVALID_HOST_PTR)
        HALVORN_OPENCL_ERROR(CL_INVALID_MEM_OBJECT)
        HALVORN_OPENCL_ERROR(CL_INVALID_BINARY)
        HALVORN_OPENCL_ERROR(CL_INVALID_BUILD_OPTIONS)
        HALVORN_OPENCL_ERROR(CL_INVALID_PROGRAM)
        HALVORN_OPENCL_ERROR(CL_INVALID_PROGRAM_EXECUTABLE)
        HALVORN_OPENCL_ERROR(CL_INVALID_KERNEL_NAME)
        HALVORN_OPENCL_ERROR(CL_INVALID_KERNEL_DEFINITION)
        HALVORN_OPENCL_ERROR(CL_INVALID_KERNEL)
        HALVORN_OPENCL_ERROR(CL_INVALID_ARG_INDEX)
        HALVORN_OPENCL_ERROR(CL_INVALID_ARG_VALUE)
        HALVORN_OPENCL_ERROR(CL_INVALID_ARG_SIZE)
        HALVORN_OPENCL_ERROR(CL_INVALID_KERNEL_ARGS)
        HALVORN_OPENCL_ERROR(CL_INVALID_WORK_DIMENSION)
        HALVORN_OPENCL_ERROR(CL_INVALID_WORK_GROUP_SIZE)
        HALVORN_OPENCL_ERROR(CL_INVALID_WORK_ITEM_SIZE)
        HALVORN_OPENCL_ERROR(CL_INVALID_GLOBAL_OFFSET)
        HALVORN_OPENCL_ERROR(CL_INVALID_EVENT_WAIT_LIST)
        HALVORN_OPENCL_ERROR(CL_INVALID_EVENT)
        HALVORN_OPENCL_ERROR(CL_INVALID_OPERATION)
        HALVORN_OPENCL_ERROR(CL_INVALID_BUFFER_SIZE)
        HALVORN_OPENCL_ERROR(CL_INVALID_GLOBAL_WORK_SIZE)
#undef HALVORN_OPENCL_ERROR
    }
    return "OpenCL error " + std::to_string(code);
}

std::vector<DeviceEntry> listDevices()
{
    std::vector<DeviceEntry> out;
    const Api* api = openCL();
    if (api == nullptr) return out;
    cl_uint platformCount = 0;
    if (api->clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return out;
    std::vector<cl_platform_id> platforms(platformCount);
    if (api->clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return out;
    for (cl_platform_id platform : platforms) {
        cl_uint deviceCount = 0;
        if (api->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &deviceCount) != CL_SUCCESS ||
            deviceCount == 0)
            continue;
        std::vector<cl_device_id> devices(deviceCount);
        if (api->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, deviceCount, devices.data(), nullptr) != CL_SUCCESS)
            continue;
        // Queried once and copied into each entry of the platform.
        const std::string platformName = stringInfo(api->clGetPlatformInfo, platform, CL_PLATFORM_NAME);
        for (cl_device_id device : devices) {
            cl_bool available = CL_FALSE;
            cl_device_type type = 0;
            if (api->clGetDeviceInfo(device, CL_DEVICE_AVAILABLE, sizeof available, &available, nullptr) !=
                    CL_SUCCESS ||
                available == CL_FALSE)
                continue;
            // If this query fails, type stays 0 and the device is still listed.
            api->clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
            out.push_back({platform, device, type, stringInfo(api->clGetDeviceInfo, device, CL_DEVICE_NAME),
                           platformName});
        }
    }
    return out;
}

}  // namespace sorvel::cl

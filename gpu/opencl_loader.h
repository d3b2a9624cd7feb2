// OpenCL reached at run time: the ICD loader is opened on first use, and the
// machine's devices are listed from it.
#pragma once

#include <string>
#include <vector>

#include "gpu/opencl_api.h"

namespace sorvel::cl {

// The resolved functions, or null when "libOpenCL.so.1" or one of the
// functions is missing. Opened once per process and never closed: drivers
// keep threads of their own running inside it.
const Api* openCL();

// The symbolic name of an error code ("CL_OUT_OF_RESOURCES"), or its number.
std::string errorName(cl_int code);

struct DeviceEntry {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_device_type type = 0;
    std::string name;
    std::string platformName;
};

// Every available device of every platform, in platform order; empty without
// OpenCL.
std::vector<DeviceEntry> listDevices();

}  // namespace sorvel::cl

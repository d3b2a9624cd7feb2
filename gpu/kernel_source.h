// The OpenCL C source of every kernel, carried in the program as text
// (embedded at build time from gpu/kernels/) and compiled once per device.
#pragma once

#include <string_view>

namespace sorvel::gpu {

std::string_view kernelSource();

}  // namespace sorvel::gpu

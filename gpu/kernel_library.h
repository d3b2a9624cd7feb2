// Kernels built once per device from source text, and the kernel objects a
// frame binds its arguments on.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/cl_ref.h"
#include "gpu/row_run.h"

namespace sorvel::gpu {

// The only relaxations: contracted multiply-adds and no regard for the sign
// of zero. Nothing lets the compiler assume finite values: the kernels
// replace non-finite samples themselves and must see them to do it. The
// shared maths headers write their constants as plain literals, which are
// single precision in the kernels.
inline constexpr const char* kBuildOptions =
    "-cl-std=CL1.2 -cl-single-precision-constant -cl-mad-enable -cl-no-signed-zeros";

// Every dispatch runs in work-groups of 16 x 16 work-items.
inline constexpr int kGroupEdge = HV_GROUP_EDGE;

struct LibraryBuild {
    cl::ProgramRef program;                // null when the build failed
    std::vector<std::string> kernelNames;  // in the program's order
    std::string error;                     // why the build failed: the error and the build log
};

LibraryBuild buildLibrary(cl::cl_context context, cl::cl_device_id device, std::string_view source);

// One kernel object per name of a built program. Arguments are state of a
// kernel object, so a set serves one frame's submission at a time.
class KernelSet {
public:
    // Creates every kernel and checks that it runs in 16 x 16 groups on the
    // device; on failure names the kernel and the reason and stays empty.
    bool create(cl::cl_program program, cl::cl_device_id device, const std::vector<std::string>& names,
                std::string& failedName, std::string& error);
    cl::cl_kernel find(std::string_view name) const;  // null when missing
    bool empty() const { return kernels_.empty(); }
    void clear() { kernels_.clear(); }

private:
    std::map<std::string, cl::KernelRef, std::less<>> kernels_;
};

}  // namespace sorvel::gpu

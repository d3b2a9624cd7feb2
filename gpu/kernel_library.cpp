/*
 * Turns OpenCL C source into a program for one device and then into kernel objects ready for
 * dispatch. buildLibrary yields the program and its kernel names, KernelSet::create takes both,
 * and find hands out the kernels by name. An OpenCL failure comes back as text rather than as an
 * exception. Both steps dereference the function table directly, so openCL() must have returned
 * non-null before either is called.
 */
#include "gpu/kernel_library.h"

namespace sorvel::gpu {
namespace {

using namespace sorvel::cl;

// Counted before the closing marker. 3999 characters plus a " / " make 4002, and " ..." brings the
// result to its longest, 4006.
constexpr size_t kMaxLogChars = 4000;

// A build log on one line, as the renderer's messages are one line each.
std::string oneLine(std::string log)
{
    while (!log.empty() && (log.back() == '\n' || log.back() == '\0' || log.back() == ' ')) log.pop_back();
    std::string out;
    for (char c : log) {
        if (c == '\n') out += " / ";
        else if (c != '\r') out += c;
        if (out.size() >= kMaxLogChars) {
            out += " ...";
            break;
        }
    }
    return out;
}

// Asks for the size first, then the text. A failed query gives an empty string, so buildLibrary
// falls back to the bare error name.
std::string buildLog(const Api& api, cl_program program, cl_device_id device)
{
    size_t size = 0;
    if (api.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string log(size, '\0');
    if (api.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS)
        return {};
    return oneLine(std::move(log));
}

std::vector<std::string> splitNames(const std::string& list)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        // At the last name find returns npos, which min turns into the list's size. For "blur;add"
        // the pieces are [0,4) and [5,8); start then becomes 9 and ends the loop. Empty pieces are
        // dropped.
        const size_t end = std::min(list.find(';', start), list.size());
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace

LibraryBuild buildLibrary(cl_context context, cl_device_id device, std::string_view source)
{
    LibraryBuild out;
    const Api& api = *openCL();
    const char* text = source.data();
    const size_t length = source.size();
    cl_int err = CL_SUCCESS;
    // The length is passed along because a string_view need not end in a null character.
    ProgramRef program = ProgramRef::adopt(api.clCreateProgramWithSource(context, 1, &text, &length, &err));
    if (!program || err != CL_SUCCESS) {
        out.error = errorName(err);
        return out;
    }
    err = api.clBuildProgram(program.get(), 1, &device, kBuildOptions, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        // The log belongs to the program, so it is read before the return releases it.
        const std::string log = buildLog(api, program.get(), device);
        out.error = log.empty() ? errorName(err) : errorName(err) + ": " + log;
        return out;
    }
    size_t size = 0;
    std::string names;
    if ((err = api.clGetProgramInfo(program.get(), CL_PROGRAM_KERNEL_NAMES, 0, nullptr, &size)) == CL_SUCCESS) {
        names.assign(size, '\0');
        err = api.clGetProgramInfo(program.get(), CL_PROGRAM_KERNEL_NAMES, size, names.data(), nullptr);
    }
    if (err != CL_SUCCESS) {
        out.error = errorName(err);
        return out;
    }
    while (!names.empty() && names.back() == '\0') names.pop_back();
    out.kernelNames = splitNames(names);
    out.program = std::move(program);
    return out;
}

bool KernelSet::create(cl_program program, cl_device_id device, const std::vector<std::string>& names,
                       std::string& failedName, std::string& error)
{
    const Api& api = *openCL();
    kernels_.clear();
    for (const std::string& name : names) {
        cl_int err = CL_SUCCESS;
        KernelRef kernel = KernelRef::adopt(api.clCreateKernel(program, name.c_str(), &err));
        size_t groupLimit = 0;
        if (kernel && err == CL_SUCCESS)
            err = api.clGetKernelWorkGroupInfo(kernel.get(), device, CL_KERNEL_WORK_GROUP_SIZE, sizeof groupLimit,
                                               &groupLimit, nullptr);
        if (!kernel || err != CL_SUCCESS) {
            // A null kernel reported with CL_SUCCESS would otherwise be described as a success.
            error = errorName(err == CL_SUCCESS ? CL_INVALID_KERNEL : err);
        } else if (groupLimit < size_t(kGroupEdge) * kGroupEdge) {
            // The limit is the kernel's own on this device, and it must reach 16 * 16 = 256
            // work-items.
            error = "Arbeitsgruppe 16x16 nicht möglich (Gerät erlaubt " + std::to_string(groupLimit) + ")";
        } else {
            kernels_.emplace(name, std::move(kernel));
            continue;
        }
        failedName = name;
        // Drops the kernels made before the failing one, so a set is either complete or empty.
        kernels_.clear();
        return false;
    }
    return true;
}

cl_kernel KernelSet::find(std::string_view name) const
{
    const auto it = kernels_.find(name);
    return it == kernels_.end() ? nullptr : it->second.get();
}

}  // namespace sorvel::gpu

/*
 * Picks an OpenCL device, opens a context and one command queue on it, and moves data through that
 * queue. The queue is created without out-of-order execution, so commands take effect in the order
 * they were enqueued. write() and read() only enqueue; their host memory is free to use again
 * after finish(). A Gate holds back later commands until it opens, and finish() and the device's
 * destructor cannot return while one is closed.
 */
#include "host/opencl_device.h"

#include "gpu/opencl_loader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace ofxhost {

namespace {

using namespace sorvel::cl;

// Throws when the loader is absent, whereas findDevices() treats that case as an empty list.
const Api& api()
{
    const Api* cl = openCL();
    if (!cl) throw OpenCLError("OpenCL is not available (no libOpenCL.so.1, the ICD loader)");
    return *cl;
}

void check(cl_int status, const char* what)
{
    if (status != CL_SUCCESS) throw OpenCLError(std::string(what) + " failed: " + errorName(status));
}

std::string deviceString(const Api& cl, cl_device_id id, cl_device_info name)
{
    std::size_t size = 0;
    // The first call asks for the size, which includes the terminating null, and the second fills
    // the text. A failure gives an empty string, so one unanswered query does not end the listing.
    if (cl.clGetDeviceInfo(id, name, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::string text(size, '\0');
    if (cl.clGetDeviceInfo(id, name, size, text.data(), nullptr) != CL_SUCCESS) return {};
    return text.substr(0, text.find('\0'));
}

const char* typeName(cl_device_type type)
{
    // The type is a bit field and the first match wins, so a device with both the GPU and CPU bits
    // is reported as "GPU".
    if (type & CL_DEVICE_TYPE_GPU) return "GPU";
    if (type & CL_DEVICE_TYPE_CPU) return "CPU";
    if (type & CL_DEVICE_TYPE_ACCELERATOR) return "accelerator";
    return "other";
}

struct Found {
    OpenCLDeviceInfo info;
    cl_device_id id;
};

std::vector<Found> findDevices()
{
    std::vector<Found> found;
    const Api* cl = openCL();
    if (!cl) return found;
    for (const DeviceEntry& entry : listDevices()) {
        OpenCLDeviceInfo info;
        // The position in the whole list, across platforms, which is also the number that choose()
        // accepts.
        info.index = static_cast<int>(found.size());
        info.platform = entry.platformName;
        info.name = entry.name;
        info.type = typeName(entry.type);
        info.version = deviceString(*cl, entry.device, CL_DEVICE_VERSION);
        cl_ulong memory = 0;
        cl->clGetDeviceInfo(entry.device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof memory, &memory, nullptr);
        info.globalMemoryBytes = static_cast<std::size_t>(memory);
        cl->clGetDeviceInfo(entry.device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof info.computeUnits, &info.computeUnits,
                            nullptr);
        found.push_back({std::move(info), entry.device});
    }
    return found;
}

std::string lower(std::string_view text)
{
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The result points into found, which must outlive it. With no choice given, the first GPU wins,
// or the first device if there is no GPU.
const Found* choose(const std::vector<Found>& found, std::string_view which)
{
    if (found.empty()) return nullptr;
    if (which.empty()) {
        for (const Found& f : found)
            if (f.info.type == "GPU") return &f;
        return &found.front();
    }
    int index = -1;
    const auto [end, ec] = std::from_chars(which.data(), which.data() + which.size(), index);
    // The whole text must be a number: "2" picks the third device, and "7" among three devices
    // gives null without a name search. "2x" leaves a character over and a number too large for an
    // int sets ec, so both are searched for as names instead.
    if (ec == std::errc{} && end == which.data() + which.size())
        return index >= 0 && static_cast<std::size_t>(index) < found.size() ? &found[static_cast<std::size_t>(index)]
                                                                            : nullptr;
    const std::string wanted = lower(which);
    for (const Found& f : found)
        if (lower(f.info.name).find(wanted) != std::string::npos) return &f;
    return nullptr;
}

}  // namespace

std::vector<OpenCLDeviceInfo> OpenCLDevice::devices()
{
    std::vector<OpenCLDeviceInfo> list;
    for (Found& f : findDevices()) list.push_back(std::move(f.info));
    return list;
}

std::unique_ptr<OpenCLDevice> OpenCLDevice::open(std::string_view which, bool profiling)
{
    // Comes first so that a missing loader gets its own message rather than "no OpenCL device
    // found".
    const Api& cl = api();
    const std::vector<Found> found = findDevices();
    if (found.empty()) throw OpenCLError("no OpenCL device found");
    const Found* f = choose(found, which);
    if (!f) throw OpenCLError("no OpenCL device \"" + std::string(which) + "\" (see --list-devices)");
    cl_int status = CL_SUCCESS;
    cl_context context = cl.clCreateContext(nullptr, 1, &f->id, nullptr, nullptr, &status);
    check(context ? status : CL_DEVICE_NOT_FOUND, "clCreateContext");
    cl_command_queue queue =
        cl.clCreateCommandQueue(context, f->id, profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &status);
    if (!queue || status != CL_SUCCESS) {
        // No OpenCLDevice owns the context yet, so it must be released by hand before check()
        // throws.
        cl.clReleaseContext(context);
        check(queue ? status : CL_DEVICE_NOT_FOUND, "clCreateCommandQueue");
    }
    return std::unique_ptr<OpenCLDevice>(new OpenCLDevice(f->info, context, queue));
}

OpenCLDevice::OpenCLDevice(OpenCLDeviceInfo info, void* context, void* queue)
    : info_(std::move(info)), context_(context), queue_(queue)
{
}

OpenCLDevice::~OpenCLDevice()
{
    const Api& cl = *openCL();
    // Queued transfers may still be using the caller's memory, so they are completed before the
    // queue and context are released.
    cl.clFinish(static_cast<cl_command_queue>(queue_));
    cl.clReleaseCommandQueue(static_cast<cl_command_queue>(queue_));
    cl.clReleaseContext(static_cast<cl_context>(context_));
}

void* OpenCLDevice::createBuffer(std::size_t bytes) const
{
    cl_int status = CL_SUCCESS;
    // OpenCL refuses a buffer of size zero, so a request for 0 bytes allocates one. The caller
    // owns the result and hands it back through releaseBuffer().
    cl_mem buffer =
        api().clCreateBuffer(static_cast<cl_context>(context_), CL_MEM_READ_WRITE, std::max<std::size_t>(bytes, 1),
                             nullptr, &status);
    check(buffer ? status : CL_DEVICE_NOT_FOUND, "clCreateBuffer");
    return buffer;
}

void OpenCLDevice::releaseBuffer(void* buffer) const noexcept
{
    if (buffer) openCL()->clReleaseMemObject(static_cast<cl_mem>(buffer));
}

void OpenCLDevice::write(void* buffer, std::size_t offset, const void* data, std::size_t bytes) const
{
    // CL_FALSE lets the call return before the copy is made: data must stay valid and unchanged
    // until finish().
    check(api().clEnqueueWriteBuffer(static_cast<cl_command_queue>(queue_), static_cast<cl_mem>(buffer), CL_FALSE,
                                     offset, bytes, data, 0, nullptr, nullptr),
          "clEnqueueWriteBuffer");
}

void OpenCLDevice::read(void* buffer, std::size_t offset, void* data, std::size_t bytes) const
{
    // Also returns early, so the memory at data must stay valid and holds the result only after
    // finish().
    check(api().clEnqueueReadBuffer(static_cast<cl_command_queue>(queue_), static_cast<cl_mem>(buffer), CL_FALSE,
                                    offset, bytes, data, 0, nullptr, nullptr),
          "clEnqueueReadBuffer");
}

void OpenCLDevice::finish() const
{
    check(api().clFinish(static_cast<cl_command_queue>(queue_)), "clFinish");
}

OpenCLDevice::Gate::Gate(const OpenCLDevice& device)
{
    const Api& cl = api();
    cl_int status = CL_SUCCESS;
    cl_event event = cl.clCreateUserEvent(static_cast<cl_context>(device.context_), &status);
    check(event ? status : CL_DEVICE_NOT_FOUND, "clCreateUserEvent");
    // On an in-order queue a marker waiting for the event holds back every
    // command enqueued after it.
    status = cl.clEnqueueMarkerWithWaitList(static_cast<cl_command_queue>(device.queue_), 1, &event, nullptr);
    if (status != CL_SUCCESS) {
        // The constructor is about to throw, so ~Gate will not run and the event has to be
        // completed and released here.
        cl.clSetUserEventStatus(event, CL_COMPLETE);
        cl.clReleaseEvent(event);
        check(status, "clEnqueueMarkerWithWaitList");
    }
    event_ = event;
}

OpenCLDevice::Gate::~Gate()
{
    open();
}

void OpenCLDevice::Gate::open() noexcept
{
    if (!event_) return;
    const Api& cl = *openCL();
    // Completed before it is released, since the marker waits on this event and nothing else would
    // set its status. Clearing event_ afterwards makes a second open(), or the destructor after an
    // open(), do nothing.
    cl.clSetUserEventStatus(static_cast<cl_event>(event_), CL_COMPLETE);
    cl.clReleaseEvent(static_cast<cl_event>(event_));
    event_ = nullptr;
}

}  // namespace ofxhost

// The host's side of the OpenFX OpenCL-buffer protocol: a context and an
// in-order command queue on one OpenCL device, and the buffers of that
// context that a render call hands the plug-in as images. OpenCL is loaded
// at run time; on a machine without a loader or a device, devices() is
// empty and opening one throws.
//
//   auto device = ofxhost::OpenCLDevice::open("0");
//   ofxhost::RenderArgs args = ...;
//   args.openCL = device.get();   // images go to the device and come back
//   inst.render(args);
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ofxhost {

class OpenCLError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OpenCLDeviceInfo {
    int index = 0;  // in the order of devices(): platforms, then their devices
    std::string platform;
    std::string name;
    std::string type;  // "GPU", "CPU", "accelerator", ...
    std::string version;
    std::size_t globalMemoryBytes = 0;
    unsigned computeUnits = 0;
};

class OpenCLDevice {
public:
    // Every device of every platform the loader finds; empty without a
    // loader or a device.
    static std::vector<OpenCLDeviceInfo> devices();
    // The device `which` names: its index in devices(), or a part of its
    // name (case-insensitive; the first match). Empty: the first GPU, else
    // device 0. `profiling` makes the queue time every command (for
    // benchmarks). Throws OpenCLError when there is none or it cannot be used.
    static std::unique_ptr<OpenCLDevice> open(std::string_view which = {}, bool profiling = false);

    ~OpenCLDevice();
    OpenCLDevice(const OpenCLDevice&) = delete;
    OpenCLDevice& operator=(const OpenCLDevice&) = delete;

    const OpenCLDeviceInfo& info() const noexcept { return info_; }
    // The cl_command_queue handed to the plug-in (in order).
    void* queue() const noexcept { return queue_; }

    // A cl_mem of `bytes` in this device's context, read-write. Throws
    // OpenCLError.
    void* createBuffer(std::size_t bytes) const;
    void releaseBuffer(void* buffer) const noexcept;
    // Enqueued behind everything already on the queue; the host memory must
    // stay untouched until finish() (or a later blocking call) returns.
    void write(void* buffer, std::size_t offset, const void* data, std::size_t bytes) const;
    void read(void* buffer, std::size_t offset, void* data, std::size_t bytes) const;
    // Waits until every command enqueued so far has finished.
    void finish() const;

    // Holds back every command enqueued after it until open() (or the
    // destructor): frames the plug-in commits while a gate is closed stay
    // queued, so a test can fill the plug-in's queue at will.
    class Gate {
    public:
        explicit Gate(const OpenCLDevice& device);
        ~Gate();
        Gate(const Gate&) = delete;
        Gate& operator=(const Gate&) = delete;
        void open() noexcept;

    private:
        void* event_ = nullptr;
    };

private:
    OpenCLDevice(OpenCLDeviceInfo info, void* context, void* queue);

    OpenCLDeviceInfo info_;
    void* context_;
    void* queue_;
};

}  // namespace ofxhost

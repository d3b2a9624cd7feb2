// The loaded plug-in: our host, the bundle's plug-in record after load,
// describe and describe-in-context (filter), and the instances the render
// threads use. Everything goes through the OpenFX API, as in any host.
#pragma once

#include "host/host.h"
#include "host/opencl_device.h"
#include "host/param_set.h"
#include "host/plugin.h"
#include "host/plugin_instance.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn_render {

inline constexpr const char* kBundleName = "Halvorn.ofx.bundle";
// The clips of a filter, by the standard's names.
inline constexpr const char* kSourceClip = "Source";
inline constexpr const char* kOutputClip = "Output";

// The bundle to load: `requested` when given, else Halvorn.ofx.bundle beside
// the program, in ../OFX/Plugins from it (an installed program), in each
// folder of OFX_PLUGIN_PATH, then in /usr/OFX/Plugins. Throws
// std::runtime_error listing where it looked.
std::filesystem::path locateBundle(const std::string& requested);

class EffectSession {
public:
    // Throws std::runtime_error when the bundle does not load or an action
    // fails.
    explicit EffectSession(const std::filesystem::path& bundle);
    ~EffectSession();
    EffectSession(const EffectSession&) = delete;
    EffectSession& operator=(const EffectSession&) = delete;

    const std::filesystem::path& bundle() const noexcept { return bundle_; }
    // The parameters as described in the filter context, in definition order.
    const ofxhost::ParamSet& description() const;
    ofxhost::PluginInstance createInstance();

    // Renders from now on through OpenCL buffers on the device `which` names
    // (see OpenCLDevice::open). Throws std::runtime_error when there is no
    // such device or the bundle does not declare the OpenCL road.
    void useGpu(std::string_view which);
    // Null on the CPU road.
    const ofxhost::OpenCLDevice* gpu() const noexcept { return gpu_.get(); }

private:
    std::filesystem::path bundle_;
    std::unique_ptr<ofxhost::OpenCLDevice> gpu_;
    ofxhost::Host host_;
    std::optional<ofxhost::Plugin> plugin_;
};

// The OpenCL devices, one line each, for --list-devices.
std::string describeDevices();

// "OfxImageEffectActionRender" on an instance whose clips have images
// attached, on the GPU road when `gpu` is given; throws std::runtime_error
// with the status when it is not OK. A frame the GPU road does not take
// (kOfxStatErrUnsupported: a partial window, a pixel layout it has no
// kernels for) is rendered again on the CPU, as hosts do; the first time in
// a run this is said on standard error.
void renderFrame(const ofxhost::PluginInstance& instance, double time, const OfxRectI& window, double renderScale,
                 const ofxhost::OpenCLDevice* gpu = nullptr);

// "OfxImageEffectActionIsIdentity": whether the effect says the frame is its
// source at the same time, so a host may use the source and skip the render.
bool isIdentity(const ofxhost::PluginInstance& instance, double time, const OfxRectI& window, double renderScale);

// "kOfxStatErrUnsupported" and friends, for messages.
std::string statusName(OfxStatus status);

}  // namespace halvorn_render

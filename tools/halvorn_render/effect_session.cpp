/*
 * Finds the effect bundle, loads it through the host library and runs its actions for the rest of
 * the tool. A session loads and describes the plug-in on construction, hands out filter instances
 * and unloads the plug-in at the end. Rendering and the identity query work on an instance and
 * turn plain arguments into host calls. Failures become std::runtime_error with a readable status
 * name.
 */
#include "tools/halvorn_render/effect_session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace halvorn_render {

namespace {

namespace fs = std::filesystem;

// Accepts kOfxStatOK alone; kOfxStatReplyDefault throws too.
void expect(OfxStatus status, const std::string& what)
{
    if (status != kOfxStatOK) throw std::runtime_error(what + " failed: " + statusName(status));
}

}  // namespace

// A requested path is used or refused, with no fallback to the search. Otherwise the first
// directory found wins, in this order: beside the program, the OFX/Plugins tree next to its
// directory, OFX_PLUGIN_PATH, then the system directory.
fs::path locateBundle(const std::string& requested)
{
    if (!requested.empty()) {
        if (!fs::exists(requested)) throw std::runtime_error("no bundle at \"" + requested + "\"");
        return requested;
    }
    std::vector<fs::path> places;
    std::error_code ec;
    // If the link cannot be read, the two places relative to the program are skipped. For a
    // program in /opt/x/bin they are /opt/x/bin and /opt/x/OFX/Plugins.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        places.push_back(self.parent_path());
        places.push_back(self.parent_path().parent_path() / "OFX" / "Plugins");
    }
    if (const char* env = std::getenv("OFX_PLUGIN_PATH")) {
        std::string_view list(env);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            const std::string_view dir = list.substr(0, colon);
            if (!dir.empty()) places.emplace_back(dir);
            // Needed to end the loop on the last entry: npos + 1 wraps to 0, so remove_prefix
            // would take nothing away. Empty entries are skipped, so "a::b" gives a and b.
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    places.emplace_back("/usr/OFX/Plugins");
    std::string looked;
    for (const fs::path& dir : places) {
        const fs::path candidate = dir / kBundleName;
        // With the error code overload a place that cannot be examined counts as not found and the
        // search goes on.
        if (fs::is_directory(candidate, ec)) return candidate;
        looked += "\n  " + candidate.string();
    }
    throw std::runtime_error(std::string("cannot find ") + kBundleName + "; looked for" + looked +
                             "\n(name one with --bundle PATH)");
}

EffectSession::EffectSession(const fs::path& bundle) : bundle_(bundle)
{
    try {
        plugin_.emplace(host_.loadPlugin(bundle, 0));
    } catch (const ofxhost::BundleError& e) {
        throw std::runtime_error(std::string("cannot load the bundle: ") + e.what());
    }
    // The order is fixed by OpenFX: load, then describe, then describe for a context. Instances
    // can be created only after all three.
    expect(plugin_->load(), "the load action");
    expect(plugin_->describe(), "the describe action");
    expect(plugin_->describeInContext(kOfxImageEffectContextFilter), "the describe-in-context action");
}

EffectSession::~EffectSession()
{
    // Instances must be destroyed before the session, since OpenFX unloads a plug-in only once
    // none are left.
    if (plugin_ && plugin_->loaded()) plugin_->unload();
}

const ofxhost::ParamSet& EffectSession::description() const
{
    return plugin_->contextDescriptor(kOfxImageEffectContextFilter).params();
}

ofxhost::PluginInstance EffectSession::createInstance()
{
    ofxhost::PluginInstance instance = plugin_->createInstance(kOfxImageEffectContextFilter);
    expect(instance.createStatus(), "creating an instance");
    return instance;
}

// The device is stored only after every check has passed, so a call that throws leaves the
// previous choice in place.
void EffectSession::useGpu(std::string_view which)
{
    std::unique_ptr<ofxhost::OpenCLDevice> device;
    try {
        device = ofxhost::OpenCLDevice::open(which);
    } catch (const ofxhost::OpenCLError& e) {
        throw std::runtime_error(std::string("--gpu: ") + e.what());
    }
    const ofxhost::PropertySet& props = plugin_->descriptor().properties();
    // The type is tested first so that getString is called only on a string property. Only the
    // exact value "true" passes.
    const bool offered = props.type(kOfxImageEffectPropOpenCLRenderSupported) == ofxhost::PropType::String &&
                         props.getString(kOfxImageEffectPropOpenCLRenderSupported) == "true";
    if (!offered) throw std::runtime_error("--gpu: this bundle has no OpenCL road (it does not declare one)");
    gpu_ = std::move(device);
}

std::string describeDevices()
{
    const std::vector<ofxhost::OpenCLDeviceInfo> devices = ofxhost::OpenCLDevice::devices();
    if (devices.empty()) return "no OpenCL devices (is an OpenCL driver installed? e.g. Debian's pocl-opencl-icd)\n";
    std::string text;
    for (const ofxhost::OpenCLDeviceInfo& d : devices) {
        char line[512];
        // Shifting by 20 turns bytes into MiB: 8589934592 becomes 8192.
        std::snprintf(line, sizeof line, "%d  %s  (%s, %s; %u compute units, %zu MiB; %s)\n", d.index, d.name.c_str(),
                      d.type.c_str(), d.platform.c_str(), d.computeUnits, d.globalMemoryBytes >> 20,
                      d.version.c_str());
        text += line;
    }
    return text;
}

void renderFrame(const ofxhost::PluginInstance& instance, double time, const OfxRectI& window, double renderScale,
                 const ofxhost::OpenCLDevice* gpu)
{
    ofxhost::RenderArgs args;
    args.time = time;
    args.window = window;
    args.scale = {renderScale, renderScale};
    args.openCL = gpu;
    OfxStatus status = instance.render(args);
    // Only this status leads to a second try, with the same arguments but no device. Other GPU
    // errors are reported below instead of being hidden by a CPU render.
    if (gpu && status == kOfxStatErrUnsupported) {
        static std::atomic<bool> said{false};
        // The exchange lets exactly one thread print the note, once per process, even when several
        // workers fall back together.
        if (!said.exchange(true))
            std::fputs("halvorn-render: the GPU road does not take these frames (a partial window or a pixel layout "
                       "it has no kernels for); they render on the CPU\n",
                       stderr);
        args.openCL = nullptr;
        status = instance.render(args);
    }
    if (status != kOfxStatOK)
        throw std::runtime_error("the render action failed at time " + std::to_string(time) + ": " +
                                 statusName(status));
}

bool isIdentity(const ofxhost::PluginInstance& instance, double time, const OfxRectI& window, double renderScale)
{
    ofxhost::IdentityArgs args;
    args.time = time;
    args.window = window;
    args.scale = {renderScale, renderScale};
    const ofxhost::IdentityResult r = instance.identity(args);
    // All three must hold: the plug-in answers OK, names the source clip and asks for the same
    // time. A kOfxStatReplyDefault answer gives false, meaning the frame has to be rendered, as
    // does a pass-through from another time.
    return r.status == kOfxStatOK && r.clip == kSourceClip && r.time == time;
}

std::string statusName(OfxStatus status)
{
    switch (status) {
    case kOfxStatOK: return "kOfxStatOK";
    case kOfxStatFailed: return "kOfxStatFailed";
    case kOfxStatErrFatal: return "kOfxStatErrFatal";
    case kOfxStatErrUnknown: return "kOfxStatErrUnknown";
    case kOfxStatErrMissingHostFeature: return "kOfxStatErrMissingHostFeature";
    case kOfxStatErrUnsupported: return "kOfxStatErrUnsupported";
    case kOfxStatErrExists: return "kOfxStatErrExists";
    case kOfxStatErrFormat: return "kOfxStatErrFormat";
    case kOfxStatErrMemory: return "kOfxStatErrMemory";
    case kOfxStatErrBadHandle: return "kOfxStatErrBadHandle";
    case kOfxStatErrBadIndex: return "kOfxStatErrBadIndex";
    case kOfxStatErrValue: return "kOfxStatErrValue";
    case kOfxStatReplyYes: return "kOfxStatReplyYes";
    case kOfxStatReplyNo: return "kOfxStatReplyNo";
    case kOfxStatReplyDefault: return "kOfxStatReplyDefault";
    }
    // Codes without a name above still appear in messages, as their number.
    return "status " + std::to_string(status);
}

}  // namespace halvorn_render

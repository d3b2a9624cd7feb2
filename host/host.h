// A stand-alone OpenFX host: the OfxHost record with its property set,
// fetchSuite for the version-1 property, parameter and image-effect suites,
// plug-in loading, and the levers tests pull on the suites: leaving a suite
// out, making a suite function fail, counting calls and images.
//
//   ofxhost::Host host;
//   auto plugin = host.loadPlugin(bundlePath, 0);
//   plugin.load();
//   plugin.describe();
//   plugin.describeInContext(kOfxImageEffectContextFilter);
//   auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
//   inst.setParam("grainIntensity", 0.5);
//   ofxhost::Image src(layout), dst(layout);
//   inst.attach("Source", src);
//   inst.attach("Output", dst);
//   OfxStatus st = inst.render({.time = 1, .window = {0, 0, 64, 32}});
//
// A Host must outlive its plug-ins and instances and must not move.
#pragma once

#include "host/plugin.h"
#include "host/property_set.h"
#include "host/suite_control.h"
#include "openfx/ofx_api.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ofxhost {

struct HostOptions {
    std::string name = "io.halvorn.StandaloneHost";  // "OfxPropName"
    std::string label = "Halvorn Standalone Host";   // "OfxPropLabel"
    std::vector<std::string> omittedSuites{};       // fetchSuite answers null for these
};

class Host {
public:
    // Host properties: "OfxPropType", "OfxPropName", "OfxPropLabel",
    // "OfxPropAPIVersion" [1, 4], "OfxPropVersion", "OfxPropVersionLabel",
    // and the image-effect host capabilities (background host, tiles,
    // multi-resolution, no temporal access, RGBA/RGB/Alpha, filter and
    // general contexts, byte/short/float, multiple clip depths). Edit them
    // through properties() before plug-ins read them.
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The record handed to setHost.
    OfxHost* ofxHost() noexcept { return &record_; }
    PropertySet& properties() noexcept { return props_; }
    // What a plug-in's fetchSuite call answers: the suite for the three
    // names at version 1, null otherwise or when the suite is left out.
    const void* fetchSuite(const char* name, int version) { return record_.fetchSuite(record_.host, name, version); }

    // Loads plug-in `index` of a bundle (directory or module, see
    // Bundle::binaryPath) and runs its setHost. Throws BundleError.
    Plugin loadPlugin(const std::filesystem::path& bundle, int index = 0);
    // Wraps a record that lives in this process and runs its setHost.
    Plugin usePlugin(OfxPlugin& record);

    void omitSuite(std::string_view suite);
    void restoreSuite(std::string_view suite);

    // Makes a suite function, by its member name ("clipGetImage",
    // "paramGetHandle", ...), answer rule.status; std::invalid_argument for
    // a name no suite has.
    void failFunction(std::string_view function, FailRule rule = {});
    void clearFailures();
    // Calls of a suite function on this host's handles since the last reset.
    std::uint64_t callCount(std::string_view function) const;
    void resetCallCounts();

    std::uint64_t imagesFetched() const noexcept { return control_.imagesFetched(); }
    std::uint64_t imagesReleased() const noexcept { return control_.imagesReleased(); }
    // Images handed out and not released yet.
    std::size_t liveImages() const;

    SuiteControl& control() noexcept { return control_; }

private:
    SuiteControl control_;
    PropertySet props_;
    OfxHost record_;
};

}  // namespace ofxhost

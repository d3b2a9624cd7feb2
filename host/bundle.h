// A loaded OpenFX binary: dlopen on construction, dlclose on destruction.
#pragma once

#include "openfx/ofx_api.h"

#include <filesystem>
#include <stdexcept>

namespace ofxhost {

// A bundle or plug-in record the host cannot use; the message names the file
// and the cause (the loader's own text, or the missing symbol).
class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Bundle {
public:
    // The module a path names: for a bundle directory "X.ofx.bundle",
    // Contents/<architecture()>/X.ofx inside it; any other path as it is.
    // Throws BundleError for a directory not named *.bundle or one without
    // its module.
    static std::filesystem::path binaryPath(const std::filesystem::path& path);
    // The bundle's folder name for this machine, e.g. "Linux-x86-64".
    static const char* architecture() noexcept;

    // Loads the module and looks up OfxGetNumberOfPlugins and OfxGetPlugin.
    // Throws BundleError.
    explicit Bundle(const std::filesystem::path& path);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::filesystem::path& binary() const noexcept { return binary_; }
    int pluginCount() const;
    // The module's record; null when it hands out none for this index.
    OfxPlugin* plugin(int index) const;

private:
    std::filesystem::path binary_;
    void* module_ = nullptr;
    OfxGetNumberOfPluginsFn* count_ = nullptr;
    OfxGetPluginFn* get_ = nullptr;
};

}  // namespace ofxhost

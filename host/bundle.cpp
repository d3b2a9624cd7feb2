/*
 * Turns a path into a loaded module with its two entry points. The path is resolved first, then
 * the module is opened and both symbols are looked up; later calls go straight through the stored
 * pointers, so a record from plugin() must not be used once its Bundle is gone.
 */
#include "host/bundle.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

namespace ofxhost {

namespace {

std::string loaderError()
{
    // dlerror() clears the message it returns, so the text is fetched once and kept.
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

}  // namespace

const char* Bundle::architecture() noexcept
{
#if defined(__aarch64__)
    return "Linux-arm-64";
#elif defined(__x86_64__)
    return "Linux-x86-64";
#else
    return "Linux-x86";
#endif
}

std::filesystem::path Bundle::binaryPath(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return path;
    std::filesystem::path dir = path;
    // With a trailing slash the last component is empty, and so would be the extension and stem
    // taken below.
    if (!dir.has_filename()) dir = dir.parent_path();  // "X.ofx.bundle/"
    if (dir.extension() != ".bundle") {
        throw BundleError(path.string() + ": a directory is not a bundle unless it is named X.ofx.bundle");
    }
    // stem() drops only the last extension: "X.ofx.bundle" gives "X.ofx".
    std::filesystem::path binary = dir / "Contents" / architecture() / dir.stem();
    if (!std::filesystem::exists(binary, ec)) {
        throw BundleError(path.string() + ": bundle has no module " + binary.string());
    }
    return binary;
}

Bundle::Bundle(const std::filesystem::path& path)
{
    // dlopen searches the library path for names without a slash.
    binary_ = std::filesystem::absolute(binaryPath(path));
    // Drops any older error, so that loaderError() reports this load.
    dlerror();
    module_ = dlopen(binary_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) throw BundleError(binary_.string() + ": cannot load: " + loaderError());
    count_ = reinterpret_cast<OfxGetNumberOfPluginsFn*>(dlsym(module_, "OfxGetNumberOfPlugins"));
    get_ = reinterpret_cast<OfxGetPluginFn*>(dlsym(module_, "OfxGetPlugin"));
    const char* missing = !count_ ? "OfxGetNumberOfPlugins" : !get_ ? "OfxGetPlugin" : nullptr;
    if (missing) {
        // The destructor does not run when a constructor throws, so the module is closed here.
        dlclose(module_);
        throw BundleError(binary_.string() + ": missing symbol " + missing);
    }
}

Bundle::~Bundle()
{
    dlclose(module_);
}

int Bundle::pluginCount() const
{
    return count_();
}

OfxPlugin* Bundle::plugin(int index) const
{
    return get_(index);
}

}  // namespace ofxhost

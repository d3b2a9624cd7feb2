// One OpenFX image-effect plug-in record driven by a Host: the plug-in-level
// actions (load, describe, describe-in-context, unload), its descriptors, and
// the factory of instances. Hosts differ in order and repetition, so nothing
// here enforces a sequence: load, describe, unload, load and describe again
// all run; describing twice reuses the same descriptor, so the plug-in's
// indexed sets replace rather than append. A Plugin is driven from one thread
// at a time; copies share the same plug-in state. When the last copy and the
// last instance are gone, a plug-in still loaded is unloaded, then its
// bundle closed.
#pragma once

#include "host/bundle.h"
#include "host/effect.h"
#include "host/plugin_instance.h"
#include "host/property_set.h"
#include "openfx/ofx_api.h"

#include <memory>
#include <string>
#include <string_view>

namespace ofxhost {

class Host;

namespace detail {
struct PluginState;
}

class Plugin {
public:
    // Wraps a record (from a bundle, or defined in-process by a test); the
    // bundle, if any, stays loaded while the Plugin or an instance lives.
    // Throws BundleError unless the record is an image-effect plug-in of API
    // version 1 with a main entry. The Host must outlive the Plugin.
    Plugin(Host& host, OfxPlugin& record, std::shared_ptr<Bundle> bundle = nullptr);

    const OfxPlugin& record() const noexcept;
    std::string identifier() const;
    Host& host() const noexcept;

    // The record's setHost with this host's OfxHost (Host::loadPlugin and
    // Host::usePlugin already did this), or with any record, null included.
    void setHost();
    void setHost(OfxHost* host);

    // "OfxActionLoad" / "OfxActionUnload" with a null handle.
    OfxStatus load();
    OfxStatus unload();
    // Whether the last load answered kOfxStatOK and no unload followed.
    bool loaded() const noexcept;
    // "OfxActionDescribe" on descriptor().
    OfxStatus describe();
    // "OfxImageEffectActionDescribeInContext" on a fresh context descriptor,
    // which then becomes contextDescriptor(context). In-arguments:
    // "OfxImageEffectPropContext".
    OfxStatus describeInContext(std::string_view context, const PropertyEdit& editInArgs = {});

    Effect& descriptor() const noexcept;
    // The latest describe-in-context of a context; std::out_of_range if none.
    Effect& contextDescriptor(std::string_view context) const;

    // Builds an instance from the context descriptor (std::logic_error if
    // that context was never described), runs the edit on its properties,
    // then "OfxActionCreateInstance"; the status is createStatus().
    PluginInstance createInstance(std::string_view context, const PropertyEdit& editProperties = {});

    // Any action string (null and empty included) with any handle and
    // arguments, straight to the main entry.
    OfxStatus action(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                     OfxPropertySetHandle outArgs) const;

private:
    std::shared_ptr<detail::PluginState> state_;
};

}  // namespace ofxhost

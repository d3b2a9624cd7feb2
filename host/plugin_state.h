// What a Plugin and its instances share: the record, the module it lives in
// and the descriptors. Internal to the host library.
#pragma once

#include "host/bundle.h"
#include "host/effect.h"
#include "openfx/ofx_api.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ofxhost {

class Host;

namespace detail {

struct PluginState {
    // Declared first so the module is closed after everything else is gone.
    std::shared_ptr<Bundle> bundle;
    Host* host = nullptr;
    OfxPlugin* record = nullptr;
    std::unique_ptr<Effect> descriptor;
    // Every context descriptor made stays alive, so references to an earlier
    // one survive a second describe-in-context; the map names the latest.
    std::vector<std::unique_ptr<Effect>> contextDescriptors;
    std::map<std::string, Effect*, std::less<>> latestContext;
    std::atomic<bool> loaded{false};

    PluginState() = default;
    PluginState(const PluginState&) = delete;
    PluginState& operator=(const PluginState&) = delete;
    // A plug-in still loaded when its last user goes is unloaded before its
    // module closes, as a host does at exit: its threads must not outlive
    // its code.
    ~PluginState()
    {
        if (!loaded.load() || !record) return;
        try {
            call(kOfxActionUnload, nullptr, nullptr, nullptr);
        } catch (...) {
            // A plug-in throwing across its C entry cannot be reported here.
        }
    }

    OfxStatus call(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out) const
    {
        return record->mainEntry(action, handle, in, out);
    }
};

}  // namespace detail
}  // namespace ofxhost

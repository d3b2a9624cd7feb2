// One effect instance and the instance actions. Every action returns the
// plug-in's own status (results add the out-arguments). Renders, identity
// tests and other read-only actions may run on several threads at once, on
// the same instance or on different ones; attaching images, setting params
// and editing properties happen between actions.
#pragma once

#include "host/action_args.h"
#include "host/clip.h"
#include "host/effect.h"
#include "host/image.h"
#include "host/param.h"
#include "host/property_set.h"
#include "openfx/ofx_api.h"

#include <memory>
#include <string_view>
#include <utility>

namespace ofxhost {

namespace detail {
struct PluginState;
}

class PluginInstance {
public:
    PluginInstance(PluginInstance&& other) noexcept;
    PluginInstance& operator=(PluginInstance&& other) noexcept;
    // Runs "OfxActionDestroyInstance" if the instance was created, is not
    // destroyed yet and the plug-in is still loaded.
    ~PluginInstance();

    OfxImageEffectHandle handle() const noexcept;
    Effect& effect() const noexcept;
    PropertySet& properties() const noexcept;
    // What "OfxActionCreateInstance" answered.
    OfxStatus createStatus() const noexcept { return createStatus_; }

    // std::out_of_range for names the plug-in did not define.
    Param& param(std::string_view name) const;
    Clip& clip(std::string_view name) const;

    // The param's constant value, or a key at `time` (see Param::set).
    template <class V>
    void setParam(std::string_view name, V&& value) const
    {
        param(name).set(std::forward<V>(value));
    }
    template <class V>
    void setParamKey(std::string_view name, double time, V&& value) const
    {
        param(name).setKey(time, std::forward<V>(value));
    }

    // The image must outlive its attachment (see Clip::attach).
    void attach(std::string_view clip, Image& image) const;
    void detach(std::string_view clip) const;
    // Edits every image property set the clip hands out (see Clip::setImageEdit).
    void editImages(std::string_view clip, PropertyEdit edit) const;

    ClipPreferencesResult clipPreferences(const ClipPreferencesArgs& args = {}) const;
    IdentityResult identity(const IdentityArgs& args) const;
    OfxStatus render(const RenderArgs& args) const;
    // "OfxActionInstanceChanged" for the param (or clip) `name`.
    OfxStatus instanceChanged(std::string_view name, const InstanceChangedArgs& args = {}) const;
    // In-arguments: "OfxPropChangeReason".
    OfxStatus beginInstanceChanged(std::string_view reason = kOfxChangeUserEdited,
                                   const PropertyEdit& editInArgs = {}) const;
    OfxStatus endInstanceChanged(std::string_view reason = kOfxChangeUserEdited,
                                 const PropertyEdit& editInArgs = {}) const;
    OfxStatus beginInstanceEdit() const;
    OfxStatus endInstanceEdit() const;
    OfxStatus purgeCaches() const;
    // "OfxActionDestroyInstance"; the destructor will not run it again.
    OfxStatus destroy();

    // Any action on this instance's handle.
    OfxStatus action(const char* action, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) const;

private:
    friend class Plugin;
    PluginInstance(std::shared_ptr<detail::PluginState> state, std::unique_ptr<Effect> effect, OfxStatus created);
    void destroyIfLive() noexcept;

    std::shared_ptr<detail::PluginState> state_;
    std::unique_ptr<Effect> effect_;
    OfxStatus createStatus_ = kOfxStatFailed;
    bool live_ = false;
};

}  // namespace ofxhost

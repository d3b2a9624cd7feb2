// An image effect as the plug-in sees it through OfxImageEffectHandle: the
// plug-in's descriptor (describe), a descriptor per context
// (describe-in-context, where clips and params are defined) or an instance
// made from a context descriptor, which copies its properties, clips and
// params.
#pragma once

#include "host/clip.h"
#include "host/handle.h"
#include "host/param_set.h"
#include "host/property_set.h"
#include "openfx/ofx_api.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ofxhost {

class SuiteControl;

class Effect : public HandleTag {
public:
    static constexpr HandleKind kHandleKind = HandleKind::Effect;

    // The plug-in's descriptor, with the standard effect properties.
    static std::unique_ptr<Effect> makeDescriptor(SuiteControl* control);
    // A context descriptor: the descriptor's properties plus
    // "OfxImageEffectPropContext", no clips or params yet.
    static std::unique_ptr<Effect> makeContextDescriptor(const Effect& descriptor, std::string_view context);
    // An instance of a context descriptor.
    static std::unique_ptr<Effect> makeInstance(const Effect& contextDescriptor);

    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    OfxImageEffectHandle handle() noexcept { return toHandle<OfxImageEffectHandle>(this); }
    static Effect* fromHandle(OfxImageEffectHandle handle) noexcept { return ofxhost::fromHandle<Effect>(handle); }
    SuiteControl* control() const noexcept { return control_; }

    bool isInstance() const noexcept { return instance_; }
    // Empty for the plug-in's descriptor.
    const std::string& context() const noexcept { return context_; }
    PropertySet& properties() noexcept { return props_; }
    ParamSet& params() noexcept { return *params_; }
    Clip* findClip(std::string_view name) const noexcept;
    // Throws std::out_of_range for a clip the plug-in did not define.
    Clip& clip(std::string_view name) const;
    // Definition order.
    std::vector<std::string> clipNames() const;

    // clipDefine: descriptors only (kOfxStatErrBadHandle on an instance). A
    // second definition of a name answers kOfxStatErrExists and hands out
    // the existing clip's properties, as paramDefine does.
    OfxStatus suiteDefineClip(const char* name, OfxPropertySetHandle* props);

private:
    Effect(SuiteControl* control, bool instance, std::string context);

    SuiteControl* control_;
    bool instance_;
    std::string context_;
    PropertySet props_;
    std::unique_ptr<ParamSet> params_;
    mutable std::shared_mutex clipsMu_;
    std::vector<std::unique_ptr<Clip>> clips_;
};

}  // namespace ofxhost

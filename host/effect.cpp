/*
 * Builds effects in three stages: a descriptor, a descriptor for one context, and an instance made
 * from the latter. Property values are copied from stage to stage, while parameters and clips pass
 * only from the context descriptor to the instance. Clips are added through suiteDefineClip() on
 * descriptors alone, and clipsMu_ guards the list in each effect. Every stage shares the same
 * SuiteControl pointer.
 */
#include "host/effect.h"

#include <mutex>
#include <stdexcept>

namespace ofxhost {

namespace {

void describeDefaults(PropertySet& p)
{
    p.setString(kOfxPropType, kOfxTypeImageEffect);
    p.setString(kOfxPropLabel, "");
    p.setString(kOfxPropShortLabel, "");
    p.setString(kOfxPropLongLabel, "");
    p.setString(kOfxImageEffectPluginPropGrouping, "");
    // The contexts and pixel depths start empty, for the plug-in to declare while it describes
    // itself.
    p.set(kOfxImageEffectPropSupportedContexts, PropertySet::StringValues{});
    p.set(kOfxImageEffectPropSupportedPixelDepths, PropertySet::StringValues{});
    p.setInt(kOfxImageEffectPluginPropSingleInstance, 0);
    p.setString(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
    p.setInt(kOfxImageEffectPluginPropHostFrameThreading, 1);
    p.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
    p.setInt(kOfxImageEffectPropSupportsTiles, 1);
    p.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
    p.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    p.set(kOfxImageEffectPropClipPreferencesSlaveParam, PropertySet::StringValues{});
}

}  // namespace

Effect::Effect(SuiteControl* control, bool instance, std::string context)
    : HandleTag(kHandleKind), control_(control), instance_(instance), context_(std::move(context)), props_(control)
{
}

std::unique_ptr<Effect> Effect::makeDescriptor(SuiteControl* control)
{
    std::unique_ptr<Effect> e(new Effect(control, false, ""));
    e->params_ = std::make_unique<ParamSet>(control);
    describeDefaults(e->props_);
    return e;
}

std::unique_ptr<Effect> Effect::makeContextDescriptor(const Effect& descriptor, std::string_view context)
{
    std::unique_ptr<Effect> e(new Effect(descriptor.control_, false, std::string(context)));
    // Parameters start empty and clips are not copied, since the plug-in defines both anew for
    // each context.
    e->params_ = std::make_unique<ParamSet>(descriptor.control_);
    e->props_ = descriptor.props_;
    e->props_.setString(kOfxImageEffectPropContext, context);
    return e;
}

std::unique_ptr<Effect> Effect::makeInstance(const Effect& cd)
{
    std::unique_ptr<Effect> e(new Effect(cd.control_, true, cd.context_));
    e->params_ = std::make_unique<ParamSet>(cd.control_, *cd.params_);
    e->props_ = cd.props_;
    // The copied properties still carry the descriptor's type, so the instance's own values must
    // be written after the copy.
    e->props_.setString(kOfxPropType, kOfxTypeImageEffectInstance);
    e->props_.setString(kOfxImageEffectPropContext, cd.context_);
    e->props_.setPointer(kOfxPropInstanceData, nullptr);
    e->props_.setInt(kOfxPropIsInteractive, 0);
    // Only the descriptor's list needs the lock; no other thread can reach the new effect yet.
    std::shared_lock lock(cd.clipsMu_);
    // Each clip stores the new effect's address and compares it with the running action's effect.
    // The Effect lives on the heap, so that address survives moves of the unique_ptr.
    for (const auto& c : cd.clips_) e->clips_.push_back(std::make_unique<Clip>(cd.control_, e.get(), *c));
    return e;
}

Clip* Effect::findClip(std::string_view name) const noexcept
{
    std::shared_lock lock(clipsMu_);
    for (const auto& c : clips_) {
        // The pointer outlives the lock: the list owns its clips through unique_ptr, so adding
        // more does not move this one.
        if (c->name() == name) return c.get();
    }
    return nullptr;
}

Clip& Effect::clip(std::string_view name) const
{
    Clip* c = findClip(name);
    if (!c) throw std::out_of_range("no clip " + std::string(name));
    return *c;
}

std::vector<std::string> Effect::clipNames() const
{
    std::shared_lock lock(clipsMu_);
    std::vector<std::string> names;
    names.reserve(clips_.size());
    // Names are copied, so the caller can walk them without holding the lock.
    for (const auto& c : clips_) names.push_back(c->name());
    return names;
}

OfxStatus Effect::suiteDefineClip(const char* name, OfxPropertySetHandle* props)
{
    // An instance's clips are fixed when it is made, so defining one there is refused.
    if (instance_) return kOfxStatErrBadHandle;
    if (!name) return kOfxStatErrValue;
    // Held across both the search and the append, so two threads cannot add the same name.
    // findClip() must not be called under it, since it locks the same mutex.
    std::unique_lock lock(clipsMu_);
    for (const auto& c : clips_) {
        if (c->name() != name) continue;
        // A duplicate name leaves the first definition in place and hands out its properties along
        // with the error.
        if (props) *props = c->properties().handle();
        return kOfxStatErrExists;
    }
    clips_.push_back(std::make_unique<Clip>(control_, this, name));
    if (props) *props = clips_.back()->properties().handle();
    return kOfxStatOK;
}

}  // namespace ofxhost

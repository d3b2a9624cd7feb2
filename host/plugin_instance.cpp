/*
 * Turns instance actions into calls of the plug-in's main entry on this effect's handle, going
 * through action() and the shared plug-in state. Actions with in-arguments fill a fresh property
 * set, run the caller's edit on it last so the edit can override anything, then make the call.
 * Identity, render and instance-changed also hold an ActionScope during the call, carrying effect,
 * time and scale. Ownership is split: state_ is shared with the Plugin and other instances,
 * effect_ belongs to this instance alone, and live_ records whether a destroy action is still
 * owed.
 */
#include "host/plugin_instance.h"

#include "host/action_context.h"
#include "host/device_images.h"
#include "host/plugin_state.h"

#include <cmath>
#include <optional>
#include <limits>

namespace ofxhost {

// A failed create leaves live_ false, so no destroy action follows for an instance the plug-in
// never made. The effect stays readable all the same, and createStatus_ keeps the exact answer.
PluginInstance::PluginInstance(std::shared_ptr<detail::PluginState> state, std::unique_ptr<Effect> effect,
                               OfxStatus created)
    : state_(std::move(state)),
      effect_(std::move(effect)),
      createStatus_(created),
      // A plug-in without a create handler answers the default reply.
      live_(created == kOfxStatOK || created == kOfxStatReplyDefault)
{
}

// Clearing live_ in the source passes on the duty to destroy; otherwise both objects would owe it.
// The source is left without effect or state, so its accessors and actions must not be used until
// it is assigned to again.
PluginInstance::PluginInstance(PluginInstance&& other) noexcept
    : state_(std::move(other.state_)),
      effect_(std::move(other.effect_)),
      createStatus_(other.createStatus_),
      live_(std::exchange(other.live_, false))
{
}

PluginInstance& PluginInstance::operator=(PluginInstance&& other) noexcept
{
    // Without this test a self-move would send the destroy action to the very instance being kept.
    if (this != &other) {
        // The old instance must be destroyed while its own state_ and effect_ are still in place,
        // since the call needs both.
        destroyIfLive();
        state_ = std::move(other.state_);
        effect_ = std::move(other.effect_);
        createStatus_ = other.createStatus_;
        live_ = std::exchange(other.live_, false);
    }
    return *this;
}

PluginInstance::~PluginInstance()
{
    destroyIfLive();
}

void PluginInstance::destroyIfLive() noexcept
{
    // A moved-from object has a null state_, so effect_ and live_ are tested before state_ is
    // dereferenced. An unloaded plug-in gets no destroy action.
    if (!effect_ || !live_ || !state_->loaded.load()) return;
    live_ = false;
    try {
        state_->call(kOfxActionDestroyInstance, effect_->handle(), nullptr, nullptr);
    } catch (...) {
        // A plug-in that throws across its C entry has already broken the
        // contract; a destructor cannot report it.
    }
}

OfxImageEffectHandle PluginInstance::handle() const noexcept
{
    return effect_->handle();
}

Effect& PluginInstance::effect() const noexcept
{
    return *effect_;
}

PropertySet& PluginInstance::properties() const noexcept
{
    return effect_->properties();
}

Param& PluginInstance::param(std::string_view name) const
{
    return effect_->params().param(name);
}

Clip& PluginInstance::clip(std::string_view name) const
{
    return effect_->clip(name);
}

void PluginInstance::attach(std::string_view clipName, Image& image) const
{
    clip(clipName).attach(image);
}

void PluginInstance::detach(std::string_view clipName) const
{
    clip(clipName).detach();
}

void PluginInstance::editImages(std::string_view clipName, PropertyEdit edit) const
{
    clip(clipName).setImageEdit(std::move(edit));
}

namespace {

// The standard's name of a filter's output clip.
constexpr const char* kOutputClip = "Output";

// The order x1, y1, x2, y2 makes one property of four ints; a window from (0, 0) to (1920, 1080)
// is stored as 0, 0, 1920, 1080.
void setRect(PropertySet& p, const char* name, const OfxRectI& r)
{
    p.setInts(name, {r.x1, r.y1, r.x2, r.y2});
}

void setScale(PropertySet& p, const OfxPointD& s)
{
    p.setDoubles(kOfxImageEffectPropRenderScale, {s.x, s.y});
}

}  // namespace

ClipPreferencesResult PluginInstance::clipPreferences(const ClipPreferencesArgs& args) const
{
    PropertySet out(effect_->control());
    // This action has no in-arguments, so the edit works on the out-arguments, and the plug-in
    // starts from whatever it leaves there.
    if (args.editOutArgs) args.editOutArgs(out);
    const OfxStatus status = action(kOfxImageEffectActionGetClipPreferences, nullptr, out.handle());
    // The result holds a copy of the set, which carries no control and outlives the local one
    // whose handle the plug-in saw.
    return ClipPreferencesResult{status, out};
}

IdentityResult PluginInstance::identity(const IdentityArgs& args) const
{
    PropertySet in(effect_->control());
    in.setDouble(kOfxPropTime, args.time);
    in.setString(kOfxImageEffectPropFieldToRender, args.field);
    setRect(in, kOfxImageEffectPropRenderWindow, args.window);
    setScale(in, args.scale);
    if (args.editInArgs) args.editInArgs(in);
    PropertySet out(effect_->control());
    // Both out-arguments have values before the call, so a plug-in may write just one. Asked at
    // time 10 and setting only the name to "Source", it yields clip "Source" and time 10.
    out.setString(kOfxPropName, "");
    out.setDouble(kOfxPropTime, args.time);

    const ActionContext context{effect_.get(), args.time, args.scale};
    const ActionScope scope(context);
    IdentityResult result;
    result.status = action(kOfxImageEffectActionIsIdentity, in.handle(), out.handle());
    // Type and count are checked first because getString and getDouble throw on a missing value or
    // another type. A missing time is reported as NaN, which cannot be mistaken for a real frame
    // time.
    const bool named = out.type(kOfxPropName) == PropType::String && out.dimension(kOfxPropName) > 0;
    const bool timed = out.type(kOfxPropTime) == PropType::Double && out.dimension(kOfxPropTime) > 0;
    result.clip = named ? out.getString(kOfxPropName) : "";
    result.time = timed ? out.getDouble(kOfxPropTime) : std::numeric_limits<double>::quiet_NaN();
    result.outArgs = out;
    return result;
}

// The in-arguments are layered: values derived from args.openCL first, then the explicit optional
// ones, then the caller's edit, each able to replace what came before. The images the plug-in is
// to see must be attached before the call.
OfxStatus PluginInstance::render(const RenderArgs& args) const
{
    PropertySet in(effect_->control());
    in.setDouble(kOfxPropTime, args.time);
    in.setString(kOfxImageEffectPropFieldToRender, args.field);
    setRect(in, kOfxImageEffectPropRenderWindow, args.window);
    setScale(in, args.scale);
    in.setInt(kOfxImageEffectPropSequentialRenderStatus, 0);
    in.setInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
    if (args.metalEnabled) in.setInt(kOfxImageEffectPropMetalEnabled, *args.metalEnabled);
    if (args.metalCommandQueue) in.setPointer(kOfxImageEffectPropMetalCommandQueue, *args.metalCommandQueue);
    if (args.openCL) {
        in.setInt(kOfxImageEffectPropOpenCLEnabled, 1);
        in.setPointer(kOfxImageEffectPropOpenCLCommandQueue, args.openCL->queue());
    }
    // Set after the block above, so a caller can pass an OpenCL context and still announce 0 as
    // the enabled flag, or hand over another queue.
    if (args.openCLEnabled) in.setInt(kOfxImageEffectPropOpenCLEnabled, *args.openCLEnabled);
    if (args.openCLCommandQueue) in.setPointer(kOfxImageEffectPropOpenCLCommandQueue, *args.openCLCommandQueue);
    if (args.editInArgs) args.editInArgs(in);

    // On the OpenCL road the images are device buffers: the host's own
    // (resident) or uploads for this call.
    const DeviceImages* images = args.openCL ? args.resident : nullptr;
    // Declared outside the branch because images may point into it: it has to live through the
    // action and the download.
    std::optional<DeviceImages> uploaded;
    if (args.openCL && !images) {
        uploaded.emplace(*args.openCL);
        // Each clip with an attached image is uploaded, the output included, so the action finds a
        // device buffer for every one of them. Clips without an image are skipped.
        for (const std::string& name : effect_->clipNames())
            if (const Image* image = effect_->clip(name).image()) uploaded->upload(*image);
        images = &*uploaded;
    }
    const ActionContext context{effect_.get(), args.time, args.scale, images};
    OfxStatus status;
    {
        // The scope ends with the inner block, so the context covers the plug-in's call but not
        // the copying back that follows.
        const ActionScope scope(context);
        status = action(kOfxImageEffectActionRender, in.handle(), nullptr);
    }
    // Only buffers uploaded for this call are copied back, and only after kOfxStatOK; any other
    // status, the default reply included, leaves the host's output image as it was. Resident
    // images stay on the device.
    if (uploaded && status == kOfxStatOK) {
        if (Clip* output = effect_->findClip(kOutputClip); output && output->image())
            uploaded->download(*output->image(), args.waitForDevice);
    } else if (images && args.waitForDevice) {
        // Reached with resident images, or with uploads whose render did not answer kOfxStatOK;
        // there is nothing to download, but the caller still asked for the queue to be drained.
        args.openCL->finish();
    }
    return status;
}

OfxStatus PluginInstance::instanceChanged(std::string_view name, const InstanceChangedArgs& args) const
{
    PropertySet in(effect_->control());
    in.setString(kOfxPropType, args.type);
    in.setString(kOfxPropName, name);
    in.setString(kOfxPropChangeReason, args.reason);
    in.setDouble(kOfxPropTime, args.time);
    setScale(in, args.scale);
    if (args.editInArgs) args.editInArgs(in);

    // The scope gives the action a current time and scale, matching the in-arguments as built
    // before the edit; the begin and end brackets below have neither and open no scope.
    const ActionContext context{effect_.get(), args.time, args.scale};
    const ActionScope scope(context);
    return action(kOfxActionInstanceChanged, in.handle(), nullptr);
}

OfxStatus PluginInstance::beginInstanceChanged(std::string_view reason, const PropertyEdit& editInArgs) const
{
    PropertySet in(effect_->control());
    in.setString(kOfxPropChangeReason, reason);
    if (editInArgs) editInArgs(in);
    return action(kOfxActionBeginInstanceChanged, in.handle(), nullptr);
}

OfxStatus PluginInstance::endInstanceChanged(std::string_view reason, const PropertyEdit& editInArgs) const
{
    PropertySet in(effect_->control());
    in.setString(kOfxPropChangeReason, reason);
    if (editInArgs) editInArgs(in);
    return action(kOfxActionEndInstanceChanged, in.handle(), nullptr);
}

OfxStatus PluginInstance::beginInstanceEdit() const
{
    return action(kOfxActionBeginInstanceEdit, nullptr, nullptr);
}

OfxStatus PluginInstance::endInstanceEdit() const
{
    return action(kOfxActionEndInstanceEdit, nullptr, nullptr);
}

OfxStatus PluginInstance::purgeCaches() const
{
    return action(kOfxActionPurgeCaches, nullptr, nullptr);
}

OfxStatus PluginInstance::destroy()
{
    // Cleared before the call, so even if the main entry throws, the destructor does not send the
    // action again. The effect itself is kept, and handle() still works afterwards.
    live_ = false;
    return action(kOfxActionDestroyInstance, nullptr, nullptr);
}

// Single exit to the plug-in for the methods above, except for destroyIfLive, which calls the
// state directly. Nothing is checked or caught here: name goes through as given, and an exception
// from the main entry reaches the caller.
OfxStatus PluginInstance::action(const char* name, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) const
{
    return state_->call(name, effect_->handle(), inArgs, outArgs);
}

}  // namespace ofxhost

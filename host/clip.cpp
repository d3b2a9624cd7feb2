/*
 * Keeps a clip's properties in step with its attached image and answers the plug-in's image and
 * region queries. Attaching or detaching swaps the image pointer under the lock, then rewrites the
 * connection properties. A fetch copies the pointer and the edit under a shared lock, builds a new
 * property set from the image and the action current on the calling thread, applies the edit and
 * hands the set to the image registry. Render scale and device buffers come from that action only
 * when it runs on this clip's own effect.
 */
#include "host/clip.h"

#include "host/action_context.h"
#include "host/device_images.h"
#include "host/image_registry.h"
#include "host/suite_control.h"

#include <memory>
#include <mutex>

namespace ofxhost {

namespace {

void describeDefaults(PropertySet& p, const std::string& name)
{
    p.setString(kOfxPropType, kOfxTypeClip);
    p.setString(kOfxPropName, name);
    p.setString(kOfxPropLabel, name);
    p.setString(kOfxPropShortLabel, name);
    p.setString(kOfxPropLongLabel, name);
    // Starts empty; the plug-in fills in what it accepts while describing the clip.
    p.set(kOfxImageEffectPropSupportedComponents, PropertySet::StringValues{});
    p.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
    p.setInt(kOfxImageClipPropOptional, 0);
    p.setInt(kOfxImageClipPropIsMask, 0);
    p.setInt(kOfxImageEffectPropSupportsTiles, 1);
}

// What a connected clip says about its pixels; an unconnected one says none.
void describeConnection(PropertySet& p, const Image* image)
{
    const char* components = image ? componentsName(image->layout().components) : kOfxImageComponentNone;
    const char* depth = image ? depthName(image->layout().depth) : kOfxBitDepthNone;
    p.setString(kOfxImageEffectPropComponents, components);
    p.setString(kOfxImageClipPropUnmappedComponents, components);
    p.setString(kOfxImageEffectPropPixelDepth, depth);
    p.setString(kOfxImageClipPropUnmappedPixelDepth, depth);
    p.setString(kOfxImageEffectPropPreMultiplication, image ? image->layout().premultiplication : kOfxImageOpaque);
    p.setDouble(kOfxImagePropPixelAspectRatio, image ? image->layout().pixelAspectRatio : 1.0);
    p.setInt(kOfxImageClipPropConnected, image ? 1 : 0);
}

OfxPointD currentScale(const void* effect)
{
    const ActionContext* action = ActionScope::current();
    // An action on another effect does not count: its scale says nothing about this clip's image,
    // so the answer is then 1, 1.
    return action && action->effect == effect ? action->scale : OfxPointD{1.0, 1.0};
}

// The device buffer standing for `image` in the current action, if any.
const DeviceImages::Entry* deviceImage(const void* effect, const Image* image)
{
    const ActionContext* action = ActionScope::current();
    // Null sends the caller to the host pixels. That covers threads with no action, actions on
    // other effects and renders without device images; find() adds images that were not uploaded.
    if (!action || action->effect != effect || !action->deviceImages) return nullptr;
    return action->deviceImages->find(image);
}

}  // namespace

Clip::Clip(SuiteControl* control, const void* effect, std::string_view name)
    : HandleTag(kHandleKind), control_(control), effect_(effect), name_(name), props_(control)
{
    describeDefaults(props_, name_);
}

Clip::Clip(SuiteControl* control, const void* effect, const Clip& descriptor)
    : HandleTag(kHandleKind), control_(control), effect_(effect), name_(descriptor.name_), props_(control)
{
    props_ = descriptor.props_;
    // Comes after the copy so that it overrides anything the descriptor holds for these
    // properties: a new instance clip reads as unconnected until attach().
    describeConnection(props_, nullptr);
}

void Clip::attach(Image& image)
{
    {
        std::unique_lock lock(mu_);
        image_ = &image;
    }
    // The lock guards only the pointer. The properties are rewritten after it is released, so the
    // plug-in must not be reading this clip meanwhile.
    describeConnection(props_, &image);
}

void Clip::detach()
{
    {
        std::unique_lock lock(mu_);
        image_ = nullptr;
    }
    describeConnection(props_, nullptr);
}

Image* Clip::image() const
{
    std::shared_lock lock(mu_);
    return image_;
}

void Clip::setImageEdit(PropertyEdit edit)
{
    std::unique_lock lock(mu_);
    imageEdit_ = std::move(edit);
}

OfxStatus Clip::suiteGetImage(double, const OfxRectD*, OfxPropertySetHandle* out)
{
    if (!out) return kOfxStatErrValue;
    Image* image;
    PropertyEdit edit;
    {
        // Both members are copied here and used after the lock is released, so the edit runs
        // without mu_ held and may itself call methods of this clip that lock it.
        std::shared_lock lock(mu_);
        image = image_;
        edit = imageEdit_;
    }
    if (!image) return kOfxStatFailed;

    const OfxRectI& b = image->bounds();
    const OfxRectI rod = image->regionOfDefinition();
    const OfxPointD scale = currentScale(effect_);
    auto props = std::make_unique<PropertySet>(control_);
    props->setString(kOfxPropType, kOfxTypeImage);
    // With a device entry the data pointer is a cl_mem and the row bytes are positive. Otherwise
    // it is a host address, and the row bytes are negative for an image stored bottom-up.
    if (const DeviceImages::Entry* device = deviceImage(effect_, image)) {
        props->setPointer(kOfxImagePropData, device->buffer);
        props->setInt(kOfxImagePropRowBytes, device->rowBytes);
    } else {
        props->setPointer(kOfxImagePropData, image->data());
        props->setInt(kOfxImagePropRowBytes, image->rowBytes());
    }
    props->setInts(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    props->setInts(kOfxImagePropRegionOfDefinition, {rod.x1, rod.y1, rod.x2, rod.y2});
    props->setString(kOfxImageEffectPropPixelDepth, depthName(image->layout().depth));
    props->setString(kOfxImageEffectPropComponents, componentsName(image->layout().components));
    props->setString(kOfxImageEffectPropPreMultiplication, image->layout().premultiplication);
    props->setDouble(kOfxImagePropPixelAspectRatio, image->layout().pixelAspectRatio);
    props->setDoubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    props->setString(kOfxImagePropField, kOfxImageFieldNone);
    // Runs after every property is set and before the set is registered, so it can override or
    // remove any of them.
    if (edit) edit(*props);

    *out = image_registry::add(std::move(props));
    // Reached only on success, so failed fetches are not counted.
    if (control_) control_->countImageFetched();
    return kOfxStatOK;
}

OfxStatus Clip::suiteRegionOfDefinition(double, OfxRectD* bounds) const
{
    if (!bounds) return kOfxStatErrValue;
    const Image* image = this->image();
    if (!image) return kOfxStatFailed;
    // Canonical coordinates undo the render scale and widen x by the pixel shape.
    const OfxRectI rod = image->regionOfDefinition();
    const OfxPointD scale = currentScale(effect_);
    // Example: a 960 x 540 region at scale 0.5 with pixel aspect ratio 2 has sx = 2 / 0.5 = 4 and
    // sy = 1 / 0.5 = 2, giving 3840 x 1080.
    const double sx = image->layout().pixelAspectRatio / scale.x;
    const double sy = 1.0 / scale.y;
    *bounds = OfxRectD{rod.x1 * sx, rod.y1 * sy, rod.x2 * sx, rod.y2 * sy};
    return kOfxStatOK;
}

}  // namespace ofxhost

// One clip of an effect. A descriptor clip holds what the plug-in declared; an
// instance clip also has the Image the caller attached, which clipGetImage
// hands out (the same image at every time, whatever region is asked for).
// Attaching an image writes its components, depth, premultiplication and
// pixel aspect ratio onto the clip's properties, where clip-preference and
// render actions read them; edit those properties after attaching to
// override them.
#pragma once

#include "host/handle.h"
#include "host/image.h"
#include "host/property_set.h"
#include "openfx/ofx_api.h"

#include <shared_mutex>
#include <string>
#include <string_view>

namespace ofxhost {

class SuiteControl;

class Clip : public HandleTag {
public:
    static constexpr HandleKind kHandleKind = HandleKind::Clip;

    // A descriptor clip with the standard clip properties.
    Clip(SuiteControl* control, const void* effect, std::string_view name);
    // An instance clip of a descriptor clip, with no image attached.
    Clip(SuiteControl* control, const void* effect, const Clip& descriptor);
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    OfxImageClipHandle handle() noexcept { return toHandle<OfxImageClipHandle>(this); }
    static Clip* fromHandle(OfxImageClipHandle handle) noexcept { return ofxhost::fromHandle<Clip>(handle); }
    SuiteControl* control() const noexcept { return control_; }
    const void* effect() const noexcept { return effect_; }

    const std::string& name() const noexcept { return name_; }
    PropertySet& properties() noexcept { return props_; }

    // The image must outlive its attachment. Not to be called while the
    // plug-in may be fetching images from this clip.
    void attach(Image& image);
    void detach();
    Image* image() const;
    // Applied to every image property set this clip hands out, before the
    // plug-in sees it; may run on several render threads at once.
    void setImageEdit(PropertyEdit edit);

    // clipGetImage: kOfxStatFailed when no image is attached.
    OfxStatus suiteGetImage(double time, const OfxRectD* region, OfxPropertySetHandle* image);
    // clipGetRegionOfDefinition, in canonical coordinates.
    OfxStatus suiteRegionOfDefinition(double time, OfxRectD* bounds) const;

private:
    SuiteControl* control_;
    const void* effect_;
    std::string name_;
    PropertySet props_;
    mutable std::shared_mutex mu_;
    Image* image_ = nullptr;
    PropertyEdit imageEdit_;
};

}  // namespace ofxhost

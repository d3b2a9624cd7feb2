// The image-effect suite: C entry points over Effect and Clip. The image
// memory functions are not supported.
#include "host/effect.h"
#include "host/image_registry.h"
#include "host/suites.h"

namespace ofxhost {

namespace {

// The control that counts a call belongs to the object, so the handle is resolved before runSuite.
// A handle that fromHandle turns into null is therefore answered without being counted and without
// using up a call of a failure rule.
template <class Body>
OfxStatus onEffect(OfxImageEffectHandle handle, SuiteFunction fn, Body&& body)
{
    Effect* effect = Effect::fromHandle(handle);
    if (!effect) return kOfxStatErrBadHandle;
    return runSuite(effect->control(), fn, [&] { return body(*effect); });
}

// Keeps the same order as onEffect, but takes the control from the clip itself, so clip functions
// need no effect handle.
template <class Body>
OfxStatus onClip(OfxImageClipHandle handle, SuiteFunction fn, Body&& body)
{
    Clip* clip = Clip::fromHandle(handle);
    if (!clip) return kOfxStatErrBadHandle;
    return runSuite(clip->control(), fn, [&] { return body(*clip); });
}

OfxStatus getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* props)
{
    return onEffect(effect, SuiteFunction::getPropertySet, [&](Effect& e) {
        // Tested inside the body, so a call with null props is still counted, and a firing rule's
        // status wins over kOfxStatErrValue.
        if (!props) return kOfxStatErrValue;
        *props = e.properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* params)
{
    return onEffect(effect, SuiteFunction::getParamSet, [&](Effect& e) {
        if (!params) return kOfxStatErrValue;
        *params = e.params().handle();
        return kOfxStatOK;
    });
}

OfxStatus clipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* props)
{
    return onEffect(effect, SuiteFunction::clipDefine, [&](Effect& e) { return e.suiteDefineClip(name, props); });
}

OfxStatus clipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props)
{
    return onEffect(effect, SuiteFunction::clipGetHandle, [&](Effect& e) {
        // A null name answers like an unknown clip and is tested first: with name and clip both
        // null the result is kOfxStatErrUnknown.
        if (!name) return kOfxStatErrUnknown;
        if (!clip) return kOfxStatErrValue;
        Clip* c = e.findClip(name);
        // Returns before either output is written, so the caller's variables keep their old
        // values.
        if (!c) return kOfxStatErrUnknown;
        *clip = c->handle();
        // The property set is an optional extra; a null props still gives success.
        if (props) *props = c->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props)
{
    return onClip(clip, SuiteFunction::clipGetPropertySet, [&](Clip& c) {
        if (!props) return kOfxStatErrValue;
        *props = c.properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* image)
{
    return onClip(clip, SuiteFunction::clipGetImage,
                  [&](Clip& c) { return c.suiteGetImage(time, region, image); });
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image)
{
    // Only a live image is dereferenced: a released one is already freed.
    SuiteControl* control = image_registry::owner(image);
    // A null control is accepted: runSuite then skips counting and rules, and release alone
    // decides the status. When a rule fires, release does not run, so that call leaves the image
    // unreleased.
    return runSuite(control, SuiteFunction::clipReleaseImage,
                    [&] { return image_registry::release(image) ? kOfxStatOK : kOfxStatErrBadHandle; });
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds)
{
    return onClip(clip, SuiteFunction::clipGetRegionOfDefinition,
                  [&](Clip& c) { return c.suiteRegionOfDefinition(time, bounds); });
}

int abort(OfxImageEffectHandle effect)
{
    Effect* e = Effect::fromHandle(effect);
    if (!e || !e->control()) return 0;
    // The int result does not fit runSuite, so enter is called directly. Only the presence of a
    // firing rule matters here; its status and raise are ignored.
    return e->control()->enter(SuiteFunction::abort).has_value() ? 1 : 0;
}

OfxStatus imageMemoryAlloc(OfxImageEffectHandle effect, size_t, OfxImageMemoryHandle*)
{
    // The instance handle is optional here.
    Effect* e = Effect::fromHandle(effect);
    return runSuite(e ? e->control() : nullptr, SuiteFunction::imageMemoryAlloc,
                    [] { return kOfxStatErrUnsupported; });
}

// No memory handle is ever handed out, so none of these can name one.
OfxStatus imageMemoryFree(OfxImageMemoryHandle)
{
    // With no effect or clip in the signature there is no control to reach, so this call is not
    // counted and a rule set for it does not fire. The same holds for lock and unlock.
    return kOfxStatErrUnsupported;
}

OfxStatus imageMemoryLock(OfxImageMemoryHandle, void**)
{
    return kOfxStatErrUnsupported;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle)
{
    return kOfxStatErrUnsupported;
}

// Initialised by position, so the order must follow the struct's members. imageMemoryFree and
// imageMemoryUnlock have the same signature, and the compiler would accept them swapped.
constexpr OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,   getParamSet,      clipDefine,      clipGetHandle,     clipGetPropertySet,
    clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition, abort,   imageMemoryAlloc,
    imageMemoryFree,  imageMemoryLock,  imageMemoryUnlock,
};

}  // namespace

const OfxImageEffectSuiteV1& imageEffectSuite() noexcept
{
    return kImageEffectSuite;
}

}  // namespace ofxhost

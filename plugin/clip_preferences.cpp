#include "plugin/clip_preferences.h"

#include <string>

#include "plugin/param_names.h"
#include "plugin/param_reader.h"
#include "plugin/suites.h"

namespace sorvel {

OfxStatus onGetClipPreferences(OfxImageEffectHandle effect, OfxPropertySetHandle outArgs)
{
    if (effect == nullptr || outArgs == nullptr || gEffectSuite == nullptr || gPropSuite == nullptr)
        return kOfxStatErrBadHandle;

    // Grain, weave and flicker follow the frame time: a still source still
    // gives a moving output.
    gPropSuite->propSetInt(outArgs, kOfxImageEffectFrameVarying, 0, 1);

    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle clipProps = nullptr;
    if (gEffectSuite->clipGetHandle(effect, kClipSource, &clip, &clipProps) != kOfxStatOK || clipProps == nullptr)
        return kOfxStatOK;

    // The output takes the source's layout; the render action refuses frames
    // whose two images differ.
    const std::string premult = getStringProp(clipProps, kOfxImageEffectPropPreMultiplication);
    if (!premult.empty()) gPropSuite->propSetString(outArgs, kOfxImageEffectPropPreMultiplication, 0, premult.c_str());
    const std::string components = getStringProp(clipProps, kOfxImageEffectPropComponents);
    if (!components.empty()) {
        const std::string prop = std::string(kOfxImageClipPropComponents) + "_" + kClipOutput;
        gPropSuite->propSetString(outArgs, prop.c_str(), 0, components.c_str());
    }
    const std::string depth = getStringProp(clipProps, kOfxImageEffectPropPixelDepth);
    if (!depth.empty()) {
        const std::string prop = std::string(kOfxImageClipPropDepth) + "_" + kClipOutput;
        gPropSuite->propSetString(outArgs, prop.c_str(), 0, depth.c_str());
    }
    return kOfxStatOK;
}

}  // namespace sorvel

#include <cmath>

#include "plugin/clip_preferences.h"
#include "plugin/frame_plan.h"
#include "plugin/frame_settings.h"
#include "plugin/param_names.h"
#include "plugin/suites.h"

namespace sorvel {

// Sanitising keeps every value's sign, so the plan's rules answer as the
// values read; the I/O space plays no part, since decoding and re-encoding
// the same space changes nothing.
OfxStatus onIsIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    if (effect == nullptr || inArgs == nullptr || outArgs == nullptr || gPropSuite == nullptr)
        return kOfxStatErrBadHandle;
    double time = 0.0;
    if (gPropSuite->propGetDouble(inArgs, kOfxPropTime, 0, &time) != kOfxStatOK || !std::isfinite(time))
        return kOfxStatFailed;

    FrameSettings s;
    applyParams(readRawParams(effect, time), s);
    // The output LUT counts as soon as one is asked for: whether its file
    // loads is the render's business.
    if (activeStages(s).any() || outputLutRequested(s)) return kOfxStatReplyDefault;

    gPropSuite->propSetString(outArgs, kOfxPropName, 0, kClipSource);
    gPropSuite->propSetDouble(outArgs, kOfxPropTime, 0, time);
    return kOfxStatOK;
}

}  // namespace sorvel

#include <cmath>
#include <string>

#include "plugin/clip_preferences.h"
#include "plugin/menus.h"
#include "plugin/param_names.h"
#include "plugin/param_reader.h"
#include "plugin/suites.h"

namespace sorvel {

// Values are compared as read, without clamping; the I/O space plays no part,
// since decoding and re-encoding the same space changes nothing.
OfxStatus onIsIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    if (effect == nullptr || inArgs == nullptr || outArgs == nullptr || gPropSuite == nullptr)
        return kOfxStatErrBadHandle;
    double time = 0.0;
    if (gPropSuite->propGetDouble(inArgs, kOfxPropTime, 0, &time) != kOfxStatOK || !std::isfinite(time))
        return kOfxStatFailed;

    const int stockIndex = getChoice(effect, kParamNegStock, time);
    const PrintProcess process = processForMenuIndex(getChoice(effect, kParamColorProcess, time));
    const auto amount = [&](const char* name) { return getDouble(effect, name, time); };

    const bool grainOff = stockIndex >= kStockOffIndex || amount(kParamGrainIntensity) <= 0.0;
    const bool colourOff = process == kProcessOff || amount(kParamColorIntensity) <= 0.0;
    const bool lutOff =
        getString(effect, kParamOutputLutPath, time).empty() || amount(kParamOutputLutStrength) <= 0.0;

    if (amount(kParamDetail) > 0.0 || !grainOff) return kOfxStatReplyDefault;
    if (amount(kParamHalationIntensity) > 0.0) return kOfxStatReplyDefault;
    if (!colourOff) return kOfxStatReplyDefault;
    if (amount(kParamGateWeave) > 0.0) return kOfxStatReplyDefault;
    if (amount(kParamFlicker) > 0.0) return kOfxStatReplyDefault;
    if (amount(kParamBloom) > 0.0) return kOfxStatReplyDefault;
    if (amount(kParamBlackWhite) > 0.0 || !lutOff) return kOfxStatReplyDefault;

    gPropSuite->propSetString(outArgs, kOfxPropName, 0, kClipSource);
    gPropSuite->propSetDouble(outArgs, kOfxPropTime, 0, time);
    return kOfxStatOK;
}

}  // namespace sorvel

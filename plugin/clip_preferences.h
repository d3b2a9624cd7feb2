// Clip preferences and the identity test: the two actions that let the host
// plan its rendering.
#pragma once

#include "openfx/ofx_api.h"

namespace sorvel {

OfxStatus onGetClipPreferences(OfxImageEffectHandle effect, OfxPropertySetHandle outArgs);
OfxStatus onIsIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

}  // namespace sorvel

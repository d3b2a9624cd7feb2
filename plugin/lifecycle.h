// Load, unload and purge: the actions that set up and tear down what the
// effect shares between frames.
#pragma once

#include "openfx/ofx_api.h"

namespace sorvel {

OfxStatus onLoad();
OfxStatus onUnload();
OfxStatus onPurgeCaches();
OfxStatus onInstanceChanged(OfxPropertySetHandle inArgs);

}  // namespace sorvel

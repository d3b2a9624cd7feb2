// The render action: gathers one frame's settings and images, validates their
// layouts and takes the copy road or the CPU road.
#pragma once

#include "openfx/ofx_api.h"

namespace sorvel {

OfxStatus onRender(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);

}  // namespace sorvel

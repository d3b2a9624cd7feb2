// Reading one parameter value at a frame time. Every failure (missing suite,
// unknown parameter, host error) yields the neutral value instead of failing:
// parameters are optional input.
#pragma once

#include <string>

#include "openfx/ofx_api.h"

namespace sorvel {

int getChoice(OfxImageEffectHandle effect, const char* name, OfxTime time);
double getDouble(OfxImageEffectHandle effect, const char* name, OfxTime time);
std::string getString(OfxImageEffectHandle effect, const char* name, OfxTime time);

// A string property at index 0, copied; empty when unreadable or null.
std::string getStringProp(OfxPropertySetHandle props, const char* name);

}  // namespace sorvel

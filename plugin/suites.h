// The host and the three suites the effect reaches it through. Written by the
// host-pointer hook and the load action only, read by every handler.
#pragma once

#include "openfx/ofx_api.h"

namespace sorvel {

extern OfxHost* gHost;
extern const OfxImageEffectSuiteV1* gEffectSuite;
extern const OfxPropertySuiteV1* gPropSuite;
extern const OfxParameterSuiteV1* gParamSuite;

}  // namespace sorvel

/*
 * Defines the shared pointers, null at start so that handlers can test them.
 */
#include "plugin/suites.h"

namespace sorvel {

OfxHost* gHost = nullptr;
const OfxImageEffectSuiteV1* gEffectSuite = nullptr;
const OfxPropertySuiteV1* gPropSuite = nullptr;
const OfxParameterSuiteV1* gParamSuite = nullptr;

}  // namespace sorvel

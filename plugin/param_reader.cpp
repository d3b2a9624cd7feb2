/*
 * Fetches parameter values and string properties from the host through the global suites. Each
 * parameter getter resolves its handle by name through findParam on every call, then asks the host
 * for the value at the given time; no handle is kept between calls.
 */
#include "plugin/param_reader.h"

#include "plugin/suites.h"

namespace sorvel {
namespace {

OfxParamHandle findParam(OfxImageEffectHandle effect, const char* name)
{
    if (gEffectSuite == nullptr || gParamSuite == nullptr) return nullptr;
    OfxParamSetHandle paramSet = nullptr;
    if (gEffectSuite->getParamSet(effect, &paramSet) != kOfxStatOK || paramSet == nullptr) return nullptr;
    OfxParamHandle param = nullptr;
    if (gParamSuite->paramGetHandle(paramSet, name, &param, nullptr) != kOfxStatOK) return nullptr;
    return param;
}

}  // namespace

int getChoice(OfxImageEffectHandle effect, const char* name, OfxTime time)
{
    OfxParamHandle param = findParam(effect, name);
    int value = 0;
    // The host call is variadic, so the compiler can't check that the pointer type fits the
    // parameter: a choice needs an int, getDouble a double, getString a char pointer.
    if (param == nullptr || gParamSuite->paramGetValueAtTime(param, time, &value) != kOfxStatOK) return 0;
    return value;
}

double getDouble(OfxImageEffectHandle effect, const char* name, OfxTime time)
{
    OfxParamHandle param = findParam(effect, name);
    double value = 0.0;
    if (param == nullptr || gParamSuite->paramGetValueAtTime(param, time, &value) != kOfxStatOK) return 0.0;
    return value;
}

std::string getString(OfxImageEffectHandle effect, const char* name, OfxTime time)
{
    OfxParamHandle param = findParam(effect, name);
    char* value = nullptr;
    // A null pointer has to be caught even after a successful call, because building a std::string
    // from null is undefined.
    if (param == nullptr || gParamSuite->paramGetValueAtTime(param, time, &value) != kOfxStatOK || value == nullptr)
        return {};
    return value;
}

std::string getStringProp(OfxPropertySetHandle props, const char* name)
{
    char* value = nullptr;
    if (gPropSuite == nullptr || gPropSuite->propGetString(props, name, 0, &value) != kOfxStatOK || value == nullptr)
        return {};
    return value;
}

}  // namespace sorvel

// The parameter suite: C entry points over ParamSet and Param. Derivatives,
// integrals and param copies are not supported.
#include "host/param_set.h"
#include "host/suites.h"

#include <cstdarg>

namespace ofxhost {

namespace {

// Serves the functions that act on a whole set. Its handle type differs from a single param's, and
// the call is counted on the set's control after the handle has resolved.
template <class Body>
OfxStatus onParamSet(OfxParamSetHandle handle, SuiteFunction fn, Body&& body)
{
    ParamSet* set = ParamSet::fromHandle(handle);
    if (!set) return kOfxStatErrBadHandle;
    return runSuite(set->control(), fn, [&] { return body(*set); });
}

// The counterpart for a single param. The body receives a reference, so the suite functions below
// need no null test for the param, only for their own output pointers.
template <class Body>
OfxStatus onParam(OfxParamHandle handle, SuiteFunction fn, Body&& body)
{
    Param* param = Param::fromHandle(handle);
    if (!param) return kOfxStatErrBadHandle;
    return runSuite(param->control(), fn, [&] { return body(*param); });
}

OfxStatus paramDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props)
{
    return onParamSet(set, SuiteFunction::paramDefine,
                      [&](ParamSet& s) { return s.suiteDefine(type, name, props); });
}

OfxStatus paramGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props)
{
    return onParamSet(set, SuiteFunction::paramGetHandle, [&](ParamSet& s) {
        // Name is judged before param, so a call with both null answers kOfxStatErrUnknown rather
        // than kOfxStatErrValue.
        if (!name) return kOfxStatErrUnknown;
        if (!param) return kOfxStatErrValue;
        Param* p = s.find(name);
        if (!p) return kOfxStatErrUnknown;
        *param = p->handle();
        // Reached only once the param is found, so a failed lookup writes neither output. A null
        // props just means the caller does not want the property set.
        if (props) *props = p->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* props)
{
    return onParamSet(set, SuiteFunction::paramSetGetPropertySet, [&](ParamSet& s) {
        if (!props) return kOfxStatErrValue;
        *props = s.properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props)
{
    return onParam(param, SuiteFunction::paramGetPropertySet, [&](Param& p) {
        if (!props) return kOfxStatErrValue;
        *props = p.properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus paramGetValue(OfxParamHandle param, ...)
{
    std::va_list args;
    va_start(args, param);
    // The lambda borrows args by reference, which works because onParam runs it before returning,
    // ahead of va_end. std::nullopt marks a read without a time, so suiteGet serves both this
    // function and paramGetValueAtTime.
    const OfxStatus status = onParam(param, SuiteFunction::paramGetValue,
                                     [&](Param& p) { return p.suiteGet(std::nullopt, args); });
    va_end(args);
    return status;
}

OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...)
{
    std::va_list args;
    // va_start has to name the last fixed parameter, here time and not param, so that args begins
    // at the first output pointer.
    va_start(args, time);
    const OfxStatus status = onParam(param, SuiteFunction::paramGetValueAtTime,
                                     [&](Param& p) { return p.suiteGet(time, args); });
    va_end(args);
    return status;
}

OfxStatus paramGetDerivative(OfxParamHandle param, OfxTime, ...)
{
    // The variadic outputs are not read or written, so the caller's variables stay as they were.
    // Going through onParam still checks the handle, counts the call and lets a rule replace the
    // status.
    return onParam(param, SuiteFunction::paramGetDerivative, [](Param&) { return kOfxStatErrUnsupported; });
}

OfxStatus paramGetIntegral(OfxParamHandle param, OfxTime, OfxTime, ...)
{
    return onParam(param, SuiteFunction::paramGetIntegral, [](Param&) { return kOfxStatErrUnsupported; });
}

OfxStatus paramSetValue(OfxParamHandle param, ...)
{
    std::va_list args;
    va_start(args, param);
    // A va_list carries neither types nor a count, and variadic arguments arrive promoted: a float
    // comes as a double, a bool as an int. suiteSet has to read them in those promoted types.
    const OfxStatus status = onParam(param, SuiteFunction::paramSetValue,
                                     [&](Param& p) { return p.suiteSet(std::nullopt, args); });
    va_end(args);
    return status;
}

OfxStatus paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...)
{
    std::va_list args;
    va_start(args, time);
    // Shares suiteSet with paramSetValue; the time passed here is what tells the two apart.
    const OfxStatus status = onParam(param, SuiteFunction::paramSetValueAtTime,
                                     [&](Param& p) { return p.suiteSet(time, args); });
    va_end(args);
    return status;
}

OfxStatus paramGetNumKeys(OfxParamHandle param, unsigned int* count)
{
    // count goes on unchecked, so a null pointer is for suiteNumKeys to handle. The other key
    // functions pass their outputs on in the same way.
    return onParam(param, SuiteFunction::paramGetNumKeys, [&](Param& p) { return p.suiteNumKeys(count); });
}

OfxStatus paramGetKeyTime(OfxParamHandle param, unsigned int nth, OfxTime* time)
{
    return onParam(param, SuiteFunction::paramGetKeyTime, [&](Param& p) { return p.suiteKeyTime(nth, time); });
}

OfxStatus paramGetKeyIndex(OfxParamHandle param, OfxTime time, int direction, int* index)
{
    return onParam(param, SuiteFunction::paramGetKeyIndex,
                   [&](Param& p) { return p.suiteKeyIndex(time, direction, index); });
}

OfxStatus paramDeleteKey(OfxParamHandle param, OfxTime time)
{
    return onParam(param, SuiteFunction::paramDeleteKey, [&](Param& p) { return p.suiteDeleteKey(time); });
}

OfxStatus paramDeleteAllKeys(OfxParamHandle param)
{
    return onParam(param, SuiteFunction::paramDeleteAllKeys, [](Param& p) { return p.suiteDeleteAllKeys(); });
}

OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle, OfxTime, const OfxRangeD*)
{
    // Only the destination handle is resolved and counted. The source is ignored, so a bad source
    // handle still gives kOfxStatErrUnsupported.
    return onParam(to, SuiteFunction::paramCopy, [](Param&) { return kOfxStatErrUnsupported; });
}

// Edit blocks only group undo steps, which this host does not keep.
OfxStatus paramEditBegin(OfxParamSetHandle set, const char*)
{
    // No nesting is tracked, so begin and end need not pair up. The call goes through onParamSet
    // all the same, to be counted and to let a rule make it fail.
    return onParamSet(set, SuiteFunction::paramEditBegin, [](ParamSet&) { return kOfxStatOK; });
}

OfxStatus paramEditEnd(OfxParamSetHandle set)
{
    return onParamSet(set, SuiteFunction::paramEditEnd, [](ParamSet&) { return kOfxStatOK; });
}

// The entries follow the struct's member order. paramGetValue and paramSetValue have the same
// type, as do their AtTime forms, so the compiler cannot catch a swap between them.
constexpr OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,         paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,       paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,     paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,           paramEditBegin,     paramEditEnd,
};

}  // namespace

const OfxParameterSuiteV1& parameterSuite() noexcept
{
    return kParameterSuite;
}

}  // namespace ofxhost

// The version-1 property, parameter and image-effect suite tables the host
// hands out from fetchSuite, and the guard every suite function body runs in.
#pragma once

#include "host/suite_control.h"
#include "plugin/ofx_api.h"

#include <new>

namespace ofxhost {

const OfxPropertySuiteV1& propertySuite() noexcept;
const OfxParameterSuiteV1& parameterSuite() noexcept;
const OfxImageEffectSuiteV1& imageEffectSuite() noexcept;

// Counts the call, answers an injected failure instead of running the body,
// and keeps every exception on the host's side of the C boundary.
template <class Body>
OfxStatus runSuite(SuiteControl* control, SuiteFunction fn, Body&& body) noexcept
{
    try {
        if (control) {
            if (auto injected = control->enter(fn)) return *injected;
        }
        return body();
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatFailed;
    }
}

}  // namespace ofxhost

// The version-1 property, parameter and image-effect suite tables the host
// hands out from fetchSuite, and the guard every suite function body runs in.
#pragma once

#include <new>
#include <stdexcept>

#include "host/suite_control.h"
#include "openfx/ofx_api.h"

namespace ofxhost {

const OfxPropertySuiteV1& propertySuite() noexcept;
const OfxParameterSuiteV1& parameterSuite() noexcept;
const OfxImageEffectSuiteV1& imageEffectSuite() noexcept;

// Counts the call, answers an injected failure instead of running the body,
// and keeps every exception on the host's side of the C boundary, except the
// ones a failure rule asks to throw.
template <class Body>
OfxStatus runSuite(SuiteControl* control, SuiteFunction fn, Body&& body)
{
    if (control) {
        if (auto injected = control->enter(fn)) {
            // The only exceptions that leave a suite function: on request.
            if (injected->raise == FailThrow::BadAlloc) throw std::bad_alloc();
            if (injected->raise == FailThrow::RuntimeError) throw std::runtime_error("injected host failure");
            return injected->status;
        }
    }
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatFailed;
    }
}

}  // namespace ofxhost

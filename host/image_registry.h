// The image property sets clipGetImage has handed out and not yet had back,
// across all hosts of the process, so clipReleaseImage can tell a live
// handle from a released or made-up one without touching freed memory.
#pragma once

#include "host/property_set.h"
#include "openfx/ofx_api.h"

#include <cstddef>
#include <memory>

namespace ofxhost::image_registry {

// Takes ownership of a fresh image property set; its control is the owner.
OfxPropertySetHandle add(std::unique_ptr<PropertySet> image);
// The owner's control of a live image; null when the handle is not live.
SuiteControl* owner(OfxPropertySetHandle image) noexcept;
// Frees a live image and counts the release; false when it is not live.
bool release(OfxPropertySetHandle image);
std::size_t liveCount(const SuiteControl* owner);
// Frees every image of one owner (a host going away) without counting.
void dropAll(const SuiteControl* owner);

}  // namespace ofxhost::image_registry

// The before/after split: left of the split the frame with every effect
// off, right of it the rendered frame, a thin line between and a label on
// each side.
#pragma once

#include "host/image.h"
#include "tools/halvorn_render/geometry.h"
#include "tools/halvorn_render/labels.h"

namespace halvorn_render {

// In place on `after` over `region` (OpenFX coordinates; both images hold
// it). split is the fraction of the region's width left of the line.
void composeSplit(ofxhost::Image& after, const ofxhost::Image& before, const PixelRect& display, const OfxRectI& region,
                  double split, const LabelFont& font);

}  // namespace halvorn_render

#pragma once

#include <vector>

#include "effects/detail_sample.h"
#include "effects/stock_profiles.h"

// Film detail: a slight softening blur on scene-linear values (light scattered
// inside the emulsion), then adjacency sharpening on LogC4 codes, so edge
// contrast follows exposure ratios, with the high-pass limited per pixel.
// Per channel, with the stock's DetailProfile.

namespace sorvel {

// In place on three W x H scene-linear planes, each channel (R, G, B) on its
// own. amount is the user's detail value; values above 1 act as 1, values <= 0
// (or an empty plane) change and allocate nothing. scaleX = render scale X /
// pixel aspect ratio and scaleY = render scale Y turn the profile's sigma
// factors into pixels. Throws std::length_error "Gaussian radius out of range"
// from the blur before any plane changes.
void applyDetail(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                 NegativeStock stock, double scaleX, double scaleY);

// One channel: softening with sigma blurSigma * scale mixed in by
// min(amount, 1) * blurMix, then sharpening against the blur of the codes with
// sigma broadSigma * scale and strength min(amount, 1) * adjacency. A code
// value never ends above max(its own value, 1).
void detailChannel(std::vector<float>& C, int W, int H, double blurSigma, double broadSigma, double adjacency,
                   double blurMix, double amount, double scaleX, double scaleY);

}  // namespace sorvel

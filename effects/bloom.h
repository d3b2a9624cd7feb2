#pragma once

#include <vector>

#include "effects/bloom_sample.h"

// Bloom: a neutral glow spilled from values above a knee, plus a gentle pull
// of every pixel towards its wide neighbourhood, the look of a mist filter in
// front of the lens. Works on scene-linear channel planes, before halation.
// The constants below are shared by every road that renders bloom.

namespace sorvel {

// 0.18 * 2^1.5: one and a half stops above 18 % grey.
inline constexpr double kBloomKnee = 0.5091168824543142;
// Narrow blur sigma as a share of the wide sigma.
inline constexpr double kBloomNarrowSigmaFactor = 0.25;
// Both multiplied by the bloom amount: the pull towards the wide blur of the
// channel (10 % at full bloom) and the gain of the spill.
inline constexpr double kBloomDiffusion = 0.1;
inline constexpr double kBloomSpillGain = 0.22;

// Wide sigma in y: kBloomSigmaPerHeight of the plane height, but at least
// kBloomMinSigma full-resolution pixels; x follows the render scale ratio.
inline constexpr double kBloomMinSigma = 6.0;
inline constexpr double kBloomSigmaPerHeight = 0.024;

struct BloomSigmas {
    double x;
    double y;
};

// scaleX = render scale X / pixel aspect ratio, scaleY = render scale Y.
BloomSigmas bloomSigmas(int H, double scaleX, double scaleY);

// In place on three W x H planes, each channel (R, G, B) on its own. bloom <= 0
// (or an empty plane) changes and allocates nothing; sigmaX and sigmaY are the
// wide blur sigmas in pixels. Throws std::length_error "Gaussian radius out of
// range" from the blur before any plane changes.
void applyBloom(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double bloom,
                double sigmaX, double sigmaY);

}  // namespace sorvel

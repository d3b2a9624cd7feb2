#pragma once

#include <vector>

#include "effects/halation_sample.h"
#include "effects/stock_profiles.h"

// Halation: the reddish fringe that light scattered back from the film base
// leaves around bright areas. Each channel spreads its own light above the
// stock's knee with a narrow and a wide Gaussian and gains only where the
// spread exceeds its own (knee-clipped) value, so flat areas stay untouched.
// Works on scene-linear channel planes, after bloom.

namespace sorvel {

// excessOverKnee over n samples.
void excessOverKneeRow(const float* c, float* out, int n, double knee);

// Base sigma in y: kHalationSigmaPerHeight of the plane height, but at least
// kHalationMinSigma full-resolution pixels; x follows the render scale ratio.
// The profile's narrowSigma and wideSigma scale it.
inline constexpr double kHalationMinSigma = 4.0;
inline constexpr double kHalationSigmaPerHeight = 0.004;

struct HalationSigmas {
    double x;
    double y;
};

// scaleX = render scale X / pixel aspect ratio, scaleY = render scale Y.
HalationSigmas halationSigmas(int H, double scaleX, double scaleY);

// What one call derives from the profile and the gain: the weights of the
// narrow and wide spreads and, per channel (R, G, B), strength * amount * tint.
struct HalationWeights {
    double narrow;
    double wide;
    double gain[3];
};

HalationWeights halationWeights(const HalationProfile& profile, double amount);

// In place on three W x H planes, each channel (R, G, B) on its own. amount
// is the halation gain (the render pipeline passes the user's intensity
// squared); amount <= 0 (or an empty plane) changes and allocates nothing.
// sigmaX and sigmaY are the base sigmas in pixels. Throws std::length_error
// "Gaussian radius out of range" from the blur before any plane changes.
void applyHalation(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                   double amount, double sigmaX, double sigmaY, NegativeStock stock);
void applyHalation(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                   double amount, double sigmaX, double sigmaY, const HalationProfile& profile);

}  // namespace sorvel

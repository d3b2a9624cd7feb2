#include "effects/halation.h"

#include <algorithm>
#include <cstddef>

#include "colour/target_clones.h"
#include "effects/blur_passes.h"

namespace sorvel {
namespace {

// One output row: the channel plus the gain times the spread's excess over
// the channel's own clipped light. c and out may be the same row; every
// sample is read before it is written.
HALVORN_TARGET_CLONES void halationRow(const float* c, const float* __restrict narrow, const float* __restrict wide,
                                       float* out, int n, double knee, double w1, double w2, double gain) {
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) out[i] = halation_add(c[i], excessOverKnee(c[i], knee), narrow[i], wide[i], w1, w2, gain);
}

}  // namespace

HALVORN_TARGET_CLONES void excessOverKneeRow(const float* __restrict c, float* __restrict out, int n, double knee) {
    for (int i = 0; i < n; ++i) out[i] = excessOverKnee(c[i], knee);
}

HalationSigmas halationSigmas(int H, double scaleX, double scaleY) {
    const double y = std::max(kHalationMinSigma * scaleY, kHalationSigmaPerHeight * H);
    return {scaleX * y / scaleY, y};
}

HalationWeights halationWeights(const HalationProfile& profile, double amount) {
    const double gain = profile.strength * amount;
    return {profile.narrowWeight, 1.0 - profile.narrowWeight,
            {gain * profile.tintR, gain * profile.tintG, gain * profile.tintB}};
}

void applyHalation(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                   double amount, double sigmaX, double sigmaY, NegativeStock stock) {
    applyHalation(R, G, B, W, H, amount, sigmaX, sigmaY, halationProfile(stock));
}

void applyHalation(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                   double amount, double sigmaX, double sigmaY, const HalationProfile& profile) {
    if (amount <= 0.0 || W < 1 || H < 1) return;
    const HalationWeights hw = halationWeights(profile, amount);
    const double knee = profile.knee;
    // One pass for the three channels: each channel's clipped light is made
    // row by row as the blurs reach it, blurred narrow and wide, and combined
    // into the channel; no plane holds the light or its blurs.
    float* planes[3] = {R.data(), G.data(), B.data()};
    BlurJob jobs[3];
    for (int ch = 0; ch < 3; ++ch) {
        float* C = planes[ch];
        BlurJob& j = jobs[ch];
        j.W = W;
        j.H = H;
        j.makeSource = [C, W, knee](int y, float* row) {
            excessOverKneeRow(C + static_cast<std::size_t>(y) * W, row, W, knee);
        };
        j.blurs[0] = {profile.narrowSigma * sigmaX, profile.narrowSigma * sigmaY};
        j.blurs[1] = {profile.wideSigma * sigmaX, profile.wideSigma * sigmaY};
        j.blurCount = 2;
        j.dest = C;
        j.sourceReadsDest = true;
        j.combine = [C, W, knee, w1 = hw.narrow, w2 = hw.wide, gain = hw.gain[ch]](int y, const float* const* b,
                                                                                   float* out) {
            halationRow(C + static_cast<std::size_t>(y) * W, b[0], b[1], out, W, knee, w1, w2, gain);
        };
    }
    BlurPasses passes;
    passes.addBlurs(jobs);
    passes.run();
}

}  // namespace sorvel

#include "effects/halation.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "effects/blur.h"
#include "parallel/parallel_pool.h"

namespace sorvel {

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
    const std::size_t n = static_cast<std::size_t>(W) * H;
    // Two working planes for all three channels, first written by the
    // parallel pass below. The source plane is not kept: the channel is
    // unchanged until the combine, which clips it again.
    const std::unique_ptr<float[]> narrow = std::make_unique_for_overwrite<float[]>(n);
    const std::unique_ptr<float[]> wide = std::make_unique_for_overwrite<float[]>(n);
    std::vector<float>* planes[3] = {&R, &G, &B};
    for (int ch = 0; ch < 3; ++ch) {
        float* C = planes[ch]->data();
        parallelFor(0, H, [&](int y0, int y1) {
            const std::size_t b = static_cast<std::size_t>(y0) * W, e = static_cast<std::size_t>(y1) * W;
            const float* __restrict c = C;
            float* __restrict nb = narrow.get();
            float* __restrict wb = wide.get();
            for (std::size_t i = b; i < e; ++i) {
                const float s = excessOverKnee(c[i], knee);
                nb[i] = s;
                wb[i] = s;
            }
        });
        blurSeparable(narrow.get(), W, H, profile.narrowSigma * sigmaX, profile.narrowSigma * sigmaY);
        blurSeparable(wide.get(), W, H, profile.wideSigma * sigmaX, profile.wideSigma * sigmaY);
        const double gain = hw.gain[ch];
        const double w1 = hw.narrow, w2 = hw.wide;
        parallelFor(0, H, [&](int y0, int y1) {
            const std::size_t b = static_cast<std::size_t>(y0) * W, e = static_cast<std::size_t>(y1) * W;
            float* __restrict c = C;
            const float* __restrict nb = narrow.get();
            const float* __restrict wb = wide.get();
            for (std::size_t i = b; i < e; ++i) {
                const double d = w1 * nb[i] + w2 * wb[i] - static_cast<double>(excessOverKnee(c[i], knee));
                // NaN counts as no spill.
                const double spill = d > 0.0 ? d : 0.0;
                c[i] = c[i] + static_cast<float>(gain * spill);
            }
        });
    }
}

}  // namespace sorvel

#include "effects/bloom.h"

#include <algorithm>
#include <cstddef>

#include "effects/blur.h"
#include "effects/halation.h"
#include "parallel/parallel_pool.h"

namespace sorvel {

BloomSigmas bloomSigmas(int H, double scaleX, double scaleY) {
    const double y = std::max(kBloomMinSigma * scaleY, kBloomSigmaPerHeight * H);
    return {scaleX * y / scaleY, y};
}

void applyBloom(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double bloom,
                double sigmaX, double sigmaY) {
    if (bloom <= 0.0 || W < 1 || H < 1) return;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    const double diffusion = kBloomDiffusion * bloom;
    const double spillGain = kBloomSpillGain * bloom;
    // One set of working planes for all three channels. The excess goes
    // straight into both spill planes, so it needs no plane of its own.
    std::vector<float> narrow(n), wide(n), soft(n);
    for (std::vector<float>* plane : {&R, &G, &B}) {
        float* C = plane->data();
        parallelFor(0, H, [&](int y0, int y1) {
            const std::size_t b = static_cast<std::size_t>(y0) * W, e = static_cast<std::size_t>(y1) * W;
            const float* __restrict c = C;
            float* __restrict nb = narrow.data();
            float* __restrict wb = wide.data();
            float* __restrict sb = soft.data();
            for (std::size_t i = b; i < e; ++i) {
                const float excess = excessOverKnee(c[i], kBloomKnee);
                nb[i] = excess;
                wb[i] = excess;
                sb[i] = c[i];
            }
        });
        blurPyramid(narrow, W, H, kBloomNarrowSigmaFactor * sigmaX, kBloomNarrowSigmaFactor * sigmaY);
        blurPyramid(wide, W, H, sigmaX, sigmaY);
        blurPyramid(soft, W, H, sigmaX, sigmaY);
        parallelFor(0, H, [&](int y0, int y1) {
            const std::size_t b = static_cast<std::size_t>(y0) * W, e = static_cast<std::size_t>(y1) * W;
            float* __restrict c = C;
            const float* __restrict nb = narrow.data();
            const float* __restrict wb = wide.data();
            const float* __restrict sb = soft.data();
            for (std::size_t i = b; i < e; ++i) {
                const double spill = kBloomNarrowWeight * nb[i] + kBloomWideWeight * wb[i];
                const double v = c[i] + (static_cast<double>(sb[i]) - c[i]) * diffusion;
                c[i] = static_cast<float>(v + spill * spillGain);
            }
        });
    }
}

}  // namespace sorvel

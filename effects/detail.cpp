#include "effects/detail.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "colour/colorspace.h"
#include "effects/blur.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

// logc4::encode and the LogC4 decode evaluated in place, with the two statics
// read once per pass: the out-of-line encode costs three times as much per
// sample. Same operations in the same order, so the same results.
struct LogC4Curve {
    double s = logc4::s();
    double t = logc4::t();

    double encode(double x) const {
        return x >= t ? ((std::log2(logc4::a * x + 64.0) - 6.0) / 14.0) * logc4::b + logc4::c : (x - t) / s;
    }
    // NaN takes the linear branch.
    double decode(double y) const {
        return y >= 0.0 ? (std::exp2((y - logc4::c) * 14.0 / logc4::b + 6.0) - 64.0) / logc4::a : y * s + t;
    }
};

// detailChannel on caller-owned working planes of W x H floats, so the three
// channels of applyDetail share one pair. Every plane is written before it is
// read.
void detailChannelWith(float* C, int W, int H, double blurSigma, double broadSigma, double adjacency,
                       double blurMix, double amount, double scaleX, double scaleY, float* soft, float* broad) {
    const double a = std::min(amount, 1.0);
    const double mix = a * blurMix;
    const double strength = a * adjacency;
    const LogC4Curve curve;

    parallelFor(0, H, [&](int y0, int y1) {
        const std::size_t b = static_cast<std::size_t>(y0) * W, e = static_cast<std::size_t>(y1) * W;
        std::copy(C + b, C + e, soft + b);
    });
    blurSeparable(soft, W, H, blurSigma * scaleX, blurSigma * scaleY);

    // Softening blend, then the blended channel as LogC4 codes L into both
    // working planes: soft keeps L, broad is blurred next.
    parallelFor(0, H, [&](int y0, int y1) {
        const std::size_t b = static_cast<std::size_t>(y0) * W, e = static_cast<std::size_t>(y1) * W;
        float* __restrict c = C;
        float* __restrict sb = soft;
        float* __restrict bb = broad;
        for (std::size_t i = b; i < e; ++i) c[i] = static_cast<float>(c[i] + (static_cast<double>(sb[i]) - c[i]) * mix);
        for (std::size_t i = b; i < e; ++i) {
            const float L = static_cast<float>(curve.encode(c[i]));
            sb[i] = L;
            bb[i] = L;
        }
    });
    blurSeparable(broad, W, H, broadSigma * scaleX, broadSigma * scaleY);

    // Adjacency sharpening on the codes and the LogC4 decode back to linear.
    parallelFor(0, H, [&](int y0, int y1) {
        const std::size_t b = static_cast<std::size_t>(y0) * W, e = static_cast<std::size_t>(y1) * W;
        float* __restrict c = C;
        const float* __restrict sb = soft;
        const float* __restrict bb = broad;
        for (std::size_t i = b; i < e; ++i) {
            const float L = sb[i];
            const double l = L;
            const double limit = kDetailLimitBase + kDetailLimitSlope * std::abs(l);
            const double hp = std::clamp(l - static_cast<double>(bb[i]), -limit, limit);
            double y = l + hp * strength;
            // The cap is a float: max(L, 1) is exact there, and y compares
            // against its widened value.
            const float cap = std::max(L, 1.0f);
            if (y > cap) y = cap;
            c[i] = static_cast<float>(curve.decode(y));
        }
    });
}

}  // namespace

void applyDetail(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                 NegativeStock stock, double scaleX, double scaleY) {
    if (amount <= 0.0 || W < 1 || H < 1) return;
    const DetailProfile p = detailProfile(stock);
    const std::size_t n = static_cast<std::size_t>(W) * H;
    const std::unique_ptr<float[]> soft = std::make_unique_for_overwrite<float[]>(n);
    const std::unique_ptr<float[]> broad = std::make_unique_for_overwrite<float[]>(n);
    const ChannelDetail* channels[3] = {&p.r, &p.g, &p.b};
    std::vector<float>* planes[3] = {&R, &G, &B};
    for (int ch = 0; ch < 3; ++ch) {
        const ChannelDetail& d = *channels[ch];
        detailChannelWith(planes[ch]->data(), W, H, d.blurSigma, d.broadSigma, d.adjacency, p.blurMix, amount,
                          scaleX, scaleY, soft.get(), broad.get());
    }
}

void detailChannel(std::vector<float>& C, int W, int H, double blurSigma, double broadSigma, double adjacency,
                   double blurMix, double amount, double scaleX, double scaleY) {
    if (amount <= 0.0 || W < 1 || H < 1) return;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    const std::unique_ptr<float[]> soft = std::make_unique_for_overwrite<float[]>(n);
    const std::unique_ptr<float[]> broad = std::make_unique_for_overwrite<float[]>(n);
    detailChannelWith(C.data(), W, H, blurSigma, broadSigma, adjacency, blurMix, amount, scaleX, scaleY, soft.get(),
                      broad.get());
}

}  // namespace sorvel

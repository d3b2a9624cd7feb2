#include "effects/detail.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "colour/target_clones.h"
#include "effects/blur_passes.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

struct DetailPlane {
    float* C;
    double blurSigma, broadSigma, adjacency;
};

// The rows go through the curve in blocks of doubles: a loop that sees only
// doubles keeps its selects at their own width, where one that mixes in the
// floats narrows and widens every mask.
constexpr int kCurveBlock = 256;

// Softening blend of channel row c with its blur, as LogC4 codes.
HALVORN_TARGET_CLONES void softenedCodes(const float* __restrict c, const float* __restrict soft, double mix, int n,
                                         float* __restrict codes) {
    alignas(64) double x[kCurveBlock];
    for (int i0 = 0; i0 < n; i0 += kCurveBlock) {
        const int m = std::min(kCurveBlock, n - i0);
        for (int i = 0; i < m; ++i) x[i] = lerp_sample(c[i0 + i], soft[i0 + i], mix);
        for (int i = 0; i < m; ++i) x[i] = logc4_encode(x[i]);
        for (int i = 0; i < m; ++i) codes[i0 + i] = static_cast<float>(x[i]);
    }
}

// Adjacency sharpening of the codes against their broad blur, decoded back to
// linear into c: detail_sharpen per sample.
HALVORN_TARGET_CLONES void sharpenedRow(const float* __restrict codes, const float* __restrict broad,
                                        double strength, int n, float* __restrict c) {
    alignas(64) double l[kCurveBlock], b[kCurveBlock];
    for (int i0 = 0; i0 < n; i0 += kCurveBlock) {
        const int m = std::min(kCurveBlock, n - i0);
        for (int i = 0; i < m; ++i) {
            l[i] = codes[i0 + i];
            b[i] = broad[i0 + i];
        }
        for (int i = 0; i < m; ++i) l[i] = logc4_decode(detail_sharpened_code(l[i], b[i], strength));
        for (int i = 0; i < m; ++i) c[i0 + i] = static_cast<float>(l[i]);
    }
}

// Two passes for all planes: softening blur, blend and encode into a plane of
// codes; broad blur of the codes, sharpening and decode back into the
// channel. The channel is only read in the first pass and only written in
// the second, so neither needs a copy of it.
void detailPlanes(std::span<const DetailPlane> planes, int W, int H, double blurMix, double amount, double scaleX,
                  double scaleY) {
    const double a = std::min(amount, 1.0);
    const double mix = a * blurMix;
    const std::size_t n = static_cast<std::size_t>(W) * H;
    BorrowedPlanes borrowed;
    std::vector<float*> codes;
    for (std::size_t i = 0; i < planes.size(); ++i) codes.push_back(borrowed.borrow(n).data());

    std::vector<BlurJob> jobs(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const DetailPlane& d = planes[i];
        BlurJob& j = jobs[i];
        j.W = W;
        j.H = H;
        j.source = d.C;
        j.blurs[0] = {d.blurSigma * scaleX, d.blurSigma * scaleY};
        j.dest = codes[i];
        j.combine = [C = d.C, W, mix](int y, const float* const* soft, float* out) {
            softenedCodes(C + static_cast<std::size_t>(y) * W, soft[0], mix, W, out);
        };
    }
    BlurPasses passes;
    passes.addBlurs(jobs);

    for (std::size_t i = 0; i < planes.size(); ++i) {
        const DetailPlane& d = planes[i];
        BlurJob& j = jobs[i];
        j.source = codes[i];
        j.blurs[0] = {d.broadSigma * scaleX, d.broadSigma * scaleY};
        j.dest = d.C;
        j.combine = [L = codes[i], W, strength = a * d.adjacency](int y, const float* const* broad, float* out) {
            sharpenedRow(L + static_cast<std::size_t>(y) * W, broad[0], strength, W, out);
        };
    }
    passes.addBlurs(jobs);
    passes.run();
}

}  // namespace

void applyDetail(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                 NegativeStock stock, double scaleX, double scaleY) {
    if (amount <= 0.0 || W < 1 || H < 1) return;
    const DetailProfile p = detailProfile(stock);
    const DetailPlane planes[3] = {{R.data(), p.r.blurSigma, p.r.broadSigma, p.r.adjacency},
                                   {G.data(), p.g.blurSigma, p.g.broadSigma, p.g.adjacency},
                                   {B.data(), p.b.blurSigma, p.b.broadSigma, p.b.adjacency}};
    detailPlanes(planes, W, H, p.blurMix, amount, scaleX, scaleY);
}

void detailChannel(std::vector<float>& C, int W, int H, double blurSigma, double broadSigma, double adjacency,
                   double blurMix, double amount, double scaleX, double scaleY) {
    if (amount <= 0.0 || W < 1 || H < 1) return;
    const DetailPlane plane{C.data(), blurSigma, broadSigma, adjacency};
    detailPlanes(std::span<const DetailPlane>(&plane, 1), W, H, blurMix, amount, scaleX, scaleY);
}

}  // namespace sorvel

#include "effects/detail.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "colour/colorspace.h"
#include "colour/target_clones.h"
#include "effects/blur.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

// logc4::encode and the LogC4 decode over rows, with the two statics read
// once per pass and the library calls in loops of their own, so everything
// around them vectorises. Same operations in the same order as the colour
// module's functions, so the same results.
struct LogC4Curve {
    double s = logc4::s();
    double t = logc4::t();
};

struct DetailPlane {
    float* C;
    double blurSigma, broadSigma, adjacency;
};

// Per-thread rows of doubles for the split loops.
thread_local std::vector<double> tRows;

double* scratchRows(int n) {
    const std::size_t need = 3 * static_cast<std::size_t>(n);
    if (tRows.size() < need) tRows.resize(need);
    return tRows.data();
}

HALVORN_TARGET_CLONES void blendAndLogArgument(const float* __restrict c, const float* __restrict soft, double mix,
                                               int n, double* __restrict x, double* __restrict arg) {
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<float>(c[i] + (static_cast<double>(soft[i]) - c[i]) * mix);
        arg[i] = logc4::a * x[i] + 64.0;
    }
}

HALVORN_TARGET_CLONES void encodeFromLog(const LogC4Curve& curve, const double* __restrict x,
                                         const double* __restrict lg, int n, float* __restrict codes) {
    const double s = curve.s, t = curve.t;
    for (int i = 0; i < n; ++i)
        codes[i] = static_cast<float>(x[i] >= t ? ((lg[i] - 6.0) / 14.0) * logc4::b + logc4::c : (x[i] - t) / s);
}

// Softening blend of channel row c with its blur, as LogC4 codes.
void softenedCodes(const LogC4Curve& curve, const float* c, const float* soft, double mix, int n, float* codes) {
    double* x = scratchRows(n);
    double* arg = x + n;
    double* lg = arg + n;
    blendAndLogArgument(c, soft, mix, n, x, arg);
    for (int i = 0; i < n; ++i) lg[i] = x[i] >= curve.t ? std::log2(arg[i]) : 0.0;
    encodeFromLog(curve, x, lg, n, codes);
}

// Adjacency sharpening of the codes L against their broad blur; y is the
// sharpened code, e the exponent of its decode.
HALVORN_TARGET_CLONES void sharpenCodes(const float* __restrict codes, const float* __restrict broad,
                                        double strength, int n, double* __restrict y, double* __restrict e) {
    for (int i = 0; i < n; ++i) {
        const float L = codes[i];
        const double l = L;
        const double limit = kDetailLimitBase + kDetailLimitSlope * std::abs(l);
        const double hp = std::clamp(l - static_cast<double>(broad[i]), -limit, limit);
        double v = l + hp * strength;
        // The cap is a float: max(L, 1) is exact there, and v compares
        // against its widened value.
        const float cap = std::max(L, 1.0f);
        if (v > cap) v = cap;
        y[i] = v;
        e[i] = (v - logc4::c) * 14.0 / logc4::b + 6.0;
    }
}

// NaN takes the linear branch.
HALVORN_TARGET_CLONES void decodeFromExp(const LogC4Curve& curve, const double* __restrict y,
                                         const double* __restrict ex, int n, float* __restrict c) {
    const double s = curve.s, t = curve.t;
    for (int i = 0; i < n; ++i) c[i] = static_cast<float>(y[i] >= 0.0 ? (ex[i] - 64.0) / logc4::a : y[i] * s + t);
}

// The sharpened codes decoded back to linear into c.
void sharpenedRow(const LogC4Curve& curve, const float* codes, const float* broad, double strength, int n,
                  float* c) {
    double* y = scratchRows(n);
    double* e = y + n;
    double* ex = e + n;
    sharpenCodes(codes, broad, strength, n, y, e);
    for (int i = 0; i < n; ++i) ex[i] = y[i] >= 0.0 ? std::exp2(e[i]) : 0.0;
    decodeFromExp(curve, y, ex, n, c);
}

// Two passes for all planes: softening blur, blend and encode into a plane of
// codes; broad blur of the codes, sharpening and decode back into the
// channel. The channel is only read in the first pass and only written in
// the second, so neither needs a copy of it.
void detailPlanes(std::span<const DetailPlane> planes, int W, int H, double blurMix, double amount, double scaleX,
                  double scaleY) {
    const double a = std::min(amount, 1.0);
    const double mix = a * blurMix;
    const LogC4Curve curve;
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
        j.combine = [&curve, C = d.C, W, mix](int y, const float* const* soft, float* out) {
            softenedCodes(curve, C + static_cast<std::size_t>(y) * W, soft[0], mix, W, out);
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
        j.combine = [&curve, L = codes[i], W, strength = a * d.adjacency](int y, const float* const* broad,
                                                                         float* out) {
            sharpenedRow(curve, L + static_cast<std::size_t>(y) * W, broad[0], strength, W, out);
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

/*
 * Builds Gaussian kernels and blurs, halves and enlarges float planes, mostly by describing the
 * work as jobs and handing them to BlurPasses. Blurs are first added as passes and do nothing to
 * the samples until run(), so a kernel that cannot be built throws while the planes are still
 * untouched. A large sigma takes the pyramid route: halve level by level, blur the smallest level,
 * then interpolate back to full size. Direct blurs and pyramids both write their result over the
 * input plane.
 */
#include "effects/blur.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "colour/portable_maths.h"
#include "effects/blur_passes.h"
#include "effects/blur_rows.h"
#include "effects/pyramid_plan.h"
#include "effects/pyramid_upsample.h"
#include "parallel/parallel_pool.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

// parallelFor over [0, rows), or fn(0, rows) here for a pass that touches
// fewer than kParallelMinSamples samples.
void parallelRows(int rows, std::size_t samples, const std::function<void(int, int)>& fn) {
    if (rows < 1) return;
    if (samples < kParallelMinSamples)
        fn(0, rows);
    else
        parallelFor(0, rows, fn);
}

// Treats a single resize as a two-level pyramid: level 0 is the W x H result and level 1 the w x h
// source, so the pyramid's own row maker does the interpolation. Every size must be at least 1.
void upsampleRows(const float* src, int w, int h, float* dst, int W, int H) {
    PyramidPlan plan;
    plan.direct = false;
    plan.levels = {{W, H}, {w, h}};
    const PyramidUpsample up(plan, src);
    parallelRows(H, planeSize(W, H), [&](int y0, int y1) {
        PyramidUpsample::Rows rows(up);
        for (int y = y0; y < y1; ++y) rows.row(y, dst + planeSize(W, y));
    });
}

}  // namespace

std::vector<float> gaussKernel(double sigma) {
    // Written as a negated comparison so that NaN, which fails every comparison, also gets the
    // identity kernel.
    if (!(sigma > 0.0) || !std::isfinite(sigma)) return {1.0f};
    const double c = std::ceil(kGaussTruncation * sigma);
    // Must come before the cast below, since converting a double outside the range of int is
    // undefined.
    if (!std::isfinite(c) || c > kGaussMaxRadius) throw std::length_error("Gaussian radius out of range");
    // A sigma of 2 gives radius 6 and 13 taps; 0.2 gives ceil(0.6) = 1 and 3 taps.
    const int r = std::max(static_cast<int>(c), 1);
    std::vector<float> k(2 * static_cast<std::size_t>(r) + 1);
    const double twoSigmaSq = 2.0 * sigma * sigma;
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        // The centre is exactly 1; computing it would give 0/0 once sigma^2 underflows.
        // Portable exp: the weights must not depend on the machine.
        const double g = i == 0 ? 1.0 : portable::exp(-(static_cast<double>(i) * i) / twoSigmaSq);
        k[i + r] = static_cast<float>(g);
        sum += g;
    }
    for (float& w : k) w = static_cast<float>(static_cast<double>(w) / sum);
    return k;
}

void blurSeparable(float* data, int W, int H, double sigmaX, double sigmaY) {
    const PlaneBlur plane{data, sigmaX, sigmaY};
    blurSeparable(std::span<const PlaneBlur>(&plane, 1), W, H);
}

void blurSeparable(std::span<const PlaneBlur> planes, int W, int H) {
    std::vector<BlurJob> jobs;
    jobs.reserve(planes.size());
    for (const PlaneBlur& p : planes) jobs.push_back(inPlaceBlur(p.data, W, H, p.sigmaX, p.sigmaY));
    BlurPasses passes;
    // Kernels are made here, so a radius out of range throws before run() writes anything.
    passes.addBlurs(jobs);
    passes.run();
}

void blurPyramid(std::vector<float>& plane, int W, int H, double sigmaX, double sigmaY) {
    const PyramidPlan plan = pyramidPlan(W, H, sigmaX, sigmaY);
    if (plan.direct) {
        blurSeparable(plane.data(), W, H, sigmaX, sigmaY);
        return;
    }
    // Level i is blurred and halved straight into level i + 1; the blurred
    // level itself is never stored. The top goes into a plane of its own,
    // and the way up only makes rows.
    const int L = plan.topLevel();
    // The jobs keep raw pointers into these planes, so they must stay borrowed until run()
    // returns.
    BorrowedPlanes planes;
    std::vector<float*> level(L + 1);
    level[0] = plane.data();
    for (int i = 1; i <= L; ++i) level[i] = planes.borrow(planeSize(plan.levels[i].w, plan.levels[i].h)).data();
    float* top = planes.borrow(planeSize(plan.levels[L].w, plan.levels[L].h)).data();
    BlurPasses passes;
    // With L = 2 the passes make level 1 from the plane, level 2 from level 1, then top from level
    // 2.
    for (int i = 0; i <= L; ++i) {
        BlurJob job;
        job.W = plan.levels[i].w;
        job.H = plan.levels[i].h;
        job.source = level[i];
        if (i < L) {
            job.blurs[0] = {kPyramidPreBlurSigma, kPyramidPreBlurSigma};
            job.dest = level[i + 1];
            job.halve = true;
        } else {
            job.blurs[0] = plan.top;
            job.dest = top;
        }
        passes.addBlurs(std::span<const BlurJob>(&job, 1));
    }
    // top is still unfilled here; its rows may only be asked for in the pass added after the
    // blurs.
    const PyramidUpsample up(plan, top);
    // Overwriting the plane is possible because the first pass, its last reader, has finished by
    // then.
    passes.addRows(H, planeSize(W, H), [&](int y0, int y1) {
        PyramidUpsample::Rows rows(up);
        for (int y = y0; y < y1; ++y) rows.row(y, plane.data() + planeSize(W, y));
    });
    passes.run();
}

void downsample2x(const std::vector<float>& src, int W, int H, std::vector<float>& dst, int& w, int& h) {
    w = std::max((W + 1) / 2, 0);
    h = std::max((H + 1) / 2, 0);
    dst.assign(planeSize(w, h), 0.0f);
    if (w < 1 || h < 1) return;
    const int ow = w;
    float* d = dst.data();
    // For H = 5, output row 2 averages source row 4 with itself, as min(5, 4) = 4.
    parallelRows(h, planeSize(W, H), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            downsampleRow(src.data() + planeSize(W, 2 * y), src.data() + planeSize(W, std::min(2 * y + 1, H - 1)), W,
                          d + planeSize(ow, y), ow);
    });
}

void upsampleBilinear(const std::vector<float>& src, int w, int h, std::vector<float>& dst, int W, int H) {
    // Negative sizes are clamped before they become a huge unsigned count. src and dst must be
    // different vectors, as this wipes dst first.
    dst.assign(planeSize(std::max(W, 0), std::max(H, 0)), 0.0f);
    // With no source samples the result stays zero.
    if (W > 0 && H > 0 && w > 0 && h > 0) upsampleRows(src.data(), w, h, dst.data(), W, H);
}

}  // namespace sorvel

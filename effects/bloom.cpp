#include "effects/bloom.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "colour/target_clones.h"
#include "effects/blur_passes.h"
#include "effects/pyramid_plan.h"
#include "effects/pyramid_upsample.h"
#include "effects/halation.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

std::size_t planeSize(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }

HALVORN_TARGET_CLONES void bloomRow(float* c, const float* __restrict narrow, const float* __restrict wide,
                                    const float* __restrict soft, int n, double diffusion, double spillGain) {
    for (int i = 0; i < n; ++i) c[i] = bloom_combine(c[i], narrow[i], wide[i], soft[i], diffusion, spillGain);
}

// One blurred plane of a channel as the final pass reads it: a full-size
// plane (direct blur) or the rows of a pyramid's top level.
struct Blurred {
    const float* plane = nullptr;
    const PyramidUpsample* up = nullptr;
};

// The working planes of one channel: the levels of its excess and of the
// channel itself (index 0 unused: level 0 is never stored), the pyramid tops
// and the full-size results of direct blurs.
struct ChannelPlanes {
    std::vector<float*> excess, soft;
    float* narrowTop = nullptr;
    float* wideTop = nullptr;
    float* softTop = nullptr;
    float* narrowFull = nullptr;
    float* wideFull = nullptr;
    float* softFull = nullptr;
};

}  // namespace

BloomSigmas bloomSigmas(int H, double scaleX, double scaleY) {
    const double y = std::max(kBloomMinSigma * scaleY, kBloomSigmaPerHeight * H);
    return {scaleX * y / scaleY, y};
}

// The narrow and wide blurs of the excess and the wide blur of the channel,
// as three blurPyramid calls would give them. Both pyramids of the excess
// start from the same pre-blur and halving, so they share their levels
// (the narrow one stops lower); every level is built by blurring and halving
// the one below in one step, the tops are blurred into planes of their own,
// and the way back up only makes rows, consumed by the final combine. All
// three channels go through each pass together.
void applyBloom(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double bloom,
                double sigmaX, double sigmaY) {
    if (bloom <= 0.0 || W < 1 || H < 1) return;
    const double diffusion = kBloomDiffusion * bloom;
    const double spillGain = kBloomSpillGain * bloom;
    const BlurSigmas narrowSigma{kBloomNarrowSigmaFactor * sigmaX, kBloomNarrowSigmaFactor * sigmaY};
    const BlurSigmas wideSigma{sigmaX, sigmaY};
    const PyramidPlan narrow = pyramidPlan(W, H, narrowSigma.x, narrowSigma.y);
    const PyramidPlan wide = pyramidPlan(W, H, wideSigma.x, wideSigma.y);
    const int narrowTop = narrow.direct ? 0 : narrow.topLevel();
    const int wideTop = wide.direct ? 0 : wide.topLevel();
    const int excessLevels = std::max(narrowTop, wideTop);
    const int softLevels = wideTop;
    // Both plans halve the same plane: the longer one has every level size.
    const std::vector<PyramidLevel>& size = wideTop >= narrowTop ? wide.levels : narrow.levels;
    auto levelSize = [&](int i) { return planeSize(size[i].w, size[i].h); };

    float* channels[3] = {R.data(), G.data(), B.data()};
    BorrowedPlanes borrowed;
    ChannelPlanes cp[3];
    for (ChannelPlanes& p : cp) {
        p.excess.assign(excessLevels + 1, nullptr);
        p.soft.assign(softLevels + 1, nullptr);
        for (int i = 1; i <= excessLevels; ++i) p.excess[i] = borrowed.borrow(levelSize(i)).data();
        for (int i = 1; i <= softLevels; ++i) p.soft[i] = borrowed.borrow(levelSize(i)).data();
        if (narrow.direct)
            p.narrowFull = borrowed.borrow(planeSize(W, H)).data();
        else
            p.narrowTop = borrowed.borrow(levelSize(narrowTop)).data();
        if (wide.direct) {
            p.wideFull = borrowed.borrow(planeSize(W, H)).data();
            p.softFull = borrowed.borrow(planeSize(W, H)).data();
        } else {
            p.wideTop = borrowed.borrow(levelSize(wideTop)).data();
            p.softTop = borrowed.borrow(levelSize(wideTop)).data();
        }
    }

    // Pass k reads level k and makes level k + 1 and the tops at level k.
    // The channels are only read until the final pass.
    BlurPasses passes;
    std::vector<BlurJob> jobs;
    for (int k = 0; k <= std::max(excessLevels, softLevels); ++k) {
        jobs.clear();
        for (int c = 0; c < 3; ++c) {
            const ChannelPlanes& p = cp[c];
            const float* C = channels[c];
            BlurJob base;
            base.W = size.empty() ? W : size[k].w;
            base.H = size.empty() ? H : size[k].h;
            BlurJob excess = base, soft = base;
            if (k == 0) {
                excess.makeSource = [C, W](int y, float* row) {
                    excessOverKneeRow(C + planeSize(W, y), row, W, kBloomKnee);
                };
                soft.source = C;
            } else {
                excess.source = p.excess[k];
                soft.source = k <= softLevels ? p.soft[k] : nullptr;
            }
            auto add = [&](BlurJob job, BlurSigmas sigma, float* dest, bool halve) {
                job.blurs[0] = sigma;
                job.dest = dest;
                job.halve = halve;
                jobs.push_back(std::move(job));
            };
            const BlurSigmas pre{kPyramidPreBlurSigma, kPyramidPreBlurSigma};
            if (k < excessLevels) add(excess, pre, p.excess[k + 1], true);
            if (k < softLevels) add(soft, pre, p.soft[k + 1], true);
            if (k == 0 && narrow.direct) add(excess, narrowSigma, p.narrowFull, false);
            if (k == 0 && wide.direct) {
                add(excess, wideSigma, p.wideFull, false);
                add(soft, wideSigma, p.softFull, false);
            }
            if (k > 0 && k == narrowTop) add(excess, narrow.top, p.narrowTop, false);
            if (k > 0 && k == wideTop) {
                add(excess, wide.top, p.wideTop, false);
                add(soft, wide.top, p.softTop, false);
            }
        }
        passes.addBlurs(jobs);
    }

    std::vector<PyramidUpsample> ups;
    ups.reserve(9);
    Blurred blurred[3][3];  // channel; narrow, wide, soft
    for (int c = 0; c < 3; ++c) {
        const ChannelPlanes& p = cp[c];
        auto pick = [&](const PyramidPlan& plan, const float* full, const float* top) {
            if (plan.direct) return Blurred{full, nullptr};
            return Blurred{nullptr, &ups.emplace_back(plan, top)};
        };
        blurred[c][0] = pick(narrow, p.narrowFull, p.narrowTop);
        blurred[c][1] = pick(wide, p.wideFull, p.wideTop);
        blurred[c][2] = pick(wide, p.softFull, p.softTop);
    }
    passes.addRows(H, planeSize(W, H), [&](int y0, int y1) {
        const std::unique_ptr<float[]> buffers = std::make_unique_for_overwrite<float[]>(planeSize(W, 3));
        for (int c = 0; c < 3; ++c) {
            std::vector<PyramidUpsample::Rows> rows;
            rows.reserve(3);
            for (const Blurred& b : blurred[c])
                if (b.up != nullptr) rows.emplace_back(*b.up);
            for (int y = y0; y < y1; ++y) {
                const float* row[3];
                for (int m = 0, r = 0; m < 3; ++m) {
                    const Blurred& b = blurred[c][m];
                    if (b.plane != nullptr) {
                        row[m] = b.plane + planeSize(W, y);
                    } else {
                        float* buf = buffers.get() + planeSize(W, m);
                        rows[r++].row(y, buf);
                        row[m] = buf;
                    }
                }
                bloomRow(channels[c] + planeSize(W, y), row[0], row[1], row[2], W, diffusion, spillGain);
            }
        }
    });
    passes.run();
}

}  // namespace sorvel

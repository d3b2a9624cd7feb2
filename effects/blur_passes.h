// The blurs of the film stages as passes: a stage describes its blurs as
// jobs (where the source rows come from, one or two blurs of them, what
// becomes of the blurred rows); a pass runs jobs side by side (three channels
// at once), and a stage's passes run in one trip to the pool. The work is
// split over bands of rows; each band keeps the horizontal blurs of the rows
// its vertical taps reach in a ring, so a blur reads and writes its planes
// once, and no stage needs a plane for a source or a blurred copy it only
// reads once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "effects/blur_sigmas.h"

namespace sorvel {

// A band's rings of horizontally blurred rows may take this many bytes; a
// blur needing more (very large vertical radius times width) first blurs
// every row horizontally into a plane of its own, then vertically from it.
inline constexpr std::size_t kBlurRingMaxBytes = std::size_t(4) << 20;

// A plan of passes touching fewer samples than this runs on the calling
// thread: waking the pool would cost more than the work.
inline constexpr std::size_t kParallelMinSamples = std::size_t(1) << 15;

// Writes the W samples of source row y; called for any row, in any order,
// possibly more than once: it must depend on y alone.
using RowSource = std::function<void(int y, float* row)>;
// Writes the W samples of output row y into out from the blurred rows (one
// per blur of the job). out may be the destination row itself, so read each
// sample of it before writing it.
using RowCombine = std::function<void(int y, const float* const* blurred, float* out)>;

struct BlurJob {
    int W = 0, H = 0;
    const float* source = nullptr;  // the source plane, or null to use makeSource
    RowSource makeSource;
    BlurSigmas blurs[2] = {};       // as blurSeparable's sigmas, each with its no-op cases
    int blurCount = 1;
    float* dest = nullptr;
    RowCombine combine;             // empty: dest takes the (single) blurred plane
    // The source reads dest: rows that other bands read are written after the
    // pass instead of in it.
    bool sourceReadsDest = false;
    // dest ((W + 1) / 2 x (H + 1) / 2) takes the 2 x 2 box average of the
    // blurred plane (single blur, no combine).
    bool halve = false;
};

// The job of blurSeparable(data, W, H, sigmaX, sigmaY): data blurred in place.
BlurJob inPlaceBlur(float* data, int W, int H, double sigmaX, double sigmaY);

// Passes run in order in one trip to the pool: a worker goes on to the next
// pass once all of the one before has run (taking over what nobody has
// started of it first), instead of sleeping and being woken again. Jobs of
// one pass must not read what another job of it writes; a pass may read what
// the passes before it wrote.
class BlurPasses {
public:
    BlurPasses();
    ~BlurPasses();
    BlurPasses(const BlurPasses&) = delete;
    BlurPasses& operator=(const BlurPasses&) = delete;

    // A pass of blur jobs, each giving what the straightforward order would:
    // the whole blurred plane, then the combine or halving row by row. The
    // kernels are built here, so a radius out of range throws before any
    // pass runs.
    void addBlurs(std::span<const BlurJob> jobs);
    // A pass calling fn(y0, y1) on consecutive ranges that partition
    // [0, rows); samples: how many it touches.
    void addRows(int rows, std::size_t samples, std::function<void(int, int)> fn);
    // Runs the passes added so far and forgets them.
    void run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvel

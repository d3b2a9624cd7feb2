#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// Gaussian blurs of single float planes: W x H samples, row-major, rows packed
// (row y starts at y * W). The work is split over bands of rows on the worker
// pool; each band keeps the horizontal blurs of the rows its vertical taps
// reach in a ring, so a blur reads and writes its planes once.

namespace sorvel {

// Kernel radius is ceil(kGaussTruncation * sigma), at least 1, at most
// kGaussMaxRadius (2^30 - 1, so 2r + 1 taps still fit an int).
inline constexpr double kGaussTruncation = 3.0;
inline constexpr double kGaussMaxRadius = 1073741823.0;

// Pyramid rule: sigmas above kPyramidMaxLevelSigma on planes whose sides are
// at least kPyramidMinSide are blurred on halved levels; each halving is
// preceded by a blur of kPyramidPreBlurSigma at that level.
inline constexpr int kPyramidMinSide = 32;
inline constexpr double kPyramidMaxLevelSigma = 8.0;
inline constexpr double kPyramidPreBlurSigma = 1.0;

// A band's rings of horizontally blurred rows may take this many bytes; a
// blur needing more (very large vertical radius times width) first blurs
// every row horizontally into a plane of its own, then vertically from it.
inline constexpr std::size_t kBlurRingMaxBytes = std::size_t(4) << 20;

// A plan of passes touching fewer samples than this runs on the calling
// thread: waking the pool would cost more than the work.
inline constexpr std::size_t kParallelMinSamples = std::size_t(1) << 15;

// Odd-length symmetric kernel normalised to sum 1; the single weight 1.0 for a
// sigma that is not positive and finite. Throws std::length_error
// "Gaussian radius out of range" when the radius exceeds kGaussMaxRadius.
std::vector<float> gaussKernel(double sigma);

// In place, clamp to edge, double accumulation in ascending tap order, one
// float rounding per pass. Non-finite sigmas or an empty plane: no change;
// a sigma <= 0 leaves its axis unblurred.
void blurSeparable(float* data, int W, int H, double sigmaX, double sigmaY);

// blurSeparable on several W x H planes in one pass over the pool; each
// plane gets exactly what blurSeparable would give it. Throws before any
// plane changes.
struct PlaneBlur {
    float* data;
    double sigmaX, sigmaY;
};
void blurSeparable(std::span<const PlaneBlur> planes, int W, int H);

// Same contract as blurSeparable, at a cost roughly independent of sigma;
// equal to blurSeparable for sigmas <= kPyramidMaxLevelSigma or small planes.
void blurPyramid(std::vector<float>& plane, int W, int H, double sigmaX, double sigmaY);

// 2 x 2 box average into ((W + 1) / 2) x ((H + 1) / 2); an odd last column or
// row is averaged with itself.
void downsample2x(const std::vector<float>& src, int W, int H, std::vector<float>& dst, int& w, int& h);

// Pixel-centre aligned bilinear resize of w x h into W x H, edges clamped.
void upsampleBilinear(const std::vector<float>& src, int w, int h, std::vector<float>& dst, int W, int H);

// ---- Passes for the stages ----
// A stage describes its blurs as jobs: where the source rows come from, one
// or two blurs of them, and what becomes of the blurred rows; a pass runs
// jobs side by side (three channels at once), and a stage's passes run in one
// trip to the pool. No stage needs a plane for a source or a blurred copy it
// only reads once.

struct BlurSigmas {
    double x, y;
};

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

// blurPyramid's levels: level 0 is the plane, each next one halved; the top
// level gets the remaining blur. direct: blurPyramid is blurSeparable here.
struct PyramidLevel {
    int w, h;
};
struct PyramidPlan {
    bool direct = true;
    std::vector<PyramidLevel> levels;
    BlurSigmas top = {};
    int topLevel() const { return static_cast<int>(levels.size()) - 1; }
};
PyramidPlan pyramidPlan(int W, int H, double sigmaX, double sigmaY);

// Level 0 rows of a pyramid's result, each made on request by upsampling the
// blurred top level through the levels in between; nothing but rows is kept.
class PyramidUpsample {
public:
    // top: the blurred top level of plan (not direct), read until destroyed.
    PyramidUpsample(const PyramidPlan& plan, const float* top);

    // One band's walk over the rows, asked in ascending order so that
    // neighbouring rows share their source rows' blends.
    class Rows {
    public:
        explicit Rows(const PyramidUpsample& up);
        // Writes level 0 row y into out.
        void row(int y, float* out);

    private:
        struct Level {
            std::vector<double> blends;  // horizontal blends of two source rows
            int topHalf = 0;             // which half of blends holds topRow
            int topRow = -1, bottomRow = -1;
            std::vector<float> out;      // the last row made at this level
            int outRow = -1;
        };
        const float* levelRow(int level, int y);
        void makeRow(int level, int y, float* out);

        const PyramidUpsample& up_;
        std::vector<Level> levels_;
    };

private:
    struct Step {  // level i from level i + 1
        int w, h, srcW, srcH;
        std::vector<int> colA, colB;
        std::vector<double> colT;
        bool doubled;  // w = 2 srcW: columns x blend (x - 1) / 2 and (x + 1) / 2
    };
    std::vector<Step> steps_;
    const float* top_;
};

}  // namespace sorvel

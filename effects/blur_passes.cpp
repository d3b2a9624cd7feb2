#include "effects/blur_passes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "effects/blur.h"
#include "effects/blur_rows.h"
#include "parallel/parallel_pool.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

bool blurIsNoOp(int W, int H, double sigmaX, double sigmaY) {
    return !std::isfinite(sigmaX) || !std::isfinite(sigmaY) || W < 1 || H < 1 || (sigmaX <= 0.0 && sigmaY <= 0.0);
}

// One blur ready to run: the float weights widened once, or nothing for a no-op.
struct Kernels {
    bool noop = true;
    std::vector<double> x, y;
    std::vector<double> yLanes;  // y as the vertical pass takes it
    int rx = 0, ry = 0;
};

Kernels prepareKernels(BlurSigmas s, int W, int H) {
    Kernels k;
    if (blurIsNoOp(W, H, s.x, s.y)) return k;
    const std::vector<float> fx = gaussKernel(s.x);
    const std::vector<float> fy = s.y == s.x ? fx : gaussKernel(s.y);
    k.noop = false;
    k.x.assign(fx.begin(), fx.end());
    k.y.assign(fy.begin(), fy.end());
    k.yLanes = laneWeights(k.y);
    k.rx = static_cast<int>(k.x.size() / 2);
    k.ry = static_cast<int>(k.y.size() / 2);
    return k;
}

// Bands of rows: one per worker (at most one per row), the same split for
// every plane of a pass; one on this thread for a small pass.
int bandCount(int rows, std::size_t samples) {
    if (samples < kParallelMinSamples) return 1;
    return std::min(ParallelPool::instance().threadCount(), rows);
}

int bandBegin(int rows, int band, int bands) {
    return static_cast<int>(static_cast<std::int64_t>(rows) * band / bands);
}

// Rows of band [a, e) that other bands read through their vertical taps
// (radius r): the first r after a band start and the last r before a band
// end, the plane's own edges excluded.
struct SharedRows {
    int headEnd, tailBegin;
};

SharedRows sharedRows(int a, int e, int H, int r) {
    const int headEnd = a > 0 ? std::min(a + r, e) : a;
    const int tailBegin = e < H ? std::max(e - r, headEnd) : e;
    return {headEnd, tailBegin};
}

struct PreparedJob {
    const BlurJob* job = nullptr;
    int bands = 0;  // its rows' bands: the pass's, or fewer (see BlurPasses::run)
    Kernels k[2];
    int outRows = 0;
    int ringRows[2] = {0, 0};
    // Rows blurred horizontally into planes of their own before the pass,
    // when the rings would not fit.
    bool prefilled = false;
    float* hPlane[2] = {nullptr, nullptr};
    // Output rows other bands read, per band from sideStart[band], written
    // into side during the pass and into dest after it.
    std::vector<int> sideStart;
    float* side = nullptr;
    int sharedRadius = 0;
    // Horizontal rows made once around each band start B > 0 (hand-on
    // rows): the band starting at B makes rows [B - r, B + r) of blur k into
    // its slot of hand[k] and marks them ready; the band before takes them
    // there instead of making its last rows again. handBands is 0 where
    // bands are too short for it.
    int handBands = 0;
    float* hand[2] = {nullptr, nullptr};
    std::unique_ptr<std::atomic<bool>[]> handReady;  // per blur and band
};

// The input row band b of a job starts at.
int inputBegin(const PreparedJob& p, int band, int bands) {
    const int a = bandBegin(p.outRows, band, bands);
    return p.job->halve ? std::min(2 * a, p.job->H) : a;
}

// Whether every band of the job is at least twice the radius of each blur
// high, so that no band's hand-on rows at its start reach those at its end.
bool handOnFits(const PreparedJob& p, int bands) {
    if (bands < 2 || p.prefilled) return false;
    for (int b = 0; b < bands; ++b) {
        const int h = inputBegin(p, b + 1, bands) - inputBegin(p, b, bands);
        for (int k = 0; k < p.job->blurCount; ++k)
            if (!p.k[k].noop && h < 2 * p.k[k].ry) return false;
    }
    return true;
}

// Per-thread scratch, grown to the largest band seen and reused by every band.
struct Scratch {
    std::vector<float> floats;
    std::vector<const float*> taps;
};
thread_local Scratch tScratch;

// A band's share of the scratch: the rings, a made source row, a block of
// blurred rows per blur, and the pad of the horizontal pass.
struct BandRows {
    float* rings;
    float* source;
    float* block[2];
    double* pad;
};

BandRows bandRows(const PreparedJob& p) {
    const int W = p.job->W;
    std::size_t rings = 0;
    int rx = 0;
    std::size_t taps = 0;
    for (int k = 0; k < p.job->blurCount; ++k) {
        if (p.k[k].noop) continue;
        if (!p.prefilled) rings += planeSize(W, p.ringRows[k]);
        rx = std::max(rx, p.k[k].rx);
        taps = std::max(taps, p.k[k].y.size());
    }
    const std::size_t block = planeSize(W, kBlurRowBlock);
    const std::size_t need = rings + planeSize(W, 1) + block * p.job->blurCount;
    if (tScratch.floats.size() < need) tScratch.floats.resize(need);
    if (tScratch.taps.size() < taps + kBlurRowBlock) tScratch.taps.resize(taps + kBlurRowBlock);
    float* base = tScratch.floats.data();
    float* source = base + rings;
    float* blocks = source + planeSize(W, 1);
    return {base, source, {blocks, blocks + block}, rowPad(padDoubles(W, rx))};
}

// The blurs of one job over one band of its output rows, the vertical taps
// of blur k drawing on a ring of its horizontally blurred rows.
class Band {
public:
    Band(const PreparedJob& p, const BandRows& rows, int firstRow, int band, int bands)
        : p_(p), job_(*p.job), W_(job_.W), H_(job_.H), rows_(rows), band_(band) {
        const bool hand = p.handBands > 0;
        const int top = hand ? inputBegin(p, band, bands) : 0;
        const int bottom = hand ? inputBegin(p, band + 1, bands) : 0;
        float* ring = rows.rings;
        for (int k = 0; k < job_.blurCount; ++k) {
            Lane& l = lanes_[k];
            l.block = rows.block[k];
            if (p.k[k].noop) continue;
            if (p.prefilled) {
                l.ring = p.hPlane[k];
                l.R = H_;
                l.next = H_;
            } else {
                l.ring = ring;
                l.R = p.ringRows[k];
                l.next = std::max(firstRow - p.k[k].ry, 0);
                ring += planeSize(W_, l.R);
                const int r = p.k[k].ry;
                if (hand && band > 0 && firstRow == top) {
                    l.give = handSlot(k, band);
                    l.giveBegin = top - r;
                    l.giveEnd = std::min(top + r, H_);
                }
                if (hand && band + 1 < bands) {
                    l.takeBegin = bottom - r;
                    l.takeEnd = std::min(bottom + r, H_);
                }
            }
        }
    }

    // Blurred rows y ... y + n - 1 of blur k into out[0 ... n - 1], n <=
    // kBlurRowBlock; a no-op blur gives the source rows.
    void blurInto(int k, int y, int n, float* const* out) {
        if (p_.k[k].noop) {
            for (int i = 0; i < n; ++i) {
                const float* row = sourceRow(y + i, out[i]);
                if (row != out[i]) std::memcpy(out[i], row, planeSize(W_, 1) * sizeof(float));
            }
            return;
        }
        Lane& l = lanes_[k];
        const Kernels& kn = p_.k[k];
        const int r = kn.ry;
        for (const int need = std::min(y + n - 1 + r, H_ - 1); l.next <= need; ++l.next) {
            // The rows the next band has made already are taken from it, if
            // it has got that far; otherwise they are made here.
            if (l.next == l.takeBegin && l.taken == nullptr &&
                p_.handReady[k * p_.handBands + band_ + 1].load(std::memory_order_acquire)) {
                l.taken = handSlot(k, band_ + 1);
                l.next = l.takeEnd - 1;
                continue;
            }
            const bool giving = l.give != nullptr && l.next < l.giveEnd;
            blurRowH(sourceRow(l.next, rows_.source), giving ? l.give + planeSize(W_, l.next - l.giveBegin) : ringRow(l, l.next),
                     W_, kn.x.data(), static_cast<int>(kn.x.size()), rows_.pad, sourceAhead(l.next + 1));
            if (giving && l.next + 1 == l.giveEnd)
                p_.handReady[k * p_.handBands + band_].store(true, std::memory_order_release);
        }
        const int taps = static_cast<int>(kn.y.size());
        const float** tapRows = tScratch.taps.data();
        for (int j = 0; j < taps + n - 1; ++j) tapRows[j] = hRow(l, std::clamp(y + j - r, 0, H_ - 1));
        blurRowsV(tapRows, taps, kn.yLanes.data(), W_, n, out);
    }

    // Blurred row y of blur k, made with the rows after it up to limit (at
    // most kBlurRowBlock of them) and kept until a row outside them is asked.
    const float* blurred(int k, int y, int limit) {
        Lane& l = lanes_[k];
        if (y < l.blockY || y >= l.blockY + l.blockN) {
            const int n = std::min({kBlurRowBlock, limit - y, H_ - y});
            float* out[kBlurRowBlock];
            for (int i = 0; i < n; ++i) out[i] = l.block + planeSize(W_, i);
            blurInto(k, y, n, out);
            l.blockY = y;
            l.blockN = n;
        }
        return l.block + planeSize(W_, y - l.blockY);
    }

    // Source row y in the source plane, if there is one and y lies in it.
    const float* sourceAhead(int y) const {
        return job_.source != nullptr && y < H_ ? job_.source + planeSize(W_, y) : nullptr;
    }

    const float* sourceRow(int y, float* buf) {
        if (job_.source != nullptr) return job_.source + planeSize(W_, y);
        job_.makeSource(y, buf);
        return buf;
    }

private:
    struct Lane {
        float* ring = nullptr;
        int R = 0;
        int next = 0;  // next row to blur horizontally into the ring
        float* block = nullptr;  // rows [blockY, blockY + blockN) of the blur
        int blockY = 0, blockN = 0;
        // Hand-on rows this band makes for the one before it, and those it
        // takes from the one after it (once it has found them ready).
        float* give = nullptr;
        int giveBegin = 0, giveEnd = 0;
        const float* taken = nullptr;
        int takeBegin = -1, takeEnd = -1;
    };

    // The slot of the band starting at a band start > 0.
    float* handSlot(int k, int band) const {
        return p_.hand[k] + planeSize(W_, 2 * p_.k[k].ry) * static_cast<std::size_t>(band - 1);
    }
    float* ringRow(const Lane& l, int y) const { return l.ring + planeSize(W_, y % l.R); }
    // Where horizontally blurred row y is.
    const float* hRow(const Lane& l, int y) const {
        if (l.taken != nullptr && y >= l.takeBegin) return l.taken + planeSize(W_, y - l.takeBegin);
        if (l.give != nullptr && y < l.giveEnd) return l.give + planeSize(W_, y - l.giveBegin);
        return ringRow(l, y);
    }

    const PreparedJob& p_;
    const BlurJob& job_;
    const int W_, H_;
    const BandRows rows_;
    const int band_;
    Lane lanes_[2];
};

// Output rows of one job in one band, made in ascending runs that continue
// one another: a run after the first goes on with the rings of the one before.
class JobRows {
public:
    JobRows(const PreparedJob& p, int band, int bands, int first)
        : p_(p), job_(*p.job), band_(band), a_(bandBegin(p.outRows, band, bands)),
          shared_(p.side != nullptr ? sharedRows(a_, bandBegin(p.outRows, band + 1, bands), job_.H, p.sharedRadius)
                                    : SharedRows{a_, job_.H}),
          rows_(bandRows(p)), b_(p, rows_, job_.halve ? 2 * first : first, band, bands) {}

    void run(int y0, int y1) {
        const int W = job_.W;
        if (job_.halve) {
            // Blocks start at even rows and hold an even number of them (but
            // at the plane's end), so both rows of a pair come from one block.
            static_assert(kBlurRowBlock % 2 == 0);
            const int w = (W + 1) / 2;
            const int limit = std::min(2 * y1, job_.H);
            for (int i = y0; i < y1; ++i) {
                const int v0 = 2 * i, v1 = std::min(2 * i + 1, job_.H - 1);
                const float* r0 = b_.blurred(0, v0, limit);
                const float* r1 = v1 == v0 ? r0 : b_.blurred(0, v1, limit);
                downsampleRow(r0, r1, W, job_.dest + planeSize(w, i), w);
            }
            return;
        }
        if (!job_.combine) {
            for (int y = y0; y < y1; y += kBlurRowBlock) {
                const int n = std::min(kBlurRowBlock, y1 - y);
                float* out[kBlurRowBlock];
                for (int i = 0; i < n; ++i) out[i] = outRow(y + i);
                b_.blurInto(0, y, n, out);
            }
            return;
        }
        for (int y = y0; y < y1; ++y) {
            const float* blurredRows[2] = {nullptr, nullptr};
            for (int k = 0; k < job_.blurCount; ++k) blurredRows[k] = b_.blurred(k, y, y1);
            job_.combine(y, blurredRows, outRow(y));
        }
    }

private:
    // Where output row y goes: dest, or side when other bands read it.
    float* outRow(int y) const {
        const int W = job_.W;
        if (y < shared_.headEnd) return p_.side + planeSize(W, p_.sideStart[band_] + (y - a_));
        if (y >= shared_.tailBegin)
            return p_.side + planeSize(W, p_.sideStart[band_] + (shared_.headEnd - a_) + (y - shared_.tailBegin));
        return job_.dest + planeSize(W, y);
    }

    const PreparedJob& p_;
    const BlurJob& job_;
    const int band_, a_;
    const SharedRows shared_;
    const BandRows rows_;
    Band b_;
};

// The horizontal pass of a prefilled job over rows [a, e).
void prefillRows(const PreparedJob& p, int a, int e) {
    const BlurJob& job = *p.job;
    if (a >= e) return;
    const BandRows rows = bandRows(p);
    for (int y = a; y < e; ++y) {
        const float* src = job.source != nullptr ? job.source + planeSize(job.W, y) : rows.source;
        if (job.source == nullptr) job.makeSource(y, rows.source);
        for (int k = 0; k < job.blurCount; ++k) {
            const Kernels& kn = p.k[k];
            if (kn.noop) continue;
            blurRowH(src, p.hPlane[k] + planeSize(job.W, y), job.W, kn.x.data(), static_cast<int>(kn.x.size()),
                     rows.pad, job.source != nullptr && y + 1 < e ? src + planeSize(job.W, 1) : nullptr);
        }
    }
}

void copySideRows(const PreparedJob& p, int band, int bands) {
    const BlurJob& job = *p.job;
    const int a = bandBegin(job.H, band, bands);
    const int e = bandBegin(job.H, band + 1, bands);
    if (a >= e) return;
    const SharedRows s = sharedRows(a, e, job.H, p.sharedRadius);
    const std::size_t rowBytes = planeSize(job.W, 1) * sizeof(float);
    const float* src = p.side + planeSize(job.W, p.sideStart[band]);
    if (s.headEnd > a) std::memcpy(job.dest + planeSize(job.W, a), src, rowBytes * (s.headEnd - a));
    if (e > s.tailBegin)
        std::memcpy(job.dest + planeSize(job.W, s.tailBegin), src + planeSize(job.W, s.headEnd - a),
                    rowBytes * (e - s.tailBegin));
}

}  // namespace

// The passes as added: blur jobs (copied, with their kernels) or a rows pass.
struct BlurPasses::Impl {
    struct Added {
        std::vector<BlurJob> jobs;
        std::vector<PreparedJob> prepared;
        int rows = 0;  // a rows pass when fn is set
        std::size_t samples = 0;
        std::function<void(int, int)> fn;
    };
    std::deque<Added> added;
};

namespace {

// One pass as it runs. Its work is split into regions, one per job and band,
// and each region into units of rows. The worker of a band takes the units
// of its regions from the front, one after another, so its rings carry on
// from unit to unit; a worker that has run out takes the back half of what
// is left of some other region. One that wakes late or is preempted thus
// holds the pass up by at most a unit. Which thread runs a unit changes
// nothing in its result.
class Stage {
public:
    // run(job, band, u0, u1, next) makes units [u0, u1) of a region, then
    // the units next() hands out (-1 when there are no more) after them.
    using Run = std::function<void(int, int, int, int, const std::function<int()>&)>;

    // jobBands: how many of the bands each job has (the rest of its regions
    // are empty).
    Stage(int bands, std::vector<int> units, Run run, const std::vector<int>& jobBands)
        : bands_(bands), units_(std::move(units)), run_(std::move(run)), claims_(bands * units_.size()) {
        for (std::size_t r = 0; r < claims_.size(); ++r) {
            const std::size_t j = r / bands_;
            const int u = static_cast<int>(r % bands_) < jobBands[j] ? units_[j] : 0;
            claims_[r].store(static_cast<std::uint64_t>(u));
            total_ += u;
        }
    }

    // Runs the regions of band home from the front, then steals units of
    // other regions until none is left (or the pass has failed).
    void work(int home, const std::atomic<bool>& failed) {
        const int jobs = static_cast<int>(units_.size());
        home %= bands_;
        for (int j = 0; j < jobs && !failed.load(std::memory_order_relaxed); ++j) {
            const std::size_t r = region(j, home);
            const int u = claimFront(r);
            if (u < 0) continue;
            int claimed = 1;
            const std::function<int()> next = [&] {
                const int v = claimFront(r);
                claimed += v >= 0;
                return v;
            };
            runCounted(j, home, u, u + 1, next, claimed);
        }
        const std::function<int()> none = [] { return -1; };
        for (int d = 1; d <= bands_; ++d)
            for (int j = 0; j < jobs; ++j) {
                const int b = (home + d) % bands_;
                int u0 = 0, u1 = 0;
                while (!failed.load(std::memory_order_relaxed) && stealBack(region(j, b), u0, u1)) {
                    int claimed = u1 - u0;
                    runCounted(j, b, u0, u1, none, claimed);
                }
            }
    }

    // Blocks until every unit has run (or the pass failed). It sleeps rather
    // than spins: a spinning worker would take the core from one still
    // running units when the machine has fewer cores than workers.
    void waitDone(const std::atomic<bool>& failed) {
        for (;;) {
            const int d = done_.load(std::memory_order_acquire);
            if (d >= total_ || failed.load()) return;
            done_.wait(d, std::memory_order_acquire);
        }
    }

    // Releases the waiters of a pass that cannot finish (they wait for the
    // count to change).
    void abandon() {
        done_.fetch_add(total_ + 1, std::memory_order_acq_rel);
        done_.notify_all();
    }

private:
    std::size_t region(int job, int band) const { return static_cast<std::size_t>(job) * bands_ + band; }

    // A region's claim word: the next front unit in the high half, the end
    // of the unclaimed units in the low half.
    static std::uint64_t pack(std::uint32_t front, std::uint32_t back) { return std::uint64_t(front) << 32 | back; }

    int claimFront(std::size_t r) {
        std::uint64_t v = claims_[r].load(std::memory_order_relaxed);
        for (;;) {
            const std::uint32_t f = v >> 32, b = static_cast<std::uint32_t>(v);
            if (f >= b) return -1;
            if (claims_[r].compare_exchange_weak(v, pack(f + 1, b), std::memory_order_relaxed)) return static_cast<int>(f);
        }
    }

    bool stealBack(std::size_t r, int& u0, int& u1) {
        std::uint64_t v = claims_[r].load(std::memory_order_relaxed);
        for (;;) {
            const std::uint32_t f = v >> 32, b = static_cast<std::uint32_t>(v);
            if (f >= b) return false;
            const std::uint32_t from = b - std::max<std::uint32_t>((b - f) / 2, 1);
            if (claims_[r].compare_exchange_weak(v, pack(f, from), std::memory_order_relaxed)) {
                u0 = static_cast<int>(from);
                u1 = static_cast<int>(b);
                return true;
            }
        }
    }

    void runCounted(int job, int band, int u0, int u1, const std::function<int()>& next, int& claimed) {
        run_(job, band, u0, u1, next);
        if (done_.fetch_add(claimed, std::memory_order_acq_rel) + claimed == total_) done_.notify_all();
    }

    const int bands_;
    const std::vector<int> units_;  // per job
    const Run run_;
    std::vector<std::atomic<std::uint64_t>> claims_;
    int total_ = 0;
    std::atomic<int> done_{0};
};

// Units per band of a pass whose bands may be split between workers.
constexpr int kUnitsPerBand = 4;

// Rows [a, e) of a band, unit u of units.
int unitRow(int a, int e, int u, int units) { return a + static_cast<int>(static_cast<std::int64_t>(e - a) * u / units); }

void runStages(std::deque<Stage>& stages, int slots) {
    std::atomic<bool> failed{false};
    parallelFor(0, slots, [&](int slot, int) {
        for (std::size_t k = 0; k < stages.size(); ++k) {
            Stage& st = stages[k];
            try {
                st.work(slot, failed);
            } catch (...) {
                failed.store(true);
                st.abandon();
                throw;
            }
            if (k + 1 == stages.size()) return;
            st.waitDone(failed);
            if (failed.load()) return;
        }
    });
}

}  // namespace

BlurPasses::BlurPasses() : impl_(std::make_unique<Impl>()) {}
BlurPasses::~BlurPasses() = default;

void BlurPasses::addBlurs(std::span<const BlurJob> jobs) {
    // Built aside, so a kernel that throws leaves no half-made pass behind;
    // moving the vectors keeps the jobs where prepared points.
    Impl::Added a;
    for (const BlurJob& job : jobs)
        if (job.W >= 1 && job.H >= 1) a.jobs.push_back(job);
    a.prepared.resize(a.jobs.size());
    for (std::size_t i = 0; i < a.jobs.size(); ++i) {
        const BlurJob& job = a.jobs[i];
        PreparedJob& p = a.prepared[i];
        p.job = &job;
        p.outRows = job.halve ? (job.H + 1) / 2 : job.H;
        for (int k = 0; k < job.blurCount; ++k) p.k[k] = prepareKernels(job.blurs[k], job.W, job.H);
        a.rows = std::max(a.rows, p.outRows);
        a.samples += planeSize(job.W, job.H);
    }
    impl_->added.push_back(std::move(a));
}

void BlurPasses::addRows(int rows, std::size_t samples, std::function<void(int, int)> fn) {
    Impl::Added& a = impl_->added.emplace_back();
    a.rows = std::max(rows, 0);
    a.samples = samples;
    a.fn = std::move(fn);
}

void BlurPasses::run() {
    std::deque<Impl::Added> added = std::move(impl_->added);
    impl_->added.clear();
    int maxRows = 0;
    std::size_t samples = 0;
    for (const Impl::Added& a : added) {
        maxRows = std::max(maxRows, a.rows);
        samples += a.samples;
    }
    if (maxRows == 0) return;
    const int slots = bandCount(maxRows, samples);

    BorrowedPlanes planes;
    std::deque<Stage> stages;
    for (Impl::Added& a : added) {
        if (a.rows == 0) continue;
        const int bands = std::min(slots, a.rows);
        if (a.fn) {
            const int rows = a.rows;
            stages.emplace_back(bands, std::vector<int>{kUnitsPerBand},
                                [&fn = a.fn, rows, bands](int, int b, int u0, int u1, const std::function<int()>& next) {
                                    const int y0 = bandBegin(rows, b, bands), y1 = bandBegin(rows, b + 1, bands);
                                    fn(unitRow(y0, y1, u0, kUnitsPerBand), unitRow(y0, y1, u1, kUnitsPerBand));
                                    for (int u; (u = next()) >= 0;)
                                        fn(unitRow(y0, y1, u, kUnitsPerBand), unitRow(y0, y1, u + 1, kUnitsPerBand));
                                },
                                std::vector<int>{bands});
            continue;
        }
        std::vector<PreparedJob>& prepared = a.prepared;
        bool anyPrefilled = false, anySide = false;
        // A job's bands must be at least twice its radius high to hand their
        // rows on; where the pass's are shorter, a job of a pass of several
        // takes fewer, taller ones, as long as there are still a region per
        // worker, instead of blurring the rows around every band start twice.
        const int jobs = static_cast<int>(prepared.size());
        const int fewestBands = std::max((slots + jobs - 1) / std::max(jobs, 1), 2);
        for (PreparedJob& p : prepared) {
            const BlurJob& job = *p.job;
            p.bands = bands;
            std::size_t ringBytes = 0;
            for (int k = 0; k < job.blurCount; ++k) {
                if (p.k[k].noop) continue;
                p.ringRows[k] = std::min(2 * p.k[k].ry + kBlurRowBlock, job.H);
                p.sharedRadius = std::max(p.sharedRadius, p.k[k].ry);
                ringBytes += planeSize(job.W, p.ringRows[k]) * sizeof(float);
            }
            if (ringBytes > kBlurRingMaxBytes) {
                p.prefilled = anyPrefilled = true;
                for (int k = 0; k < job.blurCount; ++k)
                    if (!p.k[k].noop) p.hPlane[k] = planes.borrow(planeSize(job.W, job.H)).data();
                continue;  // the source is read before the pass: nothing to defer
            }
            if (!handOnFits(p, bands))
                for (int b = bands - 1; b >= fewestBands; --b)
                    if (handOnFits(p, b)) {
                        p.bands = b;
                        break;
                    }
            const int pb = p.bands;
            if (handOnFits(p, pb)) {
                p.handBands = pb;
                p.handReady = std::make_unique<std::atomic<bool>[]>(2 * static_cast<std::size_t>(pb));
                for (int k = 0; k < job.blurCount; ++k)
                    if (!p.k[k].noop)
                        p.hand[k] = planes.borrow(planeSize(job.W, 2 * p.k[k].ry) * static_cast<std::size_t>(pb - 1)).data();
            }
            if (!job.sourceReadsDest || job.halve || p.sharedRadius == 0) continue;
            p.sideStart.resize(pb + 1);
            for (int b = 0; b < pb; ++b) {
                const int y0 = bandBegin(job.H, b, pb), y1 = bandBegin(job.H, b + 1, pb);
                const SharedRows sr = sharedRows(y0, y1, job.H, p.sharedRadius);
                p.sideStart[b + 1] = p.sideStart[b] + (sr.headEnd - y0) + (y1 - sr.tailBegin);
            }
            if (p.sideStart[pb] > 0) {
                p.side = planes.borrow(planeSize(job.W, p.sideStart[pb])).data();
                anySide = true;
            }
        }
        std::vector<int> jobBands;
        for (const PreparedJob& p : prepared) jobBands.push_back(p.bands);
        // Bands whose rows other bands read stay whole.
        std::vector<int> units, whole(prepared.size(), 1);
        for (const PreparedJob& p : prepared) units.push_back(p.side != nullptr ? 1 : kUnitsPerBand);
        if (anyPrefilled)
            stages.emplace_back(bands, std::vector<int>(prepared.size(), kUnitsPerBand),
                                [&prepared](int j, int b, int u0, int u1, const std::function<int()>& next) {
                                    const PreparedJob& p = prepared[j];
                                    if (!p.prefilled) return;
                                    const int y0 = bandBegin(p.job->H, b, p.bands), y1 = bandBegin(p.job->H, b + 1, p.bands);
                                    prefillRows(p, unitRow(y0, y1, u0, kUnitsPerBand), unitRow(y0, y1, u1, kUnitsPerBand));
                                    for (int u; (u = next()) >= 0;)
                                        prefillRows(p, unitRow(y0, y1, u, kUnitsPerBand),
                                                    unitRow(y0, y1, u + 1, kUnitsPerBand));
                                },
                                jobBands);
        stages.emplace_back(bands, units,
                            [&prepared, units](int j, int b, int u0, int u1, const std::function<int()>& next) {
                                const PreparedJob& p = prepared[j];
                                const int y0 = bandBegin(p.outRows, b, p.bands), y1 = bandBegin(p.outRows, b + 1, p.bands);
                                const int n = units[j];
                                JobRows rows(p, b, p.bands, unitRow(y0, y1, u0, n));
                                rows.run(unitRow(y0, y1, u0, n), unitRow(y0, y1, u1, n));
                                for (int u; (u = next()) >= 0;)
                                    rows.run(unitRow(y0, y1, u, n), unitRow(y0, y1, u + 1, n));
                            },
                            jobBands);
        if (anySide)
            stages.emplace_back(bands, whole,
                                [&prepared](int j, int b, int, int, const std::function<int()>&) {
                                    if (prepared[j].side != nullptr) copySideRows(prepared[j], b, prepared[j].bands);
                                },
                                jobBands);
    }
    runStages(stages, slots);
}

BlurJob inPlaceBlur(float* data, int W, int H, double sigmaX, double sigmaY) {
    BlurJob j;
    j.W = W;
    j.H = H;
    j.source = data;
    j.blurs[0] = {sigmaX, sigmaY};
    j.dest = data;
    j.sourceReadsDest = true;
    return j;
}

}  // namespace sorvel

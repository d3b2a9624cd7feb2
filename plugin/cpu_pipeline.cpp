#include "plugin/cpu_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour/colorspace.h"
#include "colour/target_clones.h"
#include "effects/bloom.h"
#include "effects/detail.h"
#include "effects/flicker.h"
#include "effects/gate_weave.h"
#include "effects/grain.h"
#include "effects/halation.h"
#include "looks/look_apply.h"
#include "lut/output_lut_cache.h"
#include "parallel/balanced_for.h"
#include "parallel/parallel_pool.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

// Storage conversions. Integer depths are unsigned and normalised to [0, 1].
template <int Depth>
inline double loadComponent(const uint8_t* p)
{
    if constexpr (Depth == 0) {
        return double(*p) / 255.0;
    } else if constexpr (Depth == 1) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return double(v) / 65535.0;
    } else {
        float v;
        std::memcpy(&v, p, sizeof v);
        return double(v);
    }
}

// Integer stores clamp to [0, 1] and round half away from zero; NaN stores 0.
template <int Depth>
inline void storeComponent(uint8_t* p, double v)
{
    if constexpr (Depth == 2) {
        const float f = float(v);
        std::memcpy(p, &f, sizeof f);
    } else {
        constexpr double kMax = Depth == 0 ? 255.0 : 65535.0;
        const double c = v > 0.0 ? std::min(v, 1.0) : 0.0;
        const auto q = static_cast<uint32_t>(c * kMax + 0.5);
        if constexpr (Depth == 0) {
            *p = static_cast<uint8_t>(q);
        } else {
            const auto q16 = static_cast<uint16_t>(q);
            std::memcpy(p, &q16, sizeof q16);
        }
    }
}

double clampAlpha(double a)
{
    if (std::isnan(a)) return 0.0;
    return std::clamp(a, 0.0, 1.0);
}

struct Planes {
    float* R;
    float* G;
    float* B;
    float* A;  // null unless the weave moves alpha
};

// A source or output pixel layout fixed at compile time, so the per-pixel
// loops carry no layout branches and their component offsets are constants.
template <int Depth, bool HasAlpha, bool Premultiplied, bool AlphaPlane>
struct PixelFormat {
    static constexpr int depth = Depth;
    static constexpr int componentBytes = Depth == 0 ? 1 : Depth == 1 ? 2 : 4;
    static constexpr int pixelBytes = componentBytes * (HasAlpha ? 4 : 3);
    static constexpr bool hasAlpha = HasAlpha;
    static constexpr bool premultiplied = Premultiplied;
    static constexpr bool alphaPlane = AlphaPlane;
};

// Unpacks n pixels of a row into code values (unpremultiplied); alpha goes to
// A when the frame keeps an alpha plane.
template <class F>
HALVORN_TARGET_CLONES void unpackRow(const uint8_t* row, int n, float* R, float* G, float* B, float* A)
{
    constexpr int cb = F::componentBytes;
    for (int x = 0; x < n; ++x) {
        const uint8_t* px = row + int64_t(x) * F::pixelBytes;
        double r = loadComponent<F::depth>(px);
        double gr = loadComponent<F::depth>(px + cb);
        double b = loadComponent<F::depth>(px + 2 * cb);
        if constexpr (F::hasAlpha) {
            const double a = loadComponent<F::depth>(px + 3 * cb);
            if constexpr (F::alphaPlane) A[x] = float(clampAlpha(a));
            if constexpr (F::premultiplied) {
                if (std::isfinite(a) && a > 1e-12) {
                    r /= a;
                    gr /= a;
                    b /= a;
                } else {
                    r = gr = b = 0.0;
                }
            }
        }
        R[x] = float(r);
        G[x] = float(gr);
        B[x] = float(b);
    }
}

// Stores n samples of final code values: the LogC4-domain LUT result in L
// blended in when LutBlend, premultiplied by the alpha plane or the source's
// alpha, alpha from the plane or copied from the source.
template <class F, bool LutBlend>
HALVORN_TARGET_CLONES void storeRow(const float* R, const float* G, const float* B, const float* A, const float* const* L,
              double strength, const uint8_t* srow, uint8_t* drow, int n)
{
    constexpr int cb = F::componentBytes;
    if constexpr (F::depth == 2 && !F::premultiplied && !LutBlend) {
        // Floats go out unchanged: whole pixels, which vectorise as shuffles.
        for (int x = 0; x < n; ++x) {
            float px[4] = {R[x], G[x], B[x], 0.0f};
            if constexpr (F::hasAlpha) {
                if constexpr (F::alphaPlane)
                    px[3] = A[x];
                else
                    std::memcpy(&px[3], srow + int64_t(x) * F::pixelBytes + 3 * cb, cb);
            }
            std::memcpy(drow + int64_t(x) * F::pixelBytes, px, F::pixelBytes);
        }
        return;
    }
    for (int x = 0; x < n; ++x) {
        const uint8_t* sp = srow + int64_t(x) * F::pixelBytes;
        uint8_t* dp = drow + int64_t(x) * F::pixelBytes;
        double c[3] = {R[x], G[x], B[x]};
        if constexpr (LutBlend)
            for (int k = 0; k < 3; ++k) c[k] += (double(L[k][x]) - c[k]) * strength;
        if constexpr (F::premultiplied) {
            const double a = F::alphaPlane ? double(A[x]) : loadComponent<F::depth>(sp + 3 * cb);
            for (double& v : c) v *= a;
        }
        for (int k = 0; k < 3; ++k) storeComponent<F::depth>(dp + k * cb, c[k]);
        if constexpr (F::hasAlpha) {
            if constexpr (F::alphaPlane)
                storeComponent<F::depth>(dp + 3 * cb, A[x]);
            else
                std::memcpy(dp + 3 * cb, sp + 3 * cb, cb);
        }
    }
}

// The per-sample stages that follow the last spatial stage of the frame run
// inside the pass that writes the frame, on the rows of the write region
// only; when no spatial stage runs at all, the decode and the flicker join
// them and the frame never goes through whole planes. Their tables are made
// ready before any pass, so a table the lookups cannot take fails the frame
// before any row is written.
struct RowTables {
    PrintLutRows look;
    BlockSampler outputLut{};
};

// The store blends in a LogC4-domain LUT result.
bool lutBlend(const FramePlan& p) { return p.stages.outputLut && p.outputLut.logC4Domain; }

// The look runs in the write pass unless the weave follows it.
bool lookInWritePass(const FramePlan& p) { return p.stages.look && !p.look.beforeWeave; }

// Row buffers of one thread, grown to the widest row seen and then reused.
struct RowScratch {
    std::vector<float> rgb[3];
    std::vector<float> lut[3];
};
thread_local RowScratch tRowScratch;

float* rowBuffer(std::vector<float>& v, int n)
{
    if (v.size() < size_t(n)) v.resize(size_t(n));
    return v.data();
}

// Runs the sample stages on n samples and encodes them to the I/O space; the
// LogC4-domain output LUT leaves its result in L for the store to blend.
void finishSamples(const FramePlan& p, const RowTables& t, float* R, float* G, float* B, int n, float* const* L)
{
    if (lookInWritePass(p)) applyPrintLutRows(t.look, R, G, B, size_t(n));
    if (p.stages.blackWhite) applyBlackWhite(R, G, B, 0, n, p.blackWhite);
    if (p.stages.sceneFit) applySceneFit(R, G, B, 0, n, p.sceneFitStrength);
    const auto copyToL = [&] {
        for (int k = 0; k < 3; ++k) std::memcpy(L[k], k == 0 ? R : k == 1 ? G : B, size_t(n) * sizeof(float));
    };
    // In LogC4 I/O the output codes are the table's codes: one encode serves both.
    const bool sharedCodes = p.io == IOSpace::LogC4AWG4;
    if (lutBlend(p) && !sharedCodes) {
        copyToL();
        encodeFromLinearAWG4(L[0], L[1], L[2], 0, n, IOSpace::LogC4AWG4);
    }
    encodeFromLinearAWG4(R, G, B, 0, n, p.io);
    if (lutBlend(p)) {
        if (sharedCodes) copyToL();
        lookupRows(L[0], L[1], L[2], size_t(n), 1.0, t.outputLut);
    }
    if (p.stages.outputLut && !p.outputLut.logC4Domain)
        lookupRows(R, G, B, size_t(n), p.outputLut.strength, t.outputLut);
}

// This thread's rows for the LogC4-domain LUT result, when the frame has one.
struct LutRows {
    float* L[3] = {nullptr, nullptr, nullptr};
};

LutRows lutRows(const FramePlan& p, int n)
{
    LutRows rows;
    if (lutBlend(p))
        for (int k = 0; k < 3; ++k) rows.L[k] = rowBuffer(tRowScratch.lut[k], n);
    return rows;
}

// True when every one of the n samples has the bits of v.
HALVORN_TARGET_CLONES bool allBitsEqual(const float* a, int n, float v)
{
    uint32_t want;
    std::memcpy(&want, &v, sizeof want);
    uint32_t diff = 0;
    for (int x = 0; x < n; ++x) {
        uint32_t bits;
        std::memcpy(&bits, a + x, sizeof bits);
        diff |= bits ^ want;
    }
    return diff == 0;
}

// Whether the alpha plane the decode fills holds one value: the weave turns
// such a plane into itself (each sample is kept within its window's range
// and clamped to [0, 1], and the value is already there), so the frame skips
// moving it. Negative zero is left to the weave, which makes it +0.
struct AlphaCheck {
    float first = 0.0f;
    std::atomic<bool> varies{false};
};

// Unpacks and decodes whole source rows into the planes, with the flicker.
template <class F>
void decodeRows(const FramePlan& p, const FrameGeometry& g, const Planes& q, AlphaCheck& alpha, int y0, int y1)
{
    for (int y = y0; y < y1; ++y) {
        const int64_t base = int64_t(y) * g.W;
        unpackRow<F>(g.srcData + int64_t(y) * g.srcRowBytes, g.W, q.R + base, q.G + base, q.B + base,
                     F::alphaPlane ? q.A + base : nullptr);
        decodeToLinearAWG4(q.R, q.G, q.B, base, base + g.W, p.io);
        if (p.stages.flicker) applyFlickerGains(q.R + base, q.G + base, q.B + base, size_t(g.W), p.flicker);
        if constexpr (F::alphaPlane) {
            if (!alpha.varies.load(std::memory_order_relaxed) && !allBitsEqual(q.A + base, g.W, alpha.first))
                alpha.varies.store(true, std::memory_order_relaxed);
        }
    }
}

// Finishes and stores the write region's rows from the planes, in place.
template <class F, bool LutBlend>
void writeRows(const FramePlan& p, const FrameGeometry& g, const Planes& q, const RowTables& t,
               const OfxRectI& region, int y0, int y1)
{
    const int n = region.x2 - region.x1;
    const LutRows lut = lutRows(p, n);
    for (int y = y0; y < y1; ++y) {
        const int64_t i0 = int64_t(region.x1 - g.srcBounds.x1) + int64_t(y - g.srcBounds.y1) * g.W;
        float* R = q.R + i0;
        float* G = q.G + i0;
        float* B = q.B + i0;
        finishSamples(p, t, R, G, B, n, lut.L);
        storeRow<F, LutBlend>(R, G, B, F::alphaPlane ? q.A + i0 : nullptr, lut.L, p.outputLut.strength,
                              srcPixel(g, region.x1, y), dstPixel(g, region.x1, y), n);
    }
}

// Pixels of a row taken through every step before the next ones start, so
// the row buffers stay in the first-level cache (a UHD row of three float
// channels would not fit).
constexpr int kRowSpan = 512;

// The whole frame in one pass over the write region's rows, for frames
// without a spatial stage.
template <class F, bool LutBlend>
void renderRows(const FramePlan& p, const FrameGeometry& g, const RowTables& t, const OfxRectI& region, int y0,
                int y1)
{
    const int width = region.x2 - region.x1;
    const int span = std::min(width, kRowSpan);
    float* R = rowBuffer(tRowScratch.rgb[0], span);
    float* G = rowBuffer(tRowScratch.rgb[1], span);
    float* B = rowBuffer(tRowScratch.rgb[2], span);
    const LutRows lut = lutRows(p, span);
    for (int y = y0; y < y1; ++y) {
        for (int x = region.x1; x < region.x2; x += span) {
            const int n = std::min(span, region.x2 - x);
            const uint8_t* srow = srcPixel(g, x, y);
            unpackRow<F>(srow, n, R, G, B, nullptr);
            decodeToLinearAWG4(R, G, B, 0, n, p.io);
            if (p.stages.flicker) applyFlickerGains(R, G, B, size_t(n), p.flicker);
            finishSamples(p, t, R, G, B, n, lut.L);
            storeRow<F, LutBlend>(R, G, B, nullptr, lut.L, p.outputLut.strength, srow, dstPixel(g, x, y), n);
        }
    }
}

template <typename Fn>
void withFlag(bool flag, Fn&& fn)
{
    if (flag)
        fn(std::true_type{});
    else
        fn(std::false_type{});
}

// Calls fn with the PixelFormat of the frame.
template <typename Fn>
void withPixelFormat(const FrameGeometry& g, bool alphaPlane, Fn&& fn)
{
    const auto withLayout = [&](auto depth) {
        withFlag(g.componentCount == 4, [&](auto hasAlpha) {
            if constexpr (hasAlpha()) {
                withFlag(g.premultiplied, [&](auto premult) {
                    withFlag(alphaPlane, [&](auto plane) {
                        fn(PixelFormat<depth(), true, premult(), plane()>{});
                    });
                });
            } else {
                fn(PixelFormat<depth(), false, false, false>{});
            }
        });
    };
    switch (g.depthId) {
        case 0: withLayout(std::integral_constant<int, 0>{}); break;
        case 1: withLayout(std::integral_constant<int, 1>{}); break;
        default: withLayout(std::integral_constant<int, 2>{}); break;
    }
}

}  // namespace

void renderCpuFrame(const FramePlan& p, const FrameGeometry& g)
{
    const ActiveStages& on = p.stages;
    RowTables t;
    if (on.look) t.look = preparePrintLut(*p.look.table, p.look.intensity);
    if (on.outputLut) t.outputLut = prepareCubeLut(*p.outputLut.table);

    const OfxRectI region = writeRegion(g);
    const bool emptyRegion = region.x2 <= region.x1 || region.y2 <= region.y1;
    if (!on.spatial()) {
        if (emptyRegion) return;
        withPixelFormat(g, false, [&](auto format) {
            withFlag(lutBlend(p), [&](auto blend) {
                using F = decltype(format);
                parallelForBalanced(region.y1, region.y2,
                                    [&](int y0, int y1) { renderRows<F, blend()>(p, g, t, region, y0, y1); });
            });
        });
        return;
    }

    const size_t count = size_t(g.W) * size_t(g.H);
    BorrowedPlanes frame;
    std::vector<float>& R = frame.borrow(count);
    std::vector<float>& G = frame.borrow(count);
    std::vector<float>& B = frame.borrow(count);
    // Only the weave moves alpha; otherwise it is copied from the source.
    std::vector<float>* A = g.componentCount == 4 && on.gateWeave ? &frame.borrow(count) : nullptr;
    Planes planes{R.data(), G.data(), B.data(), A != nullptr ? A->data() : nullptr};

    AlphaCheck alpha;
    withPixelFormat(g, planes.A != nullptr, [&](auto format) {
        using F = decltype(format);
        if constexpr (F::alphaPlane) {
            if (count == 0) return;
            float rgb[3], first;
            unpackRow<F>(g.srcData, 1, &rgb[0], &rgb[1], &rgb[2], &first);
            alpha.first = first;
            alpha.varies.store(std::signbit(first));
        }
        parallelForBalanced(0, g.H, [&](int y0, int y1) { decodeRows<F>(p, g, planes, alpha, y0, y1); });
    });
    // The spatial stages, in their fixed order, each only when the plan runs it.
    if (on.detail) applyDetail(R, G, B, g.W, g.H, p.detail.amount, p.detail.stock, p.scaleX, p.scaleY);
    if (on.bloom) applyBloom(R, G, B, g.W, g.H, p.bloom.amount, p.bloom.wide.x, p.bloom.wide.y);
    if (on.halation)
        applyHalation(R, G, B, g.W, g.H, p.halation.amount, p.halation.base.x, p.halation.base.y, p.halation.stock);
    // A look before the weave runs on the rows grain's last pass leaves, when
    // grain runs; otherwise in a pass of its own.
    const bool lookBeforeWeave = on.look && p.look.beforeWeave;
    if (on.grain) {
        // Grain is calibrated on LogC4 codes; the planes make the round trip
        // row by row inside the grain passes.
        LinearRowsHook look;
        if (lookBeforeWeave)
            look = [&t](float* r, float* gr, float* b, size_t n) { applyPrintLutRows(t.look, r, gr, b, n); };
        applyGrainOnLinear(R, G, B, g.W, g.H, p.grain.amount, p.grain.stock, p.time, p.scaleX, p.scaleY,
                           p.renderScaleX, p.renderScaleY, p.grain.originX, p.grain.originY, look);
    } else if (lookBeforeWeave) {
        parallelForBalanced(0, g.H, [&](int y0, int y1) {
            const size_t b = size_t(y0) * g.W;
            applyPrintLutRows(t.look, planes.R + b, planes.G + b, planes.B + b, size_t(y1 - y0) * g.W);
        });
    }
    if (emptyRegion) return;
    withPixelFormat(g, planes.A != nullptr, [&](auto format) {
        withFlag(lutBlend(p), [&](auto blend) {
            using F = decltype(format);
            if (p.weave.warps) {
                // The write pass joins the weave: each row is written as soon
                // as the weave has made it. Plane rows start at the source's
                // first row. An alpha plane of one value is already what the
                // weave would make of it.
                const WeaveRowsHook write = [&](int y0, int y1, float* r, float* gr, float* b, float* a) {
                    const Planes q{r, gr, b, a != nullptr ? a : planes.A};
                    writeRows<F, blend()>(p, g, q, t, region, std::max(y0 + g.srcBounds.y1, region.y1),
                                          std::min(y1 + g.srcBounds.y1, region.y2));
                };
                applyGateWeave(R, G, B, g.W, g.H, p.weave.amount, p.time, p.scaleX, p.scaleY,
                               alpha.varies.load() ? A : nullptr, write);
                return;
            }
            parallelForBalanced(region.y1, region.y2,
                                [&](int y0, int y1) { writeRows<F, blend()>(p, g, planes, t, region, y0, y1); });
        });
    });
}

}  // namespace sorvel

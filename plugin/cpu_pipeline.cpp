#include "plugin/cpu_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour/colorspace.h"
#include "effects/bloom.h"
#include "effects/detail.h"
#include "effects/flicker.h"
#include "effects/gate_weave.h"
#include "effects/grain.h"
#include "effects/halation.h"
#include "looks/look_apply.h"
#include "looks/print_catalogue.h"
#include "lut/output_lut_cache.h"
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

// Unpacks each row into the planes as code values (unpremultiplied), then
// decodes the row in place with the vectorised plane decode.
template <class F>
void decodeRows(const FrameSettings& s, const FrameGeometry& g, const Planes& p, int y0, int y1)
{
    constexpr int cb = F::componentBytes;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = g.srcData + int64_t(y) * g.srcRowBytes;
        const int64_t base = int64_t(y) * g.W;
        float* R = p.R + base;
        float* G = p.G + base;
        float* B = p.B + base;
        for (int x = 0; x < g.W; ++x) {
            const uint8_t* px = row + int64_t(x) * F::pixelBytes;
            double r = loadComponent<F::depth>(px);
            double gr = loadComponent<F::depth>(px + cb);
            double b = loadComponent<F::depth>(px + 2 * cb);
            if constexpr (F::hasAlpha) {
                const double a = loadComponent<F::depth>(px + 3 * cb);
                if constexpr (F::alphaPlane) p.A[base + x] = float(clampAlpha(a));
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
        decodeToLinearAWG4(p.R, p.G, p.B, base, base + g.W, s.io);
    }
}

struct WriteState {
    bool planesEncoded = false;  // the channel planes already hold final code values
    bool lutPlanesReady = false;  // the LogC4-domain LUT result waits in the scratch planes
    const float* L[3] = {nullptr, nullptr, nullptr};
};

template <class F, bool LutBlend>
void writeRows(const FrameSettings& s, const FrameGeometry& g, const Planes& p, const WriteState& ws,
               const OfxRectI& region, int y0, int y1)
{
    constexpr int cb = F::componentBytes;
    const int n = region.x2 - region.x1;
    const double strength = s.outputLutStrength;
    for (int y = y0; y < y1; ++y) {
        const int64_t i0 = int64_t(region.x1 - g.srcBounds.x1) + int64_t(y - g.srcBounds.y1) * g.W;
        if (!ws.planesEncoded) encodeFromLinearAWG4(p.R, p.G, p.B, i0, i0 + n, s.io);
        const uint8_t* srow = srcPixel(g, region.x1, y);
        uint8_t* drow = dstPixel(g, region.x1, y);
        for (int x = 0; x < n; ++x) {
            const int64_t i = i0 + x;
            const uint8_t* sp = srow + int64_t(x) * F::pixelBytes;
            uint8_t* dp = drow + int64_t(x) * F::pixelBytes;
            double c[3] = {p.R[i], p.G[i], p.B[i]};
            if constexpr (LutBlend)
                for (int k = 0; k < 3; ++k) c[k] += (double(ws.L[k][i]) - c[k]) * strength;
            if constexpr (F::premultiplied) {
                const double a = F::alphaPlane ? double(p.A[i]) : loadComponent<F::depth>(sp + 3 * cb);
                for (double& v : c) v *= a;
            }
            for (int k = 0; k < 3; ++k) storeComponent<F::depth>(dp + k * cb, c[k]);
            if constexpr (F::hasAlpha) {
                if constexpr (F::alphaPlane)
                    storeComponent<F::depth>(dp + 3 * cb, p.A[i]);
                else
                    std::memcpy(dp + 3 * cb, sp + 3 * cb, cb);
            }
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

void renderCpuFrame(const FrameSettings& s, const FrameGeometry& g)
{
    const size_t count = size_t(g.W) * size_t(g.H);
    BorrowedPlanes frame;
    std::vector<float>& R = frame.borrow(count);
    std::vector<float>& G = frame.borrow(count);
    std::vector<float>& B = frame.borrow(count);
    // Only the weave moves alpha; otherwise it is copied from the source.
    std::vector<float>* A = g.componentCount == 4 && s.gateWeave > 0.0 ? &frame.borrow(count) : nullptr;
    const Planes planes{R.data(), G.data(), B.data(), A != nullptr ? A->data() : nullptr};

    withPixelFormat(g, planes.A != nullptr, [&](auto format) {
        using F = decltype(format);
        parallelFor(0, g.H, [&](int y0, int y1) { decodeRows<F>(s, g, planes, y0, y1); });
    });
    const auto overSamples = [&](auto&& fn) {
        parallelFor(0, g.H, [&](int y0, int y1) { fn(int64_t(y0) * g.W, int64_t(y1) * g.W); });
    };

    // The film stages, in their fixed order, each only when asked for.
    if (s.flicker > 0.0) applyFlicker(R, G, B, g.W, g.H, s.flicker, s.time);
    if (s.detail > 0.0) applyDetail(R, G, B, g.W, g.H, s.detail, s.profileStock, s.scaleX, s.scaleY);
    if (s.bloom > 0.0) {
        const BloomSigmas r = bloomSigmas(g.H, s.scaleX, s.scaleY);
        applyBloom(R, G, B, g.W, g.H, s.bloom, r.x, r.y);
    }
    if (s.halationIntensity > 0.0) {
        // The parameter acts on the square of its value.
        const HalationSigmas r = halationSigmas(g.H, s.scaleX, s.scaleY);
        applyHalation(R, G, B, g.W, g.H, s.halationIntensity * s.halationIntensity, r.x, r.y, s.profileStock);
    }
    if (!s.grainOff) {
        // Grain is calibrated on LogC4 codes. The planes are encoded in place
        // rather than copied: the same values, without three more planes.
        overSamples([&](int64_t b, int64_t e) {
            encodeFromLinearAWG4(planes.R, planes.G, planes.B, b, e, IOSpace::LogC4AWG4);
        });
        const double amount = s.grainIntensity * processGrainScale(s.process, s.colourOff ? 0.0 : s.colorIntensity);
        applyGrain(R, G, B, g.W, g.H, amount, NegativeStock(s.stockIndex), s.time, s.scaleX, s.scaleY, s.renderScaleX,
                   s.renderScaleY, g.srcBounds.x1, g.srcBounds.y1);
        overSamples([&](int64_t b, int64_t e) {
            decodeToLinearAWG4(planes.R, planes.G, planes.B, b, e, IOSpace::LogC4AWG4);
        });
    }
    if (!s.colourOff) applyPrintProcess(planes.R, planes.G, planes.B, g.W, g.H, s.colorIntensity, s.process);
    if (s.gateWeave > 0.0) applyGateWeave(R, G, B, g.W, g.H, s.gateWeave, s.time, s.scaleX, s.scaleY, A);
    if (s.blackWhite > 0.0)
        overSamples([&](int64_t b, int64_t e) { applyBlackWhite(planes.R, planes.G, planes.B, b, e, s.blackWhite); });
    if (s.sceneFit)
        overSamples([&](int64_t b, int64_t e) { applySceneFit(planes.R, planes.G, planes.B, b, e, s.colorIntensity); });

    // Scratch planes: the output LUT in the LogC4 domain reads its input here.
    BorrowedPlanes lutPlanes;
    WriteState ws;
    if (s.outputLutActive) {
        const LUT3D& lut = *s.outputLut;
        if (!s.outputLutLogC4) {
            overSamples(
                [&](int64_t b, int64_t e) { encodeFromLinearAWG4(planes.R, planes.G, planes.B, b, e, s.io); });
            applyCubeLut(R, G, B, g.W, g.H, s.outputLutStrength, lut);
            ws.planesEncoded = true;
        } else {
            std::vector<float>* scratch[3] = {&lutPlanes.borrow(count), &lutPlanes.borrow(count),
                                              &lutPlanes.borrow(count)};
            const float* src[3] = {planes.R, planes.G, planes.B};
            float* L[3] = {scratch[0]->data(), scratch[1]->data(), scratch[2]->data()};
            overSamples([&](int64_t b, int64_t e) {
                for (int k = 0; k < 3; ++k) std::memcpy(L[k] + b, src[k] + b, size_t(e - b) * sizeof(float));
                encodeFromLinearAWG4(L[0], L[1], L[2], b, e, IOSpace::LogC4AWG4);
            });
            applyCubeLut(*scratch[0], *scratch[1], *scratch[2], g.W, g.H, 1.0, lut);
            ws.lutPlanesReady = true;
            for (int k = 0; k < 3; ++k) ws.L[k] = scratch[k]->data();
        }
    }

    const OfxRectI region = writeRegion(g);
    if (region.x2 <= region.x1 || region.y2 <= region.y1) return;
    withPixelFormat(g, planes.A != nullptr, [&](auto format) {
        withFlag(ws.lutPlanesReady, [&](auto lutBlend) {
            using F = decltype(format);
            parallelFor(region.y1, region.y2, [&](int y0, int y1) {
                writeRows<F, lutBlend()>(s, g, planes, ws, region, y0, y1);
            });
        });
    });
}

}  // namespace sorvel

#include "plugin/cpu_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour/colorspace.h"
#include "lut/output_lut_cache.h"
#include "parallel/parallel_pool.h"
#include "plugin/plane_pool.h"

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

// Unpacks each row into the planes as code values (unpremultiplied), then
// decodes the row in place with the vectorised plane decode.
template <int Depth>
void decodeRows(const FrameSettings& s, const FrameGeometry& g, const Planes& p, int y0, int y1)
{
    const int cb = g.componentBytes;
    const bool hasAlpha = g.componentCount == 4;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = g.srcData + int64_t(y) * g.srcRowBytes;
        const int64_t base = int64_t(y) * g.W;
        for (int x = 0; x < g.W; ++x) {
            const uint8_t* px = row + int64_t(x) * g.pixelBytes;
            double r = loadComponent<Depth>(px);
            double gr = loadComponent<Depth>(px + cb);
            double b = loadComponent<Depth>(px + 2 * cb);
            const double a = hasAlpha ? loadComponent<Depth>(px + 3 * cb) : 1.0;
            if (p.A != nullptr) p.A[base + x] = float(clampAlpha(a));
            if (g.premultiplied) {
                if (std::isfinite(a) && a > 1e-12) {
                    r /= a;
                    gr /= a;
                    b /= a;
                } else {
                    r = gr = b = 0.0;
                }
            }
            p.R[base + x] = float(r);
            p.G[base + x] = float(gr);
            p.B[base + x] = float(b);
        }
        decodeToLinearAWG4(p.R, p.G, p.B, base, base + g.W, s.io);
    }
}

struct WriteState {
    bool planesEncoded = false;  // the channel planes already hold final code values
    bool lutPlanesReady = false;  // the LogC4-domain LUT result waits in the scratch planes
    const float* L[3] = {nullptr, nullptr, nullptr};
};

template <int Depth>
void writeRows(const FrameSettings& s, const FrameGeometry& g, const Planes& p, const WriteState& ws,
               const OfxRectI& region, int y0, int y1)
{
    const int cb = g.componentBytes;
    const bool hasAlpha = g.componentCount == 4;
    const int n = region.x2 - region.x1;
    for (int y = y0; y < y1; ++y) {
        const int64_t i0 = int64_t(region.x1 - g.srcBounds.x1) + int64_t(y - g.srcBounds.y1) * g.W;
        if (!ws.planesEncoded) encodeFromLinearAWG4(p.R, p.G, p.B, i0, i0 + n, s.io);
        const uint8_t* srow = srcPixel(g, region.x1, y);
        uint8_t* drow = dstPixel(g, region.x1, y);
        for (int x = 0; x < n; ++x) {
            const int64_t i = i0 + x;
            const uint8_t* sp = srow + int64_t(x) * g.pixelBytes;
            uint8_t* dp = drow + int64_t(x) * g.pixelBytes;
            double a = 1.0;
            if (hasAlpha) a = p.A != nullptr ? double(p.A[i]) : loadComponent<Depth>(sp + 3 * cb);
            double c[3] = {p.R[i], p.G[i], p.B[i]};
            if (ws.lutPlanesReady)
                for (int k = 0; k < 3; ++k) c[k] += (double(ws.L[k][i]) - c[k]) * s.outputLutStrength;
            if (g.premultiplied)
                for (double& v : c) v *= a;
            for (int k = 0; k < 3; ++k) storeComponent<Depth>(dp + k * cb, c[k]);
            if (hasAlpha) {
                if (p.A != nullptr)
                    storeComponent<Depth>(dp + 3 * cb, a);
                else
                    std::memcpy(dp + 3 * cb, sp + 3 * cb, size_t(cb));
            }
        }
    }
}

template <typename Fn>
void withDepth(int depthId, Fn&& fn)
{
    switch (depthId) {
        case 0: fn(std::integral_constant<int, 0>{}); break;
        case 1: fn(std::integral_constant<int, 1>{}); break;
        default: fn(std::integral_constant<int, 2>{}); break;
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

    withDepth(g.depthId, [&](auto depth) {
        parallelFor(0, g.H, [&](int y0, int y1) { decodeRows<depth()>(s, g, planes, y0, y1); });
    });

    // Scratch planes: the output LUT in the LogC4 domain reads its input here.
    BorrowedPlanes lutPlanes;
    WriteState ws;
    if (s.outputLutActive) {
        const LUT3D& lut = *s.outputLut;
        if (!s.outputLutLogC4) {
            parallelFor(0, g.H, [&](int y0, int y1) {
                encodeFromLinearAWG4(planes.R, planes.G, planes.B, int64_t(y0) * g.W, int64_t(y1) * g.W, s.io);
            });
            applyCubeLut(R, G, B, g.W, g.H, s.outputLutStrength, lut);
            ws.planesEncoded = true;
        } else {
            std::vector<float>* scratch[3] = {&lutPlanes.borrow(count), &lutPlanes.borrow(count),
                                              &lutPlanes.borrow(count)};
            const float* src[3] = {planes.R, planes.G, planes.B};
            parallelFor(0, g.H, [&](int y0, int y1) {
                for (int k = 0; k < 3; ++k)
                    for (int64_t i = int64_t(y0) * g.W; i < int64_t(y1) * g.W; ++i)
                        (*scratch[k])[i] = float(logc4::encode(src[k][i]));
            });
            applyCubeLut(*scratch[0], *scratch[1], *scratch[2], g.W, g.H, 1.0, lut);
            ws.lutPlanesReady = true;
            for (int k = 0; k < 3; ++k) ws.L[k] = scratch[k]->data();
        }
    }

    const OfxRectI region = writeRegion(g);
    if (region.x2 <= region.x1 || region.y2 <= region.y1) return;
    withDepth(g.depthId, [&](auto depth) {
        parallelFor(region.y1, region.y2,
                    [&](int y0, int y1) { writeRows<depth()>(s, g, planes, ws, region, y0, y1); });
    });
}

}  // namespace sorvel

#include "looks/look_apply.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "colour/colorspace.h"
#include "colour/target_clones.h"
#include "colour/vector_math.h"
#include "looks/print_catalogue.h"
#include "parallel/parallel_pool.h"

namespace sorvel {

namespace {

// logc4::encode and the LogC4 decode, written out so the loops around them
// vectorise; the look tests hold them to the colour functions bit for bit.
[[gnu::always_inline]] inline double encodeCode(double x, double s, double t) {
    const double logSeg = ((vecmath::log2(logc4::a * x + 64.0) - 6.0) / 14.0) * logc4::b + logc4::c;
    const double linSeg = (x - t) / s;
    return x >= t ? logSeg : linSeg;
}

[[gnu::always_inline]] inline double decodeCode(double v, double s, double t) {
    const double logSeg = (vecmath::exp2(14.0 * (v - logc4::c) / logc4::b + 6.0) - 64.0) / logc4::a;
    const double linSeg = v * s + t;
    return v >= 0.0 ? logSeg : linSeg;
}

// Samples per block of the LogC4 look: encode, look up and decode each run
// over a block held on the stack.
constexpr std::size_t kLookBlock = 512;

struct CodeBlock {
    double r[kLookBlock];
    double g[kLookBlock];
    double b[kLookBlock];
};

HALVORN_TARGET_CLONES void encodeBlock(const float* R, const float* G, const float* B, std::size_t n,
                                     CodeBlock& e) {
    const double s = logc4::s();
    const double t = logc4::t();
    for (std::size_t i = 0; i < n; ++i) {
        e.r[i] = encodeCode(R[i], s, t);
        e.g[i] = encodeCode(G[i], s, t);
        e.b[i] = encodeCode(B[i], s, t);
    }
}

HALVORN_TARGET_CLONES void decodeBlock(const CodeBlock& m, std::size_t n, float* R, float* G, float* B) {
    const double s = logc4::s();
    const double t = logc4::t();
    for (std::size_t i = 0; i < n; ++i) {
        R[i] = static_cast<float>(decodeCode(m.r[i], s, t));
        G[i] = static_cast<float>(decodeCode(m.g[i], s, t));
        B[i] = static_cast<float>(decodeCode(m.b[i], s, t));
    }
}

// sampleLutTetrahedral over a block, without branches so the loop
// vectorises, with the same arithmetic: the same clamped fractions, the same
// tetrahedron for ties (an axis steps before another when its fraction is
// larger, or equal and it comes first in x, y, z) and the same float sums in
// x, y, z order. The look tests hold the two together bit for bit.
struct BlockSampler {
    const float* data;  // the entries as consecutive R, G, B floats
    int last;           // size - 2, the highest cell index
    int sy;             // entries per green step
    int sz;             // entries per blue step
    double lo[3];       // domain minimum per axis
    double span[3];     // domain maximum - minimum per axis
    double scale[3];    // size - 1, or 0 for an axis with unusable bounds
};

BlockSampler samplerFor(const LUT3D& lut) {
    BlockSampler s{};
    static_assert(sizeof(RGB) == 3 * sizeof(float));
    s.data = &lut.data.data()->r;
    s.last = lut.size - 2;
    s.sy = lut.size;
    s.sz = lut.size * lut.size;
    const float lo[3] = {lut.domainMin.r, lut.domainMin.g, lut.domainMin.b};
    const float hi[3] = {lut.domainMax.r, lut.domainMax.g, lut.domainMax.b};
    for (int k = 0; k < 3; ++k) {
        const bool usable = std::isfinite(lo[k]) && std::isfinite(hi[k]) && hi[k] > lo[k];
        s.lo[k] = lo[k];
        s.span[k] = static_cast<double>(hi[k]) - lo[k];
        s.scale[k] = usable ? lut.size - 1 : 0.0;
    }
    return s;
}

// Grid position of v on axis k: the fraction of the domain clamped to [0, 1]
// (NaN and -inf give 0, +inf 1), times size - 1.
[[gnu::always_inline]] inline double gridPosition(const BlockSampler& s, int k, double v) {
    const double q = (v - s.lo[k]) / s.span[k];
    const double clamped = q >= 0.0 ? (q <= 1.0 ? q : 1.0) : 0.0;
    return clamped * s.scale[k];
}

[[gnu::always_inline]] inline float tetraSum(float c000, float dx, double tx, float dy, double ty, float dz,
                                             double tz) {
    return c000 + static_cast<float>(tx * dx) + static_cast<float>(ty * dy) + static_cast<float>(tz * dz);
}

// Looks up every sample of the block and moves it towards the result by c.
HALVORN_TARGET_CLONES void lookupBlock(const BlockSampler& s, CodeBlock& __restrict v, int n, double c) {
    const float* __restrict d = s.data;
    const int dx = 3;
    const int dy = 3 * s.sy;
    const int dz = 3 * s.sz;
    for (int i = 0; i < n; ++i) {
        const double fr = gridPosition(s, 0, v.r[i]);
        const double fg = gridPosition(s, 1, v.g[i]);
        const double fb = gridPosition(s, 2, v.b[i]);
        // Positions are never negative, so truncation is the floor.
        const int ir = std::min(static_cast<int>(fr), s.last);
        const int ig = std::min(static_cast<int>(fg), s.last);
        const int ib = std::min(static_cast<int>(fb), s.last);
        const double tx = fr - ir;
        const double ty = fg - ig;
        const double tz = fb - ib;
        const int cell = 3 * (ib * s.sz + ig * s.sy + ir);
        const int x0 = cell + (ty > tx ? dy : 0) + (tz > tx ? dz : 0);
        const int y0 = cell + (tx >= ty ? dx : 0) + (tz > ty ? dz : 0);
        const int z0 = cell + (tx >= tz ? dx : 0) + (ty >= tz ? dy : 0);
        double o[3];
        for (int ch = 0; ch < 3; ++ch) {
            o[ch] = tetraSum(d[cell + ch], d[x0 + dx + ch] - d[x0 + ch], tx, d[y0 + dy + ch] - d[y0 + ch], ty,
                             d[z0 + dz + ch] - d[z0 + ch], tz);
        }
        v.r[i] += (o[0] - v.r[i]) * c;
        v.g[i] += (o[1] - v.g[i]) * c;
        v.b[i] += (o[2] - v.b[i]) * c;
    }
}

// The blend happens between LogC4 codes.
void lookRowsLogC4(float* R, float* G, float* B, std::size_t n, double c, const BlockSampler& s) {
    CodeBlock codes;
    for (std::size_t first = 0; first < n; first += kLookBlock) {
        const std::size_t m = std::min(kLookBlock, n - first);
        encodeBlock(R + first, G + first, B + first, m, codes);
        lookupBlock(s, codes, static_cast<int>(m), c);
        decodeBlock(codes, m, R + first, G + first, B + first);
    }
}

void lookRowsLinear(float* R, float* G, float* B, std::size_t n, double c, const BlockSampler& s) {
    CodeBlock values;
    for (std::size_t first = 0; first < n; first += kLookBlock) {
        const std::size_t m = std::min(kLookBlock, n - first);
        for (std::size_t i = 0; i < m; ++i) {
            values.r[i] = R[first + i];
            values.g[i] = G[first + i];
            values.b[i] = B[first + i];
        }
        lookupBlock(s, values, static_cast<int>(m), c);
        for (std::size_t i = 0; i < m; ++i) {
            R[first + i] = static_cast<float>(values.r[i]);
            G[first + i] = static_cast<float>(values.g[i]);
            B[first + i] = static_cast<float>(values.b[i]);
        }
    }
}

// Strength k in [0, 1]; k = 0 leaves only the LogC4 round trip.
HALVORN_TARGET_CLONES void sceneFitRange(float* R, float* G, float* B, int64_t begin, int64_t end, double k) {
    const double s = logc4::s();
    const double t = logc4::t();
    for (int64_t i = begin; i < end; ++i) {
        double code[3] = {encodeCode(R[i], s, t), encodeCode(G[i], s, t), encodeCode(B[i], s, t)};
        if (k > 0.0) {
            const double y = 0.2126 * code[0] + 0.7152 * code[1] + 0.0722 * code[2];
            const double terms[7] = {code[0], code[1], code[2], y, y * y, y * y * y, 1.0};
            double fitted[3];
            for (int ch = 0; ch < 3; ++ch) {
                double n = 0.0;
                for (int term = 0; term < 7; ++term) {
                    n += kSceneFit[ch][term] * terms[term];
                }
                fitted[ch] = std::max(n, 0.0);
            }
            for (int ch = 0; ch < 3; ++ch) {
                code[ch] += (fitted[ch] - code[ch]) * k;
            }
        }
        R[i] = static_cast<float>(decodeCode(code[0], s, t));
        G[i] = static_cast<float>(decodeCode(code[1], s, t));
        B[i] = static_cast<float>(decodeCode(code[2], s, t));
    }
}

}  // namespace

double clampColourIntensity(double c) {
    if (std::isnan(c)) {
        return 0.0;
    }
    return std::clamp(c, 0.0, 1.0);
}

void applyPrintLut(float* R, float* G, float* B, int W, int H, double c, const LUT3D& lut) {
    if (W <= 0 || H <= 0) {
        return;
    }
    // Entry offsets are ints so the lookups can be gathered.
    if (lut.size > kMaxLookTableSize) {
        throw std::length_error("look table too large");
    }
    const double k = clampColourIntensity(c);
    const auto rows = lut.logDomain ? lookRowsLogC4 : lookRowsLinear;
    const BlockSampler sampler = samplerFor(lut);
    const std::size_t width = static_cast<std::size_t>(W);
    parallelFor(0, H, [&](int y0, int y1) {
        const std::size_t first = static_cast<std::size_t>(y0) * width;
        rows(R + first, G + first, B + first, static_cast<std::size_t>(y1 - y0) * width, k, sampler);
    });
}

void applyPrintProcess(float* R, float* G, float* B, int W, int H, double colorIntensity,
                       PrintProcess process) {
    if (process == kProcessOff || !(colorIntensity > 0.0)) {
        return;
    }
    applyPrintLut(R, G, B, W, H, colorIntensity, printLut(process));
}

void applyBlackWhite(float* R, float* G, float* B, int64_t begin, int64_t end, double amount) {
    for (int64_t i = begin; i < end; ++i) {
        const double luma = kAwg4LumaR * R[i] + kAwg4LumaG * G[i] + kAwg4LumaB * B[i];
        R[i] += static_cast<float>(amount * (luma - R[i]));
        G[i] += static_cast<float>(amount * (luma - G[i]));
        B[i] += static_cast<float>(amount * (luma - B[i]));
    }
}

void applySceneFit(float* R, float* G, float* B, int64_t begin, int64_t end, double strength) {
    sceneFitRange(R, G, B, begin, end, clampColourIntensity(strength));
}

}  // namespace sorvel

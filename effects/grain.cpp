#include "effects/grain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "colour/colorspace.h"
#include "colour/target_clones.h"
#include "effects/blur_passes.h"
#include "effects/frame_hash.h"
#include "parallel/balanced_for.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

// A sigma table as one linear piece per interval of code values, the two ends
// included as flat pieces, so every code value takes the same steps. The
// pieces hold what the interpolation between nodes i and i + 1 computes, so
// the results are those of the table itself. A row takes eight code values at
// a time: their pieces are counted with float compares and fetched by index
// from the sixteen slots of two vectors, one permute per quantity where
// selecting through all twelve pieces took eleven blends.
constexpr int kLanes = 8;
using Doubles = double __attribute__((vector_size(kLanes * sizeof(double))));
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Ints = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
using Slots = std::int64_t __attribute__((vector_size(kLanes * sizeof(std::int64_t))));

constexpr int kPieces = kGrainNodeCount + 1;
struct SigmaCurve {
    Doubles base[2], width[2], value[2], slope[2];  // piece p in slot p of the pair
    // A code lies beyond the piece k when code > above[k]: the largest float
    // at or below node k (for k < last, v > node), below the last node (v >= it).
    float above[kGrainNodeCount];
};

float floatAtOrBelow(double d) {
    const float f = static_cast<float>(d);
    return static_cast<double>(f) > d ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

SigmaCurve sigmaCurve(const double* table) {
    constexpr int last = kGrainNodeCount - 1;
    double base[2 * kLanes] = {}, width[2 * kLanes] = {}, value[2 * kLanes] = {}, slope[2 * kLanes] = {};
    for (int i = 0; i < last; ++i) {
        base[i + 1] = GRAIN_NODE_Y[i];
        width[i + 1] = GRAIN_NODE_Y[i + 1] - GRAIN_NODE_Y[i];
        value[i + 1] = table[i];
        slope[i + 1] = table[i + 1] - table[i];
    }
    // The ends: value + 0 * t with t = v, finite.
    width[0] = width[kPieces - 1] = 1.0;
    value[0] = table[0];
    value[kPieces - 1] = table[last];
    SigmaCurve c{};
    for (int h = 0; h < 2; ++h)
        for (int j = 0; j < kLanes; ++j) {
            c.base[h][j] = base[h * kLanes + j];
            c.width[h][j] = width[h * kLanes + j];
            c.value[h][j] = value[h * kLanes + j];
            c.slope[h][j] = slope[h * kLanes + j];
        }
    for (int k = 0; k < last; ++k) c.above[k] = floatAtOrBelow(GRAIN_NODE_Y[k]);
    const float lastNode = floatAtOrBelow(GRAIN_NODE_Y[last]);
    c.above[last] = static_cast<double>(lastNode) == GRAIN_NODE_Y[last] ? std::nextafter(lastNode, 0.0f) : lastNode;
    return c;
}

// Sigma of eight codes.
[[gnu::always_inline]] inline void sigmaLanes(const float* codes, const SigmaCurve& c, double* sigma) {
    Floats code;
    std::memcpy(&code, codes, sizeof code);
    // NaN and codes at or below the first node count no piece; +inf all.
    Ints piece = {};
    for (int k = 0; k < kGrainNodeCount; ++k) piece -= code > c.above[k];  // a true compare is -1
    const Slots slot = __builtin_convertvector(piece, Slots);
    const Doubles base = __builtin_shuffle(c.base[0], c.base[1], slot);
    const Doubles width = __builtin_shuffle(c.width[0], c.width[1], slot);
    const Doubles value = __builtin_shuffle(c.value[0], c.value[1], slot);
    const Doubles slope = __builtin_shuffle(c.slope[0], c.slope[1], slot);
    // NaN and negative codes fail the first test; +inf passes both.
    const Doubles d = __builtin_convertvector(code, Doubles);
    const Doubles v = d > 0.0 ? (d < 1.0 ? d : 1.0) : 0.0;
    const Doubles s = value + slope * ((v - base) / width);
    std::memcpy(sigma, &s, sizeof s);
}

// Sigma of n <= kChunk codes into a buffer of kChunk; the last block reads a
// padded copy.
constexpr int kChunk = 256;
[[gnu::always_inline]] inline void sigmaChunk(const float* code, int n, const SigmaCurve& c, double* sigma) {
    int j = 0;
    for (; j + kLanes <= n; j += kLanes) sigmaLanes(code + j, c, sigma + j);
    if (j < n) {
        float rest[kLanes] = {};
        std::memcpy(rest, code + j, (n - j) * sizeof(float));
        sigmaLanes(rest, c, sigma + j);
    }
}

struct NoiseRows {
    const std::uint32_t* colKey;  // column part of the hash key, per column
    const float* code[3];
    float* noise[3];
    const SigmaCurve* curve[3];
    double intensity;
    int W;
    bool mono;  // channel 0's field, scaled by each channel's sigma
};

// One channel's noise over a row for the row's folded key (XOR commutes).
HALVORN_TARGET_CLONES void fieldRow(const std::uint32_t* colKey, std::uint32_t key, const float* in,
                                    const SigmaCurve& curve, double intensity, float* out, int W) {
    const SigmaCurve c = curve;  // a copy no store of the row can alias
    alignas(64) double sigma[kChunk];
    for (int x0 = 0; x0 < W; x0 += kChunk) {
        const int n = std::min(kChunk, W - x0);
        sigmaChunk(in + x0, n, c, sigma);
        const std::uint32_t* k = colKey + x0;
        float* o = out + x0;
        for (int j = 0; j < n; ++j) o[j] = static_cast<float>(intensity * sigma[j] * grain_gauss_of_key(key ^ k[j]));
    }
}

// Channel 0's field for all three channels.
HALVORN_TARGET_CLONES void monoRow(const std::uint32_t* colKey, std::uint32_t key, const float* inR, const float* inG,
                                   const float* inB, const SigmaCurve* const (&curve)[3], double intensity,
                                   float* __restrict outR, float* __restrict outG, float* __restrict outB, int W) {
    const SigmaCurve cR = *curve[0], cG = *curve[1], cB = *curve[2];
    alignas(64) double sR[kChunk], sG[kChunk], sB[kChunk];
    for (int x0 = 0; x0 < W; x0 += kChunk) {
        const int n = std::min(kChunk, W - x0);
        sigmaChunk(inR + x0, n, cR, sR);
        sigmaChunk(inG + x0, n, cG, sG);
        sigmaChunk(inB + x0, n, cB, sB);
        const std::uint32_t* k = colKey + x0;
        float* oR = outR + x0;
        float* oG = outG + x0;
        float* oB = outB + x0;
        for (int j = 0; j < n; ++j) {
            const double z = grain_gauss_of_key(key ^ k[j]);
            oR[j] = static_cast<float>(intensity * sR[j] * z);
            oG[j] = static_cast<float>(intensity * sG[j] * z);
            oB[j] = static_cast<float>(intensity * sB[j] * z);
        }
    }
}

void noiseRow(const NoiseRows& q, std::uint32_t rowKey, std::size_t row) {
    if (q.mono) {
        monoRow(q.colKey, rowKey, q.code[0] + row, q.code[1] + row, q.code[2] + row, q.curve, q.intensity,
                q.noise[0] + row, q.noise[1] + row, q.noise[2] + row, q.W);
        return;
    }
    for (int c = 0; c < 3; ++c)
        fieldRow(q.colKey, rowKey ^ (static_cast<std::uint32_t>(c) * kGrainKeyChannel), q.code[c] + row, *q.curve[c],
                 q.intensity, q.noise[c] + row, q.W);
}

struct Coupling {
    double rg, gb, br;
};

// Six distinct planes, as the noise rows.
HALVORN_TARGET_CLONES void coupleAndAdd(const Coupling& k, const float* __restrict nR, const float* __restrict nG,
                                        const float* __restrict nB, float* __restrict R, float* __restrict G,
                                        float* __restrict B, std::size_t begin, std::size_t end) {
    const double rg = k.rg, gb = k.gb, br = k.br;
    for (std::size_t i = begin; i < end; ++i) grain_couple(rg, gb, br, nR[i], nG[i], nB[i], &R[i], &G[i], &B[i]);
}

}  // namespace

double grainSigma(float code, const double* table) {
    const float codes[kLanes] = {code};
    double sigma[kLanes];
    sigmaLanes(codes, sigmaCurve(table), sigma);
    return sigma[0];
}

double grainCellSize(double renderScale) { return renderScale > 0.0 && std::isfinite(renderScale) ? renderScale : 1.0; }

int grainCell(int i, int origin, double cell) {
    return saturatingFloor((static_cast<double>(i) + static_cast<double>(origin)) / cell);
}

bool grainActive(double intensity, NegativeStock stock) {
    return intensity > 0.0 && std::isfinite(intensity) && stock != NegativeStock::Off;
}

namespace {

// The planes are LogC4 codes, or (linear) scene-linear values that each row
// leaves for codes in the noise pass and comes back from in the coupling pass.
void grainPlanes(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double intensity,
                 NegativeStock stock, double time, double scaleX, double scaleY, double renderScaleX,
                 double renderScaleY, int originX, int originY, bool linear) {
    const GrainProfile p = grainProfile(stock);
    const int frame = frameNumber(time);
    const double cellX = grainCellSize(renderScaleX);
    const double cellY = grainCellSize(renderScaleY);
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);

    // Pooled planes: the noise pass writes every sample before anything reads it.
    BorrowedPlanes scratch;
    float* nR = scratch.borrow(n).data();
    float* nG = scratch.borrow(n).data();
    float* nB = scratch.borrow(n).data();

    std::vector<std::uint32_t> colKey(W);
    for (int x = 0; x < W; ++x) colKey[x] = static_cast<std::uint32_t>(grainCell(x, originX, cellX)) * kGrainKeyX;
    const std::uint32_t frameKey = p.seed ^ (static_cast<std::uint32_t>(frame) * kGrainKeyFrame);
    const SigmaCurve curves[3] = {sigmaCurve(p.sigR), sigmaCurve(p.sigG), sigmaCurve(p.sigB)};
    const NoiseRows q{colKey.data(),
                      {R.data(), G.data(), B.data()},
                      {nR, nG, nB},
                      {&curves[0], &curves[1], &curves[2]},
                      intensity,
                      W,
                      p.mono};
    const Coupling k{p.corrRG, p.corrGB, p.corrBR};
    float* wr = R.data();
    float* wg = G.data();
    float* wb = B.data();

    // Noise, grain size and coupling in one trip to the pool. The grain-size
    // kernels are built before any pass runs, so a radius out of range leaves
    // the planes untouched. The amplitude-scaled noise is blurred and not
    // renormalised.
    BlurPasses passes;
    passes.addRows(H, n, [&, wr, wg, wb](int y0, int y1) {
        if (linear)
            encodeFromLinearAWG4(wr, wg, wb, int64_t(y0) * W, int64_t(y1) * W, IOSpace::LogC4AWG4);
        for (int y = y0; y < y1; ++y)
            noiseRow(q, frameKey ^ (static_cast<std::uint32_t>(grainCell(y, originY, cellY)) * kGrainKeyY),
                     static_cast<std::size_t>(y) * W);
    });
    const BlurJob size[3] = {inPlaceBlur(nR, W, H, p.sizeR * scaleX, p.sizeR * scaleY),
                             inPlaceBlur(nG, W, H, p.sizeG * scaleX, p.sizeG * scaleY),
                             inPlaceBlur(nB, W, H, p.sizeB * scaleX, p.sizeB * scaleY)};
    passes.addBlurs(size);
    passes.addRows(H, n, [&, wr, wg, wb](int y0, int y1) {
        const std::size_t begin = static_cast<std::size_t>(y0) * W;
        const std::size_t end = static_cast<std::size_t>(y1) * W;
        coupleAndAdd(k, nR, nG, nB, wr, wg, wb, begin, end);
        if (linear) decodeToLinearAWG4(wr, wg, wb, int64_t(begin), int64_t(end), IOSpace::LogC4AWG4);
    });
    passes.run();
}

}  // namespace

void applyGrain(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double intensity,
                NegativeStock stock, double time, double scaleX, double scaleY, double renderScaleX,
                double renderScaleY, int originX, int originY) {
    if (!grainActive(intensity, stock) || W < 1 || H < 1) return;
    grainPlanes(R, G, B, W, H, intensity, stock, time, scaleX, scaleY, renderScaleX, renderScaleY, originX, originY,
                false);
}

void applyGrainOnLinear(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                        double intensity, NegativeStock stock, double time, double scaleX, double scaleY,
                        double renderScaleX, double renderScaleY, int originX, int originY) {
    if (W < 1 || H < 1) return;
    if (grainActive(intensity, stock)) {
        grainPlanes(R, G, B, W, H, intensity, stock, time, scaleX, scaleY, renderScaleX, renderScaleY, originX,
                    originY, true);
        return;
    }
    // No grain: the round trip alone.
    float* r = R.data();
    float* g = G.data();
    float* b = B.data();
    parallelForBalanced(0, H, [=](int y0, int y1) {
        encodeFromLinearAWG4(r, g, b, int64_t(y0) * W, int64_t(y1) * W, IOSpace::LogC4AWG4);
        decodeToLinearAWG4(r, g, b, int64_t(y0) * W, int64_t(y1) * W, IOSpace::LogC4AWG4);
    });
}

}  // namespace sorvel

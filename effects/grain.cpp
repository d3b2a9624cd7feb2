#include "effects/grain.h"

#include <cmath>
#include <cstddef>

#include "colour/colorspace.h"
#include "colour/target_clones.h"
#include "effects/blur_passes.h"
#include "effects/frame_hash.h"
#include "parallel/balanced_for.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

// A sigma table as one linear piece per interval of code values, the two ends
// included as flat pieces, so every code value takes the same steps and a
// row's lookups vectorise. The pieces hold what the interpolation between
// nodes i and i + 1 computes, so the results are those of the table itself.
constexpr int kPieces = kGrainNodeCount + 1;
struct SigmaCurve {
    double base[kPieces], width[kPieces], value[kPieces], slope[kPieces];
};

SigmaCurve sigmaCurve(const double* table) {
    constexpr int last = kGrainNodeCount - 1;
    SigmaCurve c{};
    for (int i = 0; i < last; ++i) {
        c.base[i + 1] = GRAIN_NODE_Y[i];
        c.width[i + 1] = GRAIN_NODE_Y[i + 1] - GRAIN_NODE_Y[i];
        c.value[i + 1] = table[i];
        c.slope[i + 1] = table[i + 1] - table[i];
    }
    // The ends: value + 0 * t with t = v, finite.
    c.width[0] = c.width[kPieces - 1] = 1.0;
    c.value[0] = table[0];
    c.value[kPieces - 1] = table[last];
    return c;
}

inline double sigmaAt(float code, const SigmaCurve& c) {
    constexpr int last = kGrainNodeCount - 1;
    // NaN and negative codes fail the first test; +inf passes both.
    const double v = code > 0.0f ? (code < 1.0f ? static_cast<double>(code) : 1.0) : 0.0;
    // Piece 0 for v <= node[0], i + 1 for node[i] < v <= node[i + 1], the
    // last for v >= node[last]; chosen by selects, which vectorise without
    // gathers.
    double base = c.base[0], width = c.width[0], value = c.value[0], slope = c.slope[0];
    for (int k = 1; k < kPieces; ++k) {
        const bool in = k < kPieces - 1 ? v > GRAIN_NODE_Y[k - 1] : v >= GRAIN_NODE_Y[last];
        base = in ? c.base[k] : base;
        width = in ? c.width[k] : width;
        value = in ? c.value[k] : value;
        slope = in ? c.slope[k] : slope;
    }
    return value + slope * ((v - base) / width);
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
    // A local copy: GCC if-converts the selects only for loads it knows are valid.
    const SigmaCurve c = curve;
    for (int x = 0; x < W; ++x)
        out[x] = static_cast<float>(intensity * sigmaAt(in[x], c) * grain_gauss_of_key(key ^ colKey[x]));
}

// Channel 0's field for all three channels. The planes are distinct; saying
// so keeps the alias checks few enough for the loop to vectorise.
HALVORN_TARGET_CLONES void monoRow(const std::uint32_t* colKey, std::uint32_t key, const float* __restrict inR,
                                   const float* __restrict inG, const float* __restrict inB,
                                   const SigmaCurve* const (&curve)[3], double intensity, float* __restrict outR,
                                   float* __restrict outG, float* __restrict outB, int W) {
    const SigmaCurve cR = *curve[0], cG = *curve[1], cB = *curve[2];
    for (int x = 0; x < W; ++x) {
        const double z = grain_gauss_of_key(key ^ colKey[x]);
        outR[x] = static_cast<float>(intensity * sigmaAt(inR[x], cR) * z);
        outG[x] = static_cast<float>(intensity * sigmaAt(inG[x], cG) * z);
        outB[x] = static_cast<float>(intensity * sigmaAt(inB[x], cB) * z);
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

double grainSigma(float code, const double* table) { return sigmaAt(code, sigmaCurve(table)); }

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

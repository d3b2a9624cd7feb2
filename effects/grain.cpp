#include "effects/grain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "colour/colorspace.h"
#include "colour/target_clones.h"
#include "effects/blur_passes.h"
#include "effects/frame_hash.h"
#include "effects/grain_sigma.h"
#include "parallel/balanced_for.h"
#include "parallel/plane_pool.h"

namespace sorvel {
namespace {

// Rows go through sigma in chunks: a buffer on the stack, read by the noise
// loop that follows.
constexpr int kChunk = 256;
using grainsigma::Curve;

struct NoiseRows {
    const std::uint32_t* colKey;  // column part of the hash key, per column
    const float* code[3];
    float* noise[3];
    const Curve* curve[3];
    double intensity;
    int W;
    bool mono;     // channel 0's field, scaled by each channel's sigma
    bool permute;  // the form of sigma for the clone that runs
};

// One channel's noise over a row for the row's folded key (XOR commutes).
HALVORN_TARGET_CLONES void fieldRow(const std::uint32_t* colKey, std::uint32_t key, const float* in,
                                    const Curve& curve, bool permute, double intensity, float* out, int W) {
    // A local copy: GCC if-converts the selects only for loads it knows are
    // valid, and no store of the row can alias it.
    const Curve c = curve;
    alignas(64) double sigma[kChunk];
    for (int x0 = 0; x0 < W; x0 += kChunk) {
        const int n = std::min(kChunk, W - x0);
        grainsigma::row(in + x0, n, c, permute, sigma);
        const std::uint32_t* k = colKey + x0;
        float* o = out + x0;
        for (int j = 0; j < n; ++j) o[j] = static_cast<float>(intensity * sigma[j] * grain_gauss_of_key(key ^ k[j]));
    }
}

// Channel 0's field for all three channels.
HALVORN_TARGET_CLONES void monoRow(const std::uint32_t* colKey, std::uint32_t key, const float* inR, const float* inG,
                                   const float* inB, const Curve* const (&curve)[3], bool permute, double intensity,
                                   float* __restrict outR, float* __restrict outG, float* __restrict outB, int W) {
    const Curve cR = *curve[0], cG = *curve[1], cB = *curve[2];
    alignas(64) double sR[kChunk], sG[kChunk], sB[kChunk];
    for (int x0 = 0; x0 < W; x0 += kChunk) {
        const int n = std::min(kChunk, W - x0);
        grainsigma::row(inR + x0, n, cR, permute, sR);
        grainsigma::row(inG + x0, n, cG, permute, sG);
        grainsigma::row(inB + x0, n, cB, permute, sB);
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
        monoRow(q.colKey, rowKey, q.code[0] + row, q.code[1] + row, q.code[2] + row, q.curve, q.permute, q.intensity,
                q.noise[0] + row, q.noise[1] + row, q.noise[2] + row, q.W);
        return;
    }
    for (int c = 0; c < 3; ++c)
        fieldRow(q.colKey, rowKey ^ (static_cast<std::uint32_t>(c) * kGrainKeyChannel), q.code[c] + row, *q.curve[c],
                 q.permute, q.intensity, q.noise[c] + row, q.W);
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
    double sigma[grainsigma::kLanes];
    grainsigma::row(&code, 1, grainsigma::curve(table), wideClonesRun(), sigma);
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
                 double renderScaleY, int originX, int originY, bool linear, const LinearRowsHook& after) {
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
    const Curve curves[3] = {grainsigma::curve(p.sigR), grainsigma::curve(p.sigG), grainsigma::curve(p.sigB)};
    const NoiseRows q{colKey.data(),
                      {R.data(), G.data(), B.data()},
                      {nR, nG, nB},
                      {&curves[0], &curves[1], &curves[2]},
                      intensity,
                      W,
                      p.mono,
                      wideClonesRun()};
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
        for (int y = y0; y < y1; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * W;
            if (linear) encodeFromLinearAWG4(wr, wg, wb, int64_t(row), int64_t(row) + W, IOSpace::LogC4AWG4);
            noiseRow(q, frameKey ^ (static_cast<std::uint32_t>(grainCell(y, originY, cellY)) * kGrainKeyY), row);
        }
    });
    const BlurJob size[3] = {inPlaceBlur(nR, W, H, p.sizeR * scaleX, p.sizeR * scaleY),
                             inPlaceBlur(nG, W, H, p.sizeG * scaleX, p.sizeG * scaleY),
                             inPlaceBlur(nB, W, H, p.sizeB * scaleX, p.sizeB * scaleY)};
    passes.addBlurs(size);
    // Row by row here and in the noise pass, so each step finds the row the
    // one before it left still in cache.
    passes.addRows(H, n, [&, wr, wg, wb](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::size_t begin = static_cast<std::size_t>(y) * W;
            const std::size_t end = begin + static_cast<std::size_t>(W);
            coupleAndAdd(k, nR, nG, nB, wr, wg, wb, begin, end);
            if (linear) decodeToLinearAWG4(wr, wg, wb, int64_t(begin), int64_t(end), IOSpace::LogC4AWG4);
            if (after) after(wr + begin, wg + begin, wb + begin, static_cast<std::size_t>(W));
        }
    });
    passes.run();
}

}  // namespace

void applyGrain(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double intensity,
                NegativeStock stock, double time, double scaleX, double scaleY, double renderScaleX,
                double renderScaleY, int originX, int originY) {
    if (!grainActive(intensity, stock) || W < 1 || H < 1) return;
    grainPlanes(R, G, B, W, H, intensity, stock, time, scaleX, scaleY, renderScaleX, renderScaleY, originX, originY,
                false, {});
}

void applyGrainOnLinear(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                        double intensity, NegativeStock stock, double time, double scaleX, double scaleY,
                        double renderScaleX, double renderScaleY, int originX, int originY,
                        const LinearRowsHook& after) {
    if (W < 1 || H < 1) return;
    if (grainActive(intensity, stock)) {
        grainPlanes(R, G, B, W, H, intensity, stock, time, scaleX, scaleY, renderScaleX, renderScaleY, originX,
                    originY, true, after);
        return;
    }
    // No grain: the round trip alone.
    float* r = R.data();
    float* g = G.data();
    float* b = B.data();
    parallelForBalanced(0, H, [=, &after](int y0, int y1) {
        const int64_t begin = int64_t(y0) * W, end = int64_t(y1) * W;
        encodeFromLinearAWG4(r, g, b, begin, end, IOSpace::LogC4AWG4);
        decodeToLinearAWG4(r, g, b, begin, end, IOSpace::LogC4AWG4);
        if (after) after(r + begin, g + begin, b + begin, static_cast<std::size_t>(end - begin));
    });
}

}  // namespace sorvel

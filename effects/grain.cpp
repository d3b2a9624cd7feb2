#include "effects/grain.h"

#include <cmath>
#include <cstddef>
#include <memory>

#include "effects/blur.h"
#include "effects/frame_hash.h"
#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInv2Pow24 = 1.0 / 16777216.0;  // exact: the uniforms are 24-bit

// Cap of one channel: the value itself above 1.0, else 1.0 (also for NaN).
inline float capped(float before, double sum) {
    const double cap = before > 1.0f ? static_cast<double>(before) : 1.0;
    return sum > cap ? static_cast<float>(cap) : static_cast<float>(sum);
}

inline double sigmaAt(float code, const double* table) {
    constexpr int last = kGrainNodeCount - 1;
    // NaN and negative codes fail the first test; +inf passes both.
    const double v = code > 0.0f ? (code < 1.0f ? static_cast<double>(code) : 1.0) : 0.0;
    if (v <= GRAIN_NODE_Y[0]) return table[0];
    if (v >= GRAIN_NODE_Y[last]) return table[last];
    // The segment node[i] < v <= node[i + 1], counted without branches so
    // code values in any order cost the same.
    int i = 0;
    for (int k = 1; k < last; ++k) i += v > GRAIN_NODE_Y[k];
    const double t = (v - GRAIN_NODE_Y[i]) / (GRAIN_NODE_Y[i + 1] - GRAIN_NODE_Y[i]);
    return table[i] + (table[i + 1] - table[i]) * t;
}

}  // namespace

// Box-Muller; applyGrain runs the same steps stage by stage over a row, with
// the row and column parts of the key folded once each (XOR commutes).
double randomGauss(int x, int y, int channel, int frame, std::uint32_t seed) {
    const std::uint32_t h =
        seed ^ (static_cast<std::uint32_t>(x) * kGrainKeyX) ^ (static_cast<std::uint32_t>(y) * kGrainKeyY) ^
        (static_cast<std::uint32_t>(channel) * kGrainKeyChannel) ^ (static_cast<std::uint32_t>(frame) * kGrainKeyFrame);
    const std::uint32_t h1 = hash32(h);
    const std::uint32_t h2 = hash32(h1 ^ kGrainSecondSalt);
    const double u1 = (static_cast<double>(h1 & 0xffffffu) + 0.5) * kInv2Pow24;
    const double u2 = static_cast<double>(h2 & 0xffffffu) * kInv2Pow24;
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
    return z * kGrainGaussScale;
}

double grainSigma(float code, const double* table) { return sigmaAt(code, table); }

double grainCellSize(double renderScale) { return renderScale > 0.0 && std::isfinite(renderScale) ? renderScale : 1.0; }

int grainCell(int i, int origin, double cell) {
    return saturatingFloor((static_cast<double>(i) + static_cast<double>(origin)) / cell);
}

bool grainActive(double intensity, NegativeStock stock) {
    return intensity > 0.0 && std::isfinite(intensity) && stock != NegativeStock::Off;
}

void applyGrain(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double intensity,
                NegativeStock stock, double time, double scaleX, double scaleY, double renderScaleX,
                double renderScaleY, int originX, int originY) {
    if (!grainActive(intensity, stock) || W < 1 || H < 1) return;
    const GrainProfile p = grainProfile(stock);
    const int frame = frameNumber(time);
    const double cellX = grainCellSize(renderScaleX);
    const double cellY = grainCellSize(renderScaleY);
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);

    // Every sample is written by the noise pass, so no zero fill.
    const auto nR = std::make_unique_for_overwrite<float[]>(n);
    const auto nG = std::make_unique_for_overwrite<float[]>(n);
    const auto nB = std::make_unique_for_overwrite<float[]>(n);

    // Column part of the hash key, the same for every row.
    std::vector<std::uint32_t> colKey(W);
    for (int x = 0; x < W; ++x) colKey[x] = static_cast<std::uint32_t>(grainCell(x, originX, cellX)) * kGrainKeyX;
    const std::uint32_t frameKey = p.seed ^ (static_cast<std::uint32_t>(frame) * kGrainKeyFrame);

    // A row is generated one channel at a time in stages over the whole row,
    // so the hash keys vectorise and the library calls run back to back.
    // Mono stocks draw channel 0 once and scale it by each channel's sigma.
    const float* code[3] = {R.data(), G.data(), B.data()};
    float* noise[3] = {nR.get(), nG.get(), nB.get()};
    const double* tables[3] = {p.sigR, p.sigG, p.sigB};
    const int fields = p.mono ? 1 : 3;
    parallelFor(0, H, [&](int y0, int y1) {
        // Scratch rows of this task, reused by all its rows.
        std::vector<double> radius(W), angle(W);
        for (int y = y0; y < y1; ++y) {
            const std::uint32_t rowKey =
                frameKey ^ (static_cast<std::uint32_t>(grainCell(y, originY, cellY)) * kGrainKeyY);
            const std::size_t row = static_cast<std::size_t>(y) * W;
            for (int f = 0; f < fields; ++f) {
                const std::uint32_t key = rowKey ^ (static_cast<std::uint32_t>(f) * kGrainKeyChannel);
                for (int x = 0; x < W; ++x) {
                    const std::uint32_t h1 = hash32(key ^ colKey[x]);
                    const std::uint32_t h2 = hash32(h1 ^ kGrainSecondSalt);
                    radius[x] = (static_cast<double>(h1 & 0xffffffu) + 0.5) * kInv2Pow24;
                    angle[x] = static_cast<double>(h2 & 0xffffffu) * kInv2Pow24;
                }
                for (int x = 0; x < W; ++x) radius[x] = std::log(radius[x]);
                for (int x = 0; x < W; ++x) angle[x] = std::cos(kTwoPi * angle[x]);
                for (int x = 0; x < W; ++x) radius[x] = std::sqrt(-2.0 * radius[x]) * angle[x] * kGrainGaussScale;
                for (int c = f; c < (p.mono ? 3 : f + 1); ++c) {
                    const float* in = code[c] + row;
                    float* out = noise[c] + row;
                    for (int x = 0; x < W; ++x)
                        out[x] = static_cast<float>(intensity * sigmaAt(in[x], tables[c]) * radius[x]);
                }
            }
        }
    });

    // Grain size; the amplitude-scaled noise is blurred and not renormalised.
    blurSeparable(nR.get(), W, H, p.sizeR * scaleX, p.sizeR * scaleY);
    blurSeparable(nG.get(), W, H, p.sizeG * scaleX, p.sizeG * scaleY);
    blurSeparable(nB.get(), W, H, p.sizeB * scaleX, p.sizeB * scaleY);

    float* wr = R.data();
    float* wg = G.data();
    float* wb = B.data();
    parallelFor(0, H, [&, wr, wg, wb](int y0, int y1) {
        const std::size_t begin = static_cast<std::size_t>(y0) * W;
        const std::size_t end = static_cast<std::size_t>(y1) * W;
        for (std::size_t i = begin; i < end; ++i) {
            const double a = nR[i], c = nG[i], d = nB[i];
            const double sumR = wr[i] + (a + p.corrRG * c + p.corrBR * d);
            const double sumG = wg[i] + (c + p.corrRG * a + p.corrGB * d);
            const double sumB = wb[i] + (d + p.corrGB * c + p.corrBR * a);
            wr[i] = capped(wr[i], sumR);
            wg[i] = capped(wg[i], sumG);
            wb[i] = capped(wb[i], sumB);
        }
    });
}

}  // namespace sorvel

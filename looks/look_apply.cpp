/*
 * Runs the colour stages in place on three separate float planes. For a print look,
 * applyPrintProcess fetches the table and applyPrintLut prepares it once, then shares it read-only
 * between row ranges on the pool. Each range goes through applyPrintLutRows, which picks the LogC4
 * or the linear path. Black and white and the scene fit need no table and work directly on a
 * sample range.
 */
#include "looks/look_apply.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "colour/colorspace.h"
#include "colour/target_clones.h"
#include "looks/print_catalogue.h"
#include "lut/tetrahedral_block.h"
#include "parallel/parallel_pool.h"

namespace sorvel {

namespace {

HALVORN_TARGET_CLONES void encodeBlock(const float* R, const float* G, const float* B, std::size_t n,
                                     LutBlock& e) {
    for (std::size_t i = 0; i < n; ++i) {
        e.r[i] = logc4_encode(R[i]);
        e.g[i] = logc4_encode(G[i]);
        e.b[i] = logc4_encode(B[i]);
    }
}

HALVORN_TARGET_CLONES void decodeBlock(const LutBlock& m, std::size_t n, float* R, float* G, float* B) {
    for (std::size_t i = 0; i < n; ++i) {
        R[i] = static_cast<float>(logc4_decode(m.r[i]));
        G[i] = static_cast<float>(logc4_decode(m.g[i]));
        B[i] = static_cast<float>(logc4_decode(m.b[i]));
    }
}

// The blend happens between LogC4 codes.
void lookRowsLogC4(float* R, float* G, float* B, std::size_t n, double c, const BlockSampler& s) {
    LutBlock codes;
    for (std::size_t first = 0; first < n; first += kLutBlock) {
        // The last block takes what is left: with n = 2 * kLutBlock + 5 the third pass has m = 5.
        // Only the first m entries of codes are then written and read back.
        const std::size_t m = std::min(kLutBlock, n - first);
        encodeBlock(R + first, G + first, B + first, m, codes);
        lookupBlock(s, codes, static_cast<int>(m), c);
        decodeBlock(codes, m, R + first, G + first, B + first);
    }
}

// Strength k in [0, 1]; k = 0 leaves only the LogC4 round trip.
HALVORN_TARGET_CLONES void sceneFitRange(float* R, float* G, float* B, int64_t begin, int64_t end, double k) {
    for (int64_t i = begin; i < end; ++i) {
        double code[3] = {logc4_encode(R[i]), logc4_encode(G[i]), logc4_encode(B[i])};
        if (k > 0.0) alexa_scene_fit(code, k);
        R[i] = static_cast<float>(logc4_decode(code[0]));
        G[i] = static_cast<float>(logc4_decode(code[1]));
        B[i] = static_cast<float>(logc4_decode(code[2]));
    }
}

}  // namespace

double clampColourIntensity(double c) {
    // NaN needs its own test because std::clamp compares with < and would hand it back unchanged.
    if (std::isnan(c)) {
        return 0.0;
    }
    return std::clamp(c, 0.0, 1.0);
}

PrintLutRows preparePrintLut(const LUT3D& lut, double c) {
    // Entry offsets are ints so the lookups can be gathered.
    if (lut.size > kMaxLookTableSize) {
        throw std::length_error("look table too large");
    }
    return {blockSamplerFor(lut), lut.logDomain, clampColourIntensity(c)};
}

void applyPrintLutRows(const PrintLutRows& look, float* R, float* G, float* B, std::size_t n) {
    if (look.logDomain) {
        lookRowsLogC4(R, G, B, n, look.c, look.sampler);
    } else {
        lookupRows(R, G, B, n, look.c, look.sampler);
    }
}

void applyPrintLut(float* R, float* G, float* B, int W, int H, double c, const LUT3D& lut) {
    // Leaves before the casts below, where a negative size would wrap to a huge unsigned count.
    if (W <= 0 || H <= 0) {
        return;
    }
    // Prepared before the pool starts, so an oversized table throws while the planes are still
    // untouched.
    const PrintLutRows look = preparePrintLut(lut, c);
    const std::size_t width = static_cast<std::size_t>(W);
    parallelFor(0, H, [&](int y0, int y1) {
        // Rows lie back to back without padding: at width 1920, rows 10 to 14 (end excluded) start
        // at sample 19200 and cover 7680 samples.
        const std::size_t first = static_cast<std::size_t>(y0) * width;
        applyPrintLutRows(look, R + first, G + first, B + first, static_cast<std::size_t>(y1 - y0) * width);
    });
}

bool printProcessActive(double colorIntensity, PrintProcess process) {
    return process != kProcessOff && colorIntensity > 0.0;
}

void applyPrintProcess(float* R, float* G, float* B, int W, int H, double colorIntensity,
                       PrintProcess process) {
    // This test also keeps "Off" away from printLut, which throws for it.
    if (!printProcessActive(colorIntensity, process)) {
        return;
    }
    applyPrintLut(R, G, B, W, H, colorIntensity, printLut(process));
}

void applyBlackWhite(float* R, float* G, float* B, int64_t begin, int64_t end, double amount) {
    for (int64_t i = begin; i < end; ++i) black_white(&R[i], &G[i], &B[i], amount);
}

void applySceneFit(float* R, float* G, float* B, int64_t begin, int64_t end, double strength) {
    // After the clamp a NaN strength is 0, so the k > 0 test in sceneFitRange skips the fit.
    sceneFitRange(R, G, B, begin, end, clampColourIntensity(strength));
}

}  // namespace sorvel

#include "looks/look_apply.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "colour/colorspace.h"
#include "looks/print_catalogue.h"
#include "parallel/parallel_pool.h"

namespace sorvel {

namespace {

double logc4Decode(double v) { return transferDecode(v, IOSpace::LogC4AWG4); }

void lookRowsLogC4(float* R, float* G, float* B, std::size_t n, double c, const LUT3D& lut) {
    for (std::size_t i = 0; i < n; ++i) {
        const double er = logc4::encode(R[i]);
        const double eg = logc4::encode(G[i]);
        const double eb = logc4::encode(B[i]);
        const RGB o = sampleLutTetrahedral(lut, er, eg, eb);
        R[i] = static_cast<float>(logc4Decode(er + (o.r - er) * c));
        G[i] = static_cast<float>(logc4Decode(eg + (o.g - eg) * c));
        B[i] = static_cast<float>(logc4Decode(eb + (o.b - eb) * c));
    }
}

void lookRowsLinear(float* R, float* G, float* B, std::size_t n, double c, const LUT3D& lut) {
    for (std::size_t i = 0; i < n; ++i) {
        const double r = R[i];
        const double g = G[i];
        const double b = B[i];
        const RGB o = sampleLutTetrahedral(lut, r, g, b);
        R[i] = static_cast<float>(r + (o.r - r) * c);
        G[i] = static_cast<float>(g + (o.g - g) * c);
        B[i] = static_cast<float>(b + (o.b - b) * c);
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
    const double k = clampColourIntensity(c);
    const auto rows = lut.logDomain ? lookRowsLogC4 : lookRowsLinear;
    const std::size_t width = static_cast<std::size_t>(W);
    parallelFor(0, H, [&](int y0, int y1) {
        const std::size_t first = static_cast<std::size_t>(y0) * width;
        rows(R + first, G + first, B + first, static_cast<std::size_t>(y1 - y0) * width, k, lut);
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
    const double k = clampColourIntensity(strength);
    for (int64_t i = begin; i < end; ++i) {
        double code[3] = {logc4::encode(R[i]), logc4::encode(G[i]), logc4::encode(B[i])};
        if (k > 0.0) {
            const double y = 0.2126 * code[0] + 0.7152 * code[1] + 0.0722 * code[2];
            const double terms[7] = {code[0], code[1], code[2], y, y * y, y * y * y, 1.0};
            double fitted[3];
            for (int ch = 0; ch < 3; ++ch) {
                double n = 0.0;
                for (int t = 0; t < 7; ++t) {
                    n += kSceneFit[ch][t] * terms[t];
                }
                fitted[ch] = std::max(n, 0.0);
            }
            for (int ch = 0; ch < 3; ++ch) {
                code[ch] += (fitted[ch] - code[ch]) * k;
            }
        }
        R[i] = static_cast<float>(logc4Decode(code[0]));
        G[i] = static_cast<float>(logc4Decode(code[1]));
        B[i] = static_cast<float>(logc4Decode(code[2]));
    }
}

}  // namespace sorvel

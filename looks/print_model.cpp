/*
 * Evaluates the analytic print model and samples it into a table. A tone curve turns luminance Y
 * into Yt, the ratio Yt / Y scales all three channels alike, and saturation and tints then act
 * around the new luminance. buildPrintProfileLut calls this for each grid point.
 */
#include "looks/print_model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "colour/portable_maths.h"
#include "parallel/parallel_pool.h"

namespace sorvel {

RGB evalPrintAnalytic(double r, double g, double b, const PrintProfile& q) {
    // The floor keeps the division Yt / Y defined for black and for negative luminance.
    const double Y = std::max(0.2126 * r + 0.7152 * g + 0.0722 * b, 1e-9);
    double Yt = 0.18 * portable::powNonNegative(std::max(q.exposure * Y, 1e-9) / 0.18, q.contrast);
    if (q.toe > 0.0) {
        Yt = Yt + q.toe * (1.0 - portable::exp(-Yt / 0.055));
    } else if (q.toe < 0.0) {
        Yt = Yt * (1.0 + q.toe * portable::exp(-Yt / 0.11));
    }
    if (q.shoulder > 0.0 && Yt > 0.72) {
        // Joins the curve at 0.72 with slope 1 and levels off towards 0.72 + 1 / shoulder: with
        // shoulder 0.34, 1.72 becomes about 1.47.
        Yt = (Yt - 0.72) / (q.shoulder * (Yt - 0.72) + 1.0) + 0.72;
    }
    const double k = Yt / Y;
    const double rs = k * r;
    const double gs = k * g;
    const double bs = k * b;
    const double Ys = 0.2126 * rs + 0.7152 * gs + 0.0722 * bs;

    double u = (Ys - 0.18) / 0.97;
    // Positive infinity counts as full highlight, NaN as none; clamp alone would let NaN through.
    u = std::isfinite(u) ? std::clamp(u, 0.0, 1.0) : (u > 0.0 ? 1.0 : 0.0);
    const double highlight = u * u * (3.0 - 2.0 * u);
    const double shadow = portable::exp(-std::max(Ys, 0.0) / 0.23);

    const double R =
        (Ys + q.saturation * (rs - Ys)) * (1.0 + q.highlightWarm * highlight - 0.18 * q.shadowCool * shadow);
    const double G = (Ys + q.saturation * (gs - Ys)) * (1.0 + q.greenOffset + 0.05 * q.shadowCool * shadow);
    const double B =
        (Ys + q.saturation * (bs - Ys)) * (1.0 - 0.42 * q.highlightWarm * highlight + q.shadowCool * shadow);
    return {static_cast<float>(R), static_cast<float>(G), static_cast<float>(B)};
}

LUT3D buildPrintProfileLut(const PrintProfile& q, int n) {
    LUT3D lut = unitCubeLut(n, false);
    // Needs n of at least 2, as n = 1 would divide zero by zero.
    const double step = n - 1;
    parallelFor(0, n, [&](int b0, int b1) {
        for (int ib = b0; ib < b1; ++ib) {
            for (int ig = 0; ig < n; ++ig) {
                // Red runs fastest, and each worker writes only its own blue slices.
                RGB* row = lut.data.data() + (static_cast<std::size_t>(ib) * n + ig) * n;
                for (int ir = 0; ir < n; ++ir) {
                    row[ir] = evalPrintAnalytic(ir / step, ig / step, ib / step, q);
                }
            }
        }
    });
    return lut;
}

}  // namespace sorvel

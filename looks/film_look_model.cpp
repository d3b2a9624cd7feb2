/*
 * Evaluates the film look for one colour and samples it into a lookup table. evalFilmLook feeds
 * the densities from negativeDensities to printDensities, and both shape their curves with
 * softplus. buildFilmLookLut decodes grid codes to linear, evaluates them and encodes the results;
 * the evaluation keeps no state, so slices can run in parallel.
 */
#include "looks/film_look_model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "colour/colorspace.h"
#include "colour/portable_maths.h"
#include "parallel/parallel_pool.h"

namespace sorvel {

double softplus(double z) {
    // For z of 800, exp(z) would be infinite, while this form gives 800.
    return z > 0.0 ? z + portable::log1p(portable::exp(-z)) : portable::log1p(portable::exp(z));
}

Densities negativeDensities(double r, double g, double b, const FilmLookParams& p) {
    const double x[3] = {r, g, b};
    Densities negative{};
    for (int k = 0; k < 3; ++k) {
        // The floor keeps the logarithm finite at zero; an input of 0.18 gives logExposure 0.
        const double logExposure = portable::log10(std::max(x[k], 1e-6) / 0.18);
        negative.d[k] = p.negBase[k] +
                        p.negSoftness * softplus((p.negGamma[k] * logExposure + p.negOffset - p.negBase[k]) /
                                                 p.negSoftness);
    }
    return negative;
}

RGB printDensities(const Densities& negative, const FilmLookParams& p) {
    const double* D = negative.d;
    double out[3];
    for (int k = 0; k < 3; ++k) {
        const double* row = p.crosstalk + 3 * k;
        // Dividing by the row sum keeps equal densities equal: three layers at 1.0 give 1.0
        // whatever the weights.
        const double effective = (row[0] * D[0] + row[1] * D[1] + row[2] * D[2]) / (row[0] + row[1] + row[2]);
        const double y = (p.printerLight + p.printerTrim[k] - p.printDmin[k]) / p.printGamma[k] -
                         (effective - p.negOffset);
        const double a = p.printToe * softplus(p.printGamma[k] * y / p.printToe);
        // Far up the curve the softplus term nears a - (printDmax - printDmin), so the density
        // levels off at printDmax.
        const double printDensity =
            p.printDmin[k] + a -
            p.printShoulder * softplus((a - (p.printDmax[k] - p.printDmin[k])) / p.printShoulder);
        const double transmission = portable::exp10(-(printDensity - 0.052));
        out[k] = p.outGain[k] * transmission + p.outOffset[k];
    }
    return {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])};
}

RGB evalFilmLook(double r, double g, double b, const FilmLookParams& p) {
    return printDensities(negativeDensities(r, g, b, p), p);
}

LUT3D buildFilmLookLut(const FilmLookParams& p, int n) {
    LUT3D lut = unitCubeLut(n, true);
    // A double, so that i / step is not an integer division; n must be at least 2.
    const double step = n - 1;
    // Scene-linear value of each grid code, shared by the three axes.
    std::vector<double> linear(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        linear[i] = std::max(transferDecode(i / step, IOSpace::LogC4AWG4), 0.0);
    }
    parallelFor(0, n, [&](int b0, int b1) {
        for (int ib = b0; ib < b1; ++ib) {
            for (int ig = 0; ig < n; ++ig) {
                // Blue is the slowest axis: with n 33, ib 1 and ig 2 the row starts at entry 1155.
                // Slices split by blue never share a row, so no lock is needed.
                RGB* row = lut.data.data() + (static_cast<std::size_t>(ib) * n + ig) * n;
                for (int ir = 0; ir < n; ++ir) {
                    const RGB o = evalFilmLook(linear[ir], linear[ig], linear[ib], p);
                    row[ir] = {static_cast<float>(logc4::encode(std::max<double>(o.r, 0.0))),
                               static_cast<float>(logc4::encode(std::max<double>(o.g, 0.0))),
                               static_cast<float>(logc4::encode(std::max<double>(o.b, 0.0)))};
                }
            }
        }
    });
    return lut;
}

}  // namespace sorvel

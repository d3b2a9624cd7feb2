#include "lut/lut3d.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

namespace sorvel {

namespace {

std::atomic<uint64_t> gLutIdCounter{1};

// Position of v on one axis as a fraction of the domain, clamped to [0, 1].
// An axis with unusable bounds maps everything to 0.
double axisFraction(double v, float lo, float hi) {
    if (!(std::isfinite(lo) && std::isfinite(hi) && hi > lo)) {
        return 0.0;
    }
    const double q = (v - lo) / (static_cast<double>(hi) - lo);
    if (std::isfinite(q)) {
        return std::clamp(q, 0.0, 1.0);
    }
    return q == std::numeric_limits<double>::infinity() ? 1.0 : 0.0;
}

// c000 + tx*(x1 - x0) + ty*(y1 - y0) + tz*(z1 - z0): entry differences and the
// sum in single precision, each product rounded to single from double. The GPU
// kernel evaluates the same terms, so this order is part of the result.
float tetraChannel(float c000, float x0, float x1, double tx, float y0, float y1, double ty,
                   float z0, float z1, double tz) {
    return c000 + static_cast<float>(tx * (x1 - x0)) + static_cast<float>(ty * (y1 - y0)) +
           static_cast<float>(tz * (z1 - z0));
}

RGB tetra(const RGB& c000, const RGB& x0, const RGB& x1, double tx, const RGB& y0, const RGB& y1,
          double ty, const RGB& z0, const RGB& z1, double tz) {
    return {tetraChannel(c000.r, x0.r, x1.r, tx, y0.r, y1.r, ty, z0.r, z1.r, tz),
            tetraChannel(c000.g, x0.g, x1.g, tx, y0.g, y1.g, ty, z0.g, z1.g, tz),
            tetraChannel(c000.b, x0.b, x1.b, tx, y0.b, y1.b, ty, z0.b, z1.b, tz)};
}

}  // namespace

uint64_t nextLutCacheId() {
    uint64_t id = gLutIdCounter.fetch_add(1, std::memory_order_relaxed);
    if (id == 0) {
        id = gLutIdCounter.fetch_add(1, std::memory_order_relaxed);
    }
    return id;
}

LUT3D unitCubeLut(int n, bool logDomain) {
    LUT3D lut;
    lut.size = n;
    lut.logDomain = logDomain;
    lut.id = nextLutCacheId();
    lut.data.resize(static_cast<std::size_t>(n) * n * n);
    return lut;
}

RGB sampleLutTetrahedral(const LUT3D& lut, double r, double g, double b) {
    const int n = lut.size;
    const double scale = n - 1;
    const double fr = axisFraction(r, lut.domainMin.r, lut.domainMax.r) * scale;
    const double fg = axisFraction(g, lut.domainMin.g, lut.domainMax.g) * scale;
    const double fb = axisFraction(b, lut.domainMin.b, lut.domainMax.b) * scale;
    // The upper edge belongs to the last cell with a fraction of 1.
    const int ir = std::clamp(static_cast<int>(std::floor(fr)), 0, n - 2);
    const int ig = std::clamp(static_cast<int>(std::floor(fg)), 0, n - 2);
    const int ib = std::clamp(static_cast<int>(std::floor(fb)), 0, n - 2);
    const double tx = fr - ir;
    const double ty = fg - ig;
    const double tz = fb - ib;

    const std::size_t sx = 1;
    const std::size_t sy = static_cast<std::size_t>(n);
    const std::size_t sz = sy * sy;
    const RGB* c = lut.data.data() + (ib * sz + ig * sy + ir);
    const RGB& c000 = c[0];
    const RGB& c111 = c[sx + sy + sz];

    // Ties fall to the earlier case; the GPU kernel tests in the same order.
    if (tx >= ty && ty >= tz) {
        const RGB& c100 = c[sx];
        const RGB& c110 = c[sx + sy];
        return tetra(c000, c000, c100, tx, c100, c110, ty, c110, c111, tz);
    }
    if (tx >= tz && tz > ty) {
        const RGB& c100 = c[sx];
        const RGB& c101 = c[sx + sz];
        return tetra(c000, c000, c100, tx, c101, c111, ty, c100, c101, tz);
    }
    if (tz > tx && tx >= ty) {
        const RGB& c001 = c[sz];
        const RGB& c101 = c[sx + sz];
        return tetra(c000, c001, c101, tx, c101, c111, ty, c000, c001, tz);
    }
    if (ty > tx && tx >= tz) {
        const RGB& c010 = c[sy];
        const RGB& c110 = c[sx + sy];
        return tetra(c000, c010, c110, tx, c000, c010, ty, c110, c111, tz);
    }
    if (ty >= tz && tz > tx) {
        const RGB& c010 = c[sy];
        const RGB& c011 = c[sy + sz];
        return tetra(c000, c011, c111, tx, c000, c010, ty, c010, c011, tz);
    }
    const RGB& c001 = c[sz];
    const RGB& c011 = c[sy + sz];
    return tetra(c000, c011, c111, tx, c001, c011, ty, c000, c001, tz);
}

}  // namespace sorvel

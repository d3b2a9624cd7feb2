/*
 * Turns chart colours given as xyY under illuminant C into linear AWG4. One matrix does the
 * conversion: it adapts XYZ from C to D65, then applies the inverse of the AWG4 matrix built from
 * the primaries. Both that matrix and the finished chart are computed on first use and kept.
 */
#include "tools/halvorn_render/colour_chart.h"

namespace halvorn_render {

namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

// Y is in percent here, while awg4FromXyY takes 0..1.
struct XyY {
    const char* name;
    double x, y, Y;
};

// Published chromaticities and luminance factors (%) of the chart, illuminant C.
constexpr XyY kChartXyY[kChartColumns * kChartRows] = {
    {"dark skin", 0.4002, 0.3504, 10.05},    {"light skin", 0.3773, 0.3446, 35.82},
    {"blue sky", 0.2470, 0.2514, 19.33},     {"foliage", 0.3372, 0.4220, 13.29},
    {"blue flower", 0.2651, 0.2400, 24.27},  {"bluish green", 0.2608, 0.3430, 43.06},
    {"orange", 0.5060, 0.4070, 30.05},       {"purplish blue", 0.2110, 0.1750, 12.00},
    {"moderate red", 0.4533, 0.3058, 19.77}, {"purple", 0.2845, 0.2020, 6.56},
    {"yellow green", 0.3800, 0.4887, 44.29}, {"orange yellow", 0.4729, 0.4375, 43.06},
    {"blue", 0.1866, 0.1285, 6.11},          {"green", 0.3046, 0.4782, 23.39},
    {"red", 0.5385, 0.3129, 12.00},          {"yellow", 0.4480, 0.4703, 59.10},
    {"magenta", 0.3635, 0.2325, 19.77},      {"cyan", 0.1958, 0.2519, 19.77},
    {"white 9.5", 0.3101, 0.3162, 90.01},    {"neutral 8", 0.3101, 0.3162, 59.10},
    {"neutral 6.5", 0.3101, 0.3162, 36.20},  {"neutral 5", 0.3101, 0.3162, 19.77},
    {"neutral 3.5", 0.3101, 0.3162, 9.00},   {"black 2", 0.3101, 0.3162, 3.13},
};

constexpr double kWhiteC[2] = {0.3101, 0.3162};
constexpr double kWhiteD65[2] = {0.3127, 0.3290};
// AWG4 primaries (x, y): red, green, blue.
constexpr double kAwg4Primaries[3][2] = {{0.7347, 0.2653}, {0.1424, 0.8576}, {0.0991, -0.0308}};
// Bradford cone response matrix.
constexpr Mat3 kBradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};

// y must not be zero, though it may be negative, as it is for the AWG4 blue primary. White C with
// Y = 1 gives X = 0.3101 / 0.3162 = 0.981 and Z = 0.3737 / 0.3162 = 1.182.
Rgb xyzFromXyY(double x, double y, double Y)
{
    return {x * Y / y, Y, (1.0 - x - y) * Y / y};
}

Rgb apply(const Mat3& m, const Rgb& v)
{
    Rgb out{};
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return out;
}

// The product applies b first, then a.
Mat3 multiply(const Mat3& a, const Mat3& b)
{
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
    return out;
}

// Cofactors over the determinant; m must not be singular.
Mat3 invert(const Mat3& m)
{
    const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0], h = m[2][1],
                 i = m[2][2];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
             {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
             {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// Columns: the primaries' XYZ scaled so that RGB (1, 1, 1) is the D65 white.
Mat3 awg4ToXyz()
{
    Mat3 p{};
    for (int j = 0; j < 3; ++j) {
        const Rgb xyz = xyzFromXyY(kAwg4Primaries[j][0], kAwg4Primaries[j][1], 1.0);
        for (int i = 0; i < 3; ++i) p[i][j] = xyz[i];
    }
    // Solves for the amount of each primary that adds up to the white. Red and green have no Z, so
    // blue supplies all of it: 1.0891 / -30.25 gives about -0.036. The negative factor turns
    // blue's negative X and Z positive.
    const Rgb s = apply(invert(p), xyzFromXyY(kWhiteD65[0], kWhiteD65[1], 1.0));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] *= s[j];
    return p;
}

// Scales each cone response by the ratio of the two whites, then returns to XYZ, so white C lands
// on white D65.
Mat3 adaptCToD65()
{
    const Rgb src = apply(kBradford, xyzFromXyY(kWhiteC[0], kWhiteC[1], 1.0));
    const Rgb dst = apply(kBradford, xyzFromXyY(kWhiteD65[0], kWhiteD65[1], 1.0));
    const Mat3 gain = {{{dst[0] / src[0], 0, 0}, {0, dst[1] / src[1], 0}, {0, 0, dst[2] / src[2]}}};
    return multiply(invert(kBradford), multiply(gain, kBradford));
}

const Mat3& xyzCToAwg4()
{
    // Initialising a local static is thread-safe, so first calls may come from several threads at
    // once.
    static const Mat3 m = multiply(invert(awg4ToXyz()), adaptCToD65());
    return m;
}

}  // namespace

Rgb awg4FromXyY(double x, double y, double Y)
{
    return apply(xyzCToAwg4(), xyzFromXyY(x, y, Y));
}

const std::array<ChartPatch, kChartColumns * kChartRows>& colourChart()
{
    static const auto chart = [] {
        std::array<ChartPatch, kChartColumns * kChartRows> out{};
        for (int i = 0; i < kChartColumns * kChartRows; ++i) {
            const XyY& p = kChartXyY[i];
            // The neutral patches share white C's chromaticity, so they come out with equal
            // channels up to rounding: 19.77 % becomes about 0.1977 in all three.
            out[i] = {p.name, awg4FromXyY(p.x, p.y, p.Y / 100.0)};
        }
        return out;
    }();
    return chart;
}

}  // namespace halvorn_render

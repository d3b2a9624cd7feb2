// Writes the eight embedded look tables into a directory:
//   look_table_generator OUTPUT_DIR
// Every table is a model of film, evaluated on the LogC4 grid of its size and
// stored as raw little-endian floats in the order the program reads them
// (N^3 entries of R, G, B; red fastest, blue slowest). tools/LOOKS.md
// describes each look. The output depends on nothing but this file and the
// models it calls, so the committed data can always be regenerated.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour/colorspace.h"
#include "looks/embedded_tables.h"
#include "looks/film_look_model.h"
#include "parallel/parallel_pool.h"
#include "tools/film_curves.h"

namespace sorvel {
namespace {

static_assert(std::endian::native == std::endian::little, "the data files are little-endian");

// Codes are stored on a grid of 2^-20 (a thousandth of a 10-bit code step), so
// a math library that rounds its last bit differently practically never
// changes a byte.
constexpr double kQuantum = 1.0 / 1048576.0;

// Luma and chroma plane of the colour operations (Rec. 709 weights, all
// positive, so every non-negative colour has a non-negative luma).
constexpr double kWr = 0.2126;
constexpr double kWg = 0.7152;
constexpr double kWb = 0.0722;

struct Vec3 {
    double v[3];
};

double decodeCode(double code) {
    return transferDecode(code, IOSpace::LogC4AWG4);
}

double quantise(double code) {
    return std::nearbyint(code / kQuantum) * kQuantum;
}

// C1 floor at 0: identity above knee, 0 below -knee, a parabola between.
double softFloor(double v, double knee) {
    if (v >= knee) {
        return v;
    }
    if (v <= -knee) {
        return 0.0;
    }
    return (v + knee) * (v + knee) / (4.0 * knee);
}

// Per-look colour operations: a shadow tint on the scene's light, the rest on
// its log exposures (log10 of each channel over mid grey), where a neutral
// has no chroma whatever its level, so none of them can tint the grey scale. Like the interimage effects
// between a negative's layers they act on the exposure differences between
// the layers: a chroma scale, a pull of every hue towards a warm axis and its
// cool opposite, and extra chroma near either pole. Hue is the angle in the
// opponent plane (lR - (lG + lB) / 2, (lG - lB) * sqrt(3) / 2), red at 0,
// yellow at pi/3, blue at 4 pi/3; skin and its teal opposite lie on one axis.
struct ColourGrade {
    double saturation = 1.0;
    double warmHue = 0.0;                    // angle of the warm axis, radians
    double hueAttraction = 0.0;              // below 0.5 so that hue order is kept
    double warmChroma = 0.0;                 // extra chroma scale at the warm pole
    double coolChroma = 0.0;                 // extra chroma scale at the cool pole
    double shadowTint[3] = {1.0, 1.0, 1.0};  // channel gains on the scene reached at black
    double shadowLuma = 0.05;                // scene luma over which the tint fades
};

// Smooth bump in hue distance d: 1 at d = 0, 0 at d = pi.
double hueBump(double d) {
    const double h = 0.5 * (1.0 + std::cos(d));
    return h * h;
}

// The tint fades in towards black and leaves black itself as it is.
Vec3 tintShadows(const Vec3& x, const ColourGrade& g) {
    const double Y = std::max(kWr * x.v[0] + kWg * x.v[1] + kWb * x.v[2], 0.0);
    const double shadow = std::exp(-Y / g.shadowLuma);
    Vec3 out{};
    for (int k = 0; k < 3; ++k) {
        out.v[k] = x.v[k] * (1.0 + (g.shadowTint[k] - 1.0) * shadow);
    }
    return out;
}

// The camera's veiling flare on every exposure, about nine stops below mid
// grey: below the negative's toe, and it keeps the log differences between
// nearly black channels small, so the deep shadows keep their order.
constexpr double kExposureFlare = 0.0004;

// Scene luma over which the log-exposure operations reach full strength:
// deep shadows, where the log differences between nearly black channels are
// large and meaningless, keep their order.
constexpr double kGradeLuma = 0.01;

// Chroma (log10 exposure differences) up to which the chroma scales act in
// full: beyond skin and the chart's colours.
constexpr double kChromaReach = 0.6;

// The scene's log exposures after the look's chroma and hue operations.
Vec3 gradeLogExposure(const Vec3& x, const ColourGrade& g) {
    const double Y = std::max(kWr * x.v[0] + kWg * x.v[1] + kWb * x.v[2], 0.0);
    const double strength = 1.0 - std::exp(-Y / kGradeLuma);
    double l[3];
    for (int k = 0; k < 3; ++k) {
        l[k] = std::log10((std::max(x.v[k], 0.0) + kExposureFlare) / 0.18);
    }
    const double mean = (l[0] + l[1] + l[2]) / 3.0;
    const double p = l[0] - 0.5 * (l[1] + l[2]);
    const double q = 0.5 * std::numbers::sqrt3 * (l[1] - l[2]);
    const double rho = std::hypot(p, q);
    const double theta = std::atan2(q, p);
    const double d = theta - g.warmHue;
    // Extreme colours keep their hue, so their channels keep their order.
    const double reach = 1.0 / (1.0 + (rho / kChromaReach) * (rho / kChromaReach));
    const double hue = theta - strength * reach * g.hueAttraction * std::sin(2.0 * d);
    const double extra =
        strength * (g.saturation * (1.0 + g.warmChroma * hueBump(d) + g.coolChroma * hueBump(d - std::numbers::pi)) -
                    1.0);
    // The added chroma saturates beyond kChromaReach, as development
    // effects do: the other layers of an extreme colour are not pushed ever
    // further, so no channel falls as its own exposure rises.
    const double chroma = rho + extra * kChromaReach * std::tanh(rho / kChromaReach);
    const double pr = chroma * std::cos(hue) / 3.0;
    const double qr = chroma * std::sin(hue) / std::numbers::sqrt3;
    return {{mean + 2.0 * pr, mean - pr + qr, mean - pr - qr}};
}

void writeTable(const std::string& dir, const char* file, const std::vector<float>& data) {
    const std::string path = dir + "/" + file;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(float)));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Scene-linear value of each grid code; codes below linear 0 count as 0.
std::vector<double> gridLinear(int n) {
    std::vector<double> lin(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        lin[i] = std::max(decodeCode(i / static_cast<double>(n - 1)), 0.0);
    }
    return lin;
}

// Fills an n^3 table from a function of the scene-linear grid values that
// returns output codes.
template <class Eval>
std::vector<float> fillTable(int n, const Eval& eval) {
    const std::vector<double> lin = gridLinear(n);
    std::vector<float> data(tableFloatCount(n));
    parallelFor(0, n, [&](int b0, int b1) {
        for (int ib = b0; ib < b1; ++ib) {
            for (int ig = 0; ig < n; ++ig) {
                for (int ir = 0; ir < n; ++ir) {
                    const Vec3 code = eval(Vec3{{lin[ir], lin[ig], lin[ib]}});
                    float* e = data.data() + 3 * ((static_cast<std::size_t>(ib) * n + ig) * n + ir);
                    for (int k = 0; k < 3; ++k) {
                        e[k] = static_cast<float>(quantise(code.v[k]));
                    }
                }
            }
        }
    });
    return data;
}

// ---- The seven print looks: a graded scene exposed onto a colour negative
// and printed, on the published curves of tools/film_curves.h. Per layer:
// the negative's density at the scene's log exposure; the printer light
// exposes the print through it; the print's dyes form along the print
// curve, and their unwanted absorptions (measured on the published spectral
// dye densities) darken the other channels; the projected light, relative to
// the print's clear base, is the output. The printer lights are solved so
// that scene mid grey prints to a neutral grey; black (the projector's flare
// on the print's maximum density) and white (the clear base) are neutral
// too, at or above the table's fixed corner entries, which are reached only
// inside the grid's first and last cells.

// A layer's curve: monotone cubic through the published points; beyond them
// it runs out to a floor below and a ceiling above with the end slopes.
struct SampledCurve {
    double first;
    std::vector<double> d;
    std::vector<double> slope;  // per unit log exposure, at each point
    double tail;                // log exposure over which the curve runs out
    double floor() const { return d.front() - slope.front() * tail; }
};

SampledCurve sampledCurve(const LayerCurve& c, double tail) {
    SampledCurve s{c.firstLogExposure, {}, {}, tail};
    // The data are read as never falling (one 250D point dips by 0.0003).
    for (double v : c.density) {
        s.d.push_back(s.d.empty() ? v : std::max(v, s.d.back()));
    }
    const std::size_t n = s.d.size();
    std::vector<double> secant(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        secant[i] = (s.d[i + 1] - s.d[i]) / kCurveStep;
    }
    // Harmonic-mean tangents (Fritsch and Carlson) keep the cubic monotone.
    s.slope.resize(n);
    s.slope[0] = secant[0];
    s.slope[n - 1] = secant[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double a = secant[i - 1];
        const double b = secant[i];
        s.slope[i] = a * b <= 0.0 ? 0.0 : 2.0 * a * b / (a + b);
    }
    return s;
}

double evalCurve(const SampledCurve& s, double x) {
    const double u = (x - s.first) / kCurveStep;
    const std::size_t n = s.d.size();
    if (u <= 0.0) {
        const double m = s.slope.front() * s.tail;
        return s.d.front() - m + m * std::exp((x - s.first) / s.tail);
    }
    if (u >= static_cast<double>(n - 1)) {
        const double m = s.slope.back() * s.tail;
        const double last = s.first + (n - 1) * kCurveStep;
        return s.d.back() + m - m * std::exp(-(x - last) / s.tail);
    }
    const std::size_t i = static_cast<std::size_t>(u);
    const double t = u - static_cast<double>(i);
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * s.d[i] + (t3 - 2 * t2 + t) * kCurveStep * s.slope[i] +
           (-2 * t3 + 3 * t2) * s.d[i + 1] + (t3 - t2) * kCurveStep * s.slope[i + 1];
}

// Log exposure of scene mid grey on the negative's published axis: about
// four and a half stops above its speed point (0.1 over base), so the toe
// takes the deep shadows and the shoulder starts about seven stops up.
constexpr double kNegativeGreyLogExposure = -0.1;

struct FilmStocks {
    SampledCurve negative[3];
    SampledCurve print[3];
};

const FilmStocks& filmStocks() {
    static const FilmStocks stocks = [] {
        FilmStocks f{};
        for (int k = 0; k < 3; ++k) {
            f.negative[k] = sampledCurve(kNegative250D[k], 0.5);
            f.print[k] = sampledCurve(kPrint2383[k], 0.15);
        }
        return f;
    }();
    return stocks;
}

// Density of each print dye, at unit density in its own channel, in the red,
// green and blue channels (rows): the published spectral dye densities
// averaged over 630-650, 530-550 and 430-450 nm.
constexpr double kDyeCrosstalk[3][3] = {{1.0, 0.0561, 0.0145}, {0.1062, 1.0, 0.0684}, {0.0967, 0.0914, 1.0}};

struct PrintLook {
    const char* file;
    double black[3];  // codes of entry (0, 0, 0)
    double white[3];  // codes of entry (N-1, N-1, N-1)
    ColourGrade grade{};
    double negativeContrast = 1.0;  // development: log exposure scale on the negative
    double negativeFog = 0.0;       // extra density of forced development
    double printContrast = 0.8;     // print log exposure per unit of printing density
    double greyOut = 0.15;                      // scene-linear output of mid grey
    double highlightWarmth = 0.0;   // aimed warm yellow two stops up: log10 blue to green down by this
    double shadowTint[2] = {0.0, 0.0};  // aimed log10 red and blue to green towards black
};

// The look's print with its printer lights: exposure of each print layer for
// mid grey, and the output levels.
struct TimedPrint {
    PrintLook look;
    // Printing density per unit of the negative's published (Status M)
    // density about mid grey, per layer: what the print's sensitivities see.
    double printingDensity[3];
    // What is left of the grey scale's tint after that: for the red and
    // blue layers, a correction of the print exposure at the negative
    // densities of a neutral every quarter stop (linear between, held beyond).
    std::vector<double> tintDensity[3];
    std::vector<double> tintCorrection[3];
    double greyDensity[3];   // negative densities of scene mid grey
    double printAim[3];      // print log exposure of mid grey per layer
    double blackLinear;      // output of the print's maximum density under the projector's flare
    double whiteLinear;      // output of the clear base
};

Vec3 negativeDensity(const Vec3& x, const PrintLook& look) {
    const FilmStocks& f = filmStocks();
    const Vec3 l = gradeLogExposure(tintShadows(x, look.grade), look.grade);
    Vec3 d{};
    for (int k = 0; k < 3; ++k) {
        d.v[k] = evalCurve(f.negative[k], kNegativeGreyLogExposure + look.negativeContrast * l.v[k]) + look.negativeFog;
    }
    return d;
}

double correctionAt(const std::vector<double>& at, const std::vector<double>& value, double dn) {
    if (at.empty()) {
        return 0.0;
    }
    if (dn <= at.front()) {
        return value.front();
    }
    if (dn >= at.back()) {
        return value.back();
    }
    const std::size_t i = static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), dn) - at.begin());
    const double u = (dn - at[i - 1]) / (at[i] - at[i - 1]);
    return value[i - 1] + u * (value[i] - value[i - 1]);
}

// Output (scene-linear) of a scene colour through negative, printer and print.
Vec3 printOutput(const Vec3& x, const TimedPrint& t) {
    const FilmStocks& f = filmStocks();
    const PrintLook& look = t.look;
    const Vec3 n = negativeDensity(x, look);
    double dye[3];
    for (int k = 0; k < 3; ++k) {
        const double dn = n.v[k] - t.greyDensity[k];
        const double exposure = t.printAim[k] - look.printContrast * t.printingDensity[k] * dn +
                                correctionAt(t.tintDensity[k], t.tintCorrection[k], dn);
        dye[k] = evalCurve(f.print[k], exposure) - f.print[k].floor();
    }
    Vec3 out{};
    for (int j = 0; j < 3; ++j) {
        double density = 0.0;
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double c = kDyeCrosstalk[j][k];
            density += c * dye[k];
            sum += c;
        }
        // Each row is normalised so that a neutral keeps its density.
        out.v[j] = t.blackLinear + (t.whiteLinear - t.blackLinear) * std::pow(10.0, -density / sum);
    }
    return out;
}

// Printer lights: each layer's exposure moves its own channel most; a few
// rounds of bisection settle the coupling through the dyes.
void setPrinterLights(TimedPrint& t) {
    for (int round = 0; round < 8; ++round) {
        for (int k = 0; k < 3; ++k) {
            double lo = -2.0;
            double hi = 2.0;
            for (int it = 0; it < 50; ++it) {
                t.printAim[k] = 0.5 * (lo + hi);
                const Vec3 o = printOutput(Vec3{{0.18, 0.18, 0.18}}, t);
                (o.v[k] > t.look.greyOut ? lo : hi) = t.printAim[k];
            }
        }
    }
}

// Stops of the grey scale the printing densities are balanced over.
constexpr int kBalanceFirstStop = -4;
constexpr int kBalanceLastStop = 6;

// A printed grey's tint a look aims at, as log10 ratios of red and blue to
// green: none at mid grey, warm yellow (blue down, red barely up) peaking
// two stops up and gone by +7, and a tint of its own towards black.
double aimedTintAt(const PrintLook& look, int channel, double stop) {
    const double half = std::max(stop, 0.0) / 2.0;
    const double high = half * half * std::exp(2.0 - 2.0 * half);
    const double low = stop < 0.0 ? 1.0 - std::exp(stop) : 0.0;
    const double warm = channel == 0 ? 0.1 : -1.0;
    return look.highlightWarmth * warm * high + look.shadowTint[channel == 0 ? 0 : 1] * low;
}

// How far the printed grey scale strays from the tint it aims at (log10
// channel ratios).
double greyScaleTint(TimedPrint& t) {
    setPrinterLights(t);
    double err = 0.0;
    for (int s = kBalanceFirstStop; s <= kBalanceLastStop; ++s) {
        const double v = 0.18 * std::exp2(s);
        const Vec3 o = printOutput(Vec3{{v, v, v}}, t);
        for (int k : {0, 2}) {
            const double e = std::log10(o.v[k] / o.v[1]) - aimedTintAt(t.look, k, s);
            // Below a stop under mid grey the flare's neutral black decides; it counts less.
            err += (s < -1 ? 0.3 : 1.0) * e * e;
        }
    }
    return err;
}

// Golden-section search of one parameter of t for the least tint.
void balance(TimedPrint& t, double& param, double lo, double hi) {
    const double golden = 0.5 * (std::sqrt(5.0) - 1.0);
    for (int it = 0; it < 24; ++it) {
        const double a = hi - golden * (hi - lo);
        const double b = lo + golden * (hi - lo);
        param = a;
        const double ea = greyScaleTint(t);
        param = b;
        const double eb = greyScaleTint(t);
        if (ea < eb) {
            hi = b;
        } else {
            lo = a;
        }
    }
    param = 0.5 * (lo + hi);
}

// Stops of the grey scale the correction is solved over, every quarter
// stop; mid grey is held by the printer lights. Below, the print is near its
// maximum density and the flare decides the tint; above, the clear base.
constexpr int kCorrectionFirstQuarter = -12;
constexpr int kCorrectionLastQuarter = 24;

// Puts every grey of the scale on the look's aimed tint: at each
// quarter-stop neutral, the red and blue print exposures that give the aimed
// ratios to green. The correction's slope against density stays below the
// printing contrast, so each layer's print exposure keeps falling as its
// negative density rises.
void correctGreyScale(TimedPrint& t) {
    const PrintLook& look = t.look;
    for (int k : {0, 2}) {
        t.tintDensity[k].clear();
        t.tintCorrection[k].clear();
    }
    for (int q = kCorrectionFirstQuarter; q <= kCorrectionLastQuarter; ++q) {
        const double v = 0.18 * std::exp2(q / 4.0);
        const Vec3 n = negativeDensity(Vec3{{v, v, v}}, look);
        for (int k : {0, 2}) {
            t.tintDensity[k].push_back(n.v[k] - t.greyDensity[k]);
            t.tintCorrection[k].push_back(0.0);
        }
    }
    for (std::size_t i = 0; i < t.tintDensity[0].size(); ++i) {
        const double stop = (kCorrectionFirstQuarter + static_cast<int>(i)) / 4.0;
        const double v = 0.18 * std::exp2(stop);
        for (int round = 0; round < 4; ++round) {
            for (int k : {0, 2}) {
                double lo = -0.3;
                double hi = 0.3;
                for (int it = 0; it < 40; ++it) {
                    t.tintCorrection[k][i] = 0.5 * (lo + hi);
                    const Vec3 o = printOutput(Vec3{{v, v, v}}, t);
                    // More print exposure, more dye, less light.
                    (std::log10(o.v[k] / o.v[1]) > aimedTintAt(look, k, stop) ? lo : hi) = t.tintCorrection[k][i];
                }
            }
        }
    }
    for (int k : {0, 2}) {
        std::vector<double>& c = t.tintCorrection[k];
        const std::vector<double>& d = t.tintDensity[k];
        const double limit = 0.7 * look.printContrast * t.printingDensity[k];
        for (std::size_t i = 1; i < c.size(); ++i) {
            c[i] = std::min(c[i], c[i - 1] + limit * (d[i] - d[i - 1]));
        }
    }
}

// The printing densities that print the grey scale closest to the look's
// aimed tint, as a printing system is balanced; then the printer lights
// for mid grey.
TimedPrint timePrint(const PrintLook& look) {
    TimedPrint t{look, {1.0, 1.0, 1.0}, {}, {}, {}, {}, {}, decodeCode(look.white[0])};
    // A neutral black no darker than any channel of the black corner, so
    // that the neutral axis rises from it.
    t.blackLinear = decodeCode(std::max({look.black[0], look.black[1], look.black[2]}));
    const Vec3 grey = negativeDensity(Vec3{{0.18, 0.18, 0.18}}, look);
    for (int k = 0; k < 3; ++k) {
        t.greyDensity[k] = grey.v[k];
    }
    for (int round = 0; round < 3; ++round) {
        for (int k : {0, 2}) {
            balance(t, t.printingDensity[k], 0.7, 1.5);
        }
    }
    setPrinterLights(t);
    correctGreyScale(t);
    return t;
}

// In the most saturated colours, where a layer's own dye is all but gone,
// the interimage pull on the other layers adds their dyes, whose unwanted
// absorption can make the channel fall by up to a few 10-bit code steps
// while its input still rises. A running maximum along each channel's own
// axis takes that out; the largest change is returned.
double keepOwnAxesRising(std::vector<float>& data, int n) {
    double largest = 0.0;
    for (int ch = 0; ch < 3; ++ch) {
        const std::size_t stride = ch == 0 ? 1 : ch == 1 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(n) * n;
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                // The first entry of the line along axis ch at the other two indices (a, b).
                const std::size_t first = ch == 0   ? (static_cast<std::size_t>(b) * n + a) * n
                                          : ch == 1 ? static_cast<std::size_t>(b) * n * n + a
                                                    : static_cast<std::size_t>(b) * n + a;
                for (int i = 1; i < n; ++i) {
                    float& v = data[3 * (first + i * stride) + ch];
                    const float before = data[3 * (first + (i - 1) * stride) + ch];
                    if (v < before) {
                        largest = std::max(largest, static_cast<double>(before - v));
                        v = before;
                    }
                }
            }
        }
    }
    return largest;
}

// More than this would be a fold of the model, not of its extreme colours.
constexpr double kLargestRepair = 0.004;

std::vector<float> buildPrintLook(const PrintLook& look) {
    const TimedPrint t = timePrint(look);
    std::vector<float> data = fillTable(kPrintTableSize, [&](const Vec3& x) {
        const Vec3 o = printOutput(x, t);
        return Vec3{{logc4::encode(o.v[0]), logc4::encode(o.v[1]), logc4::encode(o.v[2])}};
    });
    // The fixed corners. Black lies below every entry already; white is
    // reached inside the last cell, where each channel bends down to its
    // corner code along its own axis so that it never falls as its input rises.
    const int n = kPrintTableSize;
    const int last = n - 1;
    const auto at = [&](int ir, int ig, int ib) {
        return data.data() + 3 * ((static_cast<std::size_t>(ib) * n + ig) * n + ir);
    };
    for (int i = 0; i < n; ++i) {
        float* alongRed = at(i, last, last);
        float* alongGreen = at(last, i, last);
        float* alongBlue = at(last, last, i);
        alongRed[0] = std::min(alongRed[0], static_cast<float>(quantise(look.white[0])));
        alongGreen[1] = std::min(alongGreen[1], static_cast<float>(quantise(look.white[1])));
        alongBlue[2] = std::min(alongBlue[2], static_cast<float>(quantise(look.white[2])));
    }
    for (int k = 0; k < 3; ++k) {
        at(0, 0, 0)[k] = static_cast<float>(quantise(look.black[k]));
        at(last, last, last)[k] = static_cast<float>(quantise(look.white[k]));
    }
    const double repaired = keepOwnAxesRising(data, n);
    if (repaired > kLargestRepair) {
        throw std::runtime_error(std::string(look.file) + ": a channel falls along its own axis by " +
                                 std::to_string(repaired));
    }
    return data;
}

std::vector<PrintLook> printLooks() {
    std::vector<PrintLook> looks;

    // The regular print: warm upper mid-tones, cyan-leaning blacks, dense.
    // The regular release print: dense, warm yellow over the upper
    // mid-tones, shadows leaning cyan, rich reds.
    PrintLook kodak{"kodak2383_33.f32", {0.0929, 0.1362, 0.1315}, {0.4515, 0.4127, 0.4079}};
    kodak.grade.saturation = 1.3;
    kodak.greyOut = 0.15;
    kodak.highlightWarmth = 0.02;
    kodak.shadowTint[0] = -0.012;
    kodak.grade.warmHue = 0.9;
    kodak.grade.hueAttraction = 0.07;
    looks.push_back(kodak);

    // Softer (lower print contrast, lighter mid grey) and a little cooler.
    PrintLook fuji3513{"fuji3513_33.f32", {0.0929, 0.1305, 0.1302}, {0.4620, 0.4239, 0.4114}};
    fuji3513.grade.saturation = 1.27;
    fuji3513.printContrast = 0.64;
    fuji3513.greyOut = 0.165;
    fuji3513.highlightWarmth = -0.003;
    fuji3513.grade.warmHue = 0.9;
    fuji3513.grade.hueAttraction = 0.08;
    looks.push_back(fuji3513);

    // Cooler in the upper mid-tones, more saturated, harder than 3513.
    PrintLook fuji3510{"fuji3510_33.f32", {0.0939, 0.1276, 0.1310}, {0.4733, 0.4365, 0.4155}};
    fuji3510.grade.saturation = 1.34;
    fuji3510.printContrast = 0.84;
    fuji3510.greyOut = 0.16;
    fuji3510.highlightWarmth = -0.008;
    fuji3510.grade.warmHue = 1.3;
    fuji3510.grade.hueAttraction = 0.11;
    looks.push_back(fuji3510);

    // Stylised: skin pulled to orange and saturated, every cool hue and the
    // shadows to teal, warm highlights that still clear to a neutral white.
    PrintLook teal{"tealorange_33.f32", {0.0929, 0.1368, 0.1360}, {0.4553, 0.4096, 0.3967}};
    teal.grade.saturation = 1.1;
    teal.grade.warmHue = 0.55;
    teal.grade.hueAttraction = 0.35;
    teal.grade.warmChroma = 0.5;
    teal.grade.coolChroma = 0.3;
    teal.grade.shadowTint[0] = 0.8;
    teal.grade.shadowTint[1] = 1.04;
    teal.grade.shadowTint[2] = 1.1;
    teal.grade.shadowLuma = 0.08;
    teal.highlightWarmth = 0.03;
    teal.shadowTint[0] = -0.1;
    looks.push_back(teal);

    // Stylised: a slide film through negative chemistry: harder, strongly
    // saturated, cyan-blue shadows against yellow highlights, hues pulled to
    // yellow-green.
    PrintLook cross{"crossproc_33.f32", {0.0934, 0.1294, 0.1200}, {0.4542, 0.4162, 0.4004}};
    cross.grade.saturation = 1.5;
    cross.grade.warmHue = 1.3;
    cross.grade.hueAttraction = 0.2;
    cross.printContrast = 0.95;
    cross.highlightWarmth = 0.07;
    cross.shadowTint[0] = -0.09;
    cross.shadowTint[1] = 0.03;
    looks.push_back(cross);

    // The negative pushed a stop: steeper development with more fog, more
    // colour.
    PrintLook push{"push1_33.f32", {0.0933, 0.1383, 0.1335}, {0.4525, 0.4127, 0.4068}};
    push.grade.saturation = 1.35;
    push.negativeContrast = 1.12;
    push.negativeFog = 0.05;
    push.greyOut = 0.155;
    push.shadowTint[0] = -0.01;
    push.grade.warmHue = 1.2;
    push.grade.hueAttraction = 0.11;
    looks.push_back(push);

    // The negative pulled a stop: flatter development, softer and paler.
    PrintLook pull{"pull1_33.f32", {0.0929, 0.1335, 0.1289}, {0.4510, 0.4127, 0.4084}};
    pull.grade.saturation = 1.25;
    pull.negativeContrast = 0.85;
    pull.greyOut = 0.16;
    pull.highlightWarmth = 0.01;
    pull.grade.warmHue = 0.9;
    pull.grade.hueAttraction = 0.08;
    looks.push_back(pull);

    return looks;
}

// ---- "A Dure Classic P0": a scanned negative, LogC4 to LogC4 over the full
// range. Each layer's density has a toe that lifts the shadows and a long
// shoulder; the scan maps density linearly onto codes, black and white onto
// the fixed corner codes. Each layer is timed (its exposure and contrast) so
// that mid grey and the grey neutralStop stops above it scan neutral; the
// corners' own tint then shows only near the ends of the range. The colour
// comes from a chroma expansion of the codes that grows with chroma, so that
// skin and the mid-tones keep their colour while the most saturated colours
// reach the range's top code and its bottom (0).

struct ScanLook {
    double gamma;  // green's density per decade of exposure
    double base[3];
    double toe;
    double shoulderDensity;
    double shoulder;
    double expansion;     // extra chroma scale of saturated colours, solved for maxCode
    double expansionKnee; // code chroma at which half of it applies
    double black[3];
    double white[3];
    double maxCode;
    double greyCode;
    double neutralStop;
};

constexpr ScanLook kClassicP0{
    0.58, {0.10, 0.14, 0.20}, 0.18, 2.2, 0.6, 0.0, 0.12,
    {0.1017, 0.1124, 0.1254}, {0.8030, 0.7846, 0.7681}, 0.9437, 0.292, 6.0,
};

// The timing of each layer: contrast and the density of mid grey.
struct ScanTiming {
    double gamma[3];
    double offset[3];
    double gain[3];  // the scan: code = gain * density + offset
    double codeOffset[3];
};

double layerDensity(double x, int k, const ScanLook& s, const ScanTiming& t) {
    const double z = t.gamma[k] * std::log10(std::max(x, 1e-6) / 0.18) + t.offset[k];
    const double toed = s.base[k] + s.toe * softplus((z - s.base[k]) / s.toe);
    return toed - s.shoulder * softplus((toed - s.shoulderDensity) / s.shoulder);
}

// The scan of layer k that puts black and white on the corner codes.
void scanLayer(int k, const ScanLook& s, ScanTiming& t) {
    const double eb = layerDensity(0.0, k, s, t);
    const double ew = layerDensity(decodeCode(1.0), k, s, t);
    t.gain[k] = (s.white[k] - s.black[k]) / (ew - eb);
    t.codeOffset[k] = s.black[k] - t.gain[k] * eb;
}

double layerCode(double x, int k, const ScanLook& s, const ScanTiming& t) {
    return t.gain[k] * layerDensity(x, k, s, t) + t.codeOffset[k];
}

// The density of mid grey that scans to `code` in layer k.
void timeLayer(int k, double code, const ScanLook& s, ScanTiming& t) {
    double lo = 0.2;
    double hi = 1.6;
    for (int it = 0; it < 60; ++it) {
        t.offset[k] = 0.5 * (lo + hi);
        scanLayer(k, s, t);
        (layerCode(0.18, k, s, t) < code ? lo : hi) = t.offset[k];
    }
    t.offset[k] = 0.5 * (lo + hi);
    scanLayer(k, s, t);
}

ScanTiming timeScan(const ScanLook& s) {
    ScanTiming t{};
    t.gamma[1] = s.gamma;
    timeLayer(1, s.greyCode, s, t);
    const double bright = 0.18 * std::exp2(s.neutralStop);
    const double target = layerCode(bright, 1, s, t);
    for (int k : {0, 2}) {
        double lo = 0.3;
        double hi = 1.0;
        for (int it = 0; it < 50; ++it) {
            t.gamma[k] = 0.5 * (lo + hi);
            timeLayer(k, s.greyCode, s, t);
            (layerCode(bright, k, s, t) < target ? lo : hi) = t.gamma[k];
        }
        t.gamma[k] = 0.5 * (lo + hi);
        timeLayer(k, s.greyCode, s, t);
    }
    return t;
}

// Codes below this are laid onto 0 smoothly.
constexpr double kScanFloorKnee = 0.01;

Vec3 scanCodes(const Vec3& x, const ScanLook& s, const ScanTiming& t) {
    double c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = layerCode(x.v[k], k, s, t);
    }
    const double mean = (c[0] + c[1] + c[2]) / 3.0;
    const double chroma2 = (c[0] - mean) * (c[0] - mean) + (c[1] - mean) * (c[1] - mean) + (c[2] - mean) * (c[2] - mean);
    const double knee2 = s.expansionKnee * s.expansionKnee;
    const double gain = 1.0 + s.expansion * chroma2 / (chroma2 + knee2);
    Vec3 out{};
    for (int k = 0; k < 3; ++k) {
        out.v[k] = softFloor(mean + gain * (c[k] - mean), kScanFloorKnee);
    }
    return out;
}

std::vector<float> buildScanLook(const ScanLook& s) {
    const ScanTiming t = timeScan(s);
    return fillTable(kClassicP0TableSize, [&](const Vec3& x) { return scanCodes(x, s, t); });
}

// The expansion whose most saturated colour reaches maxCode.
ScanLook fitExpansion(ScanLook s) {
    double lo = 0.0;
    double hi = 2.0;
    for (int it = 0; it < 30; ++it) {
        s.expansion = 0.5 * (lo + hi);
        const std::vector<float> t = buildScanLook(s);
        const float top = *std::max_element(t.begin(), t.end());
        (top < s.maxCode ? lo : hi) = s.expansion;
    }
    s.expansion = 0.5 * (lo + hi);
    return s;
}

void summarise(const char* file, int n, const std::vector<float>& t) {
    const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    const std::size_t last = t.size() - 3;
    std::fprintf(stderr, "%-20s %2d  range %.4f..%.4f  black (%.4f %.4f %.4f)  white (%.4f %.4f %.4f)\n",
                 file, n, *lo, *hi, t[0], t[1], t[2], t[last], t[last + 1], t[last + 2]);
}

}  // namespace
}  // namespace sorvel

int main(int argc, char** argv) {
    using namespace sorvel;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    try {
        std::filesystem::create_directories(dir);
        for (const PrintLook& look : printLooks()) {
            const std::vector<float> t = buildPrintLook(look);
            summarise(look.file, kPrintTableSize, t);
            writeTable(dir, look.file, t);
        }
        const std::vector<float> p0 = buildScanLook(fitExpansion(kClassicP0));
        summarise("zururad_p0_65.f32", kClassicP0TableSize, p0);
        writeTable(dir, "zururad_p0_65.f32", p0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

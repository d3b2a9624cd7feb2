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

// Per-look colour operations. A tint that fades in towards the shadows acts
// on the scene before the negative (it leaves black as it is). The others act
// on the negative's developed dye (density above base), between negative and
// print, where film's own colour coupling happens: a chroma scale, a pull of
// every hue towards a warm axis and its cool opposite, and extra chroma near
// either pole. Hue is the angle in the opponent plane of the developed
// densities a: (aR - (aG + aB) / 2, (aG - aB) * sqrt(3) / 2), red at 0,
// yellow at pi/3, blue at 4 pi/3; skin and its teal opposite lie on one axis.
// Like interimage effects, the operations grow with the developed density,
// so the barely exposed toe keeps its order and deep shadows gain no chroma.
struct ColourGrade {
    double saturation = 1.0;
    double warmHue = 0.0;                    // angle of the warm axis in the chroma plane, radians
    double hueAttraction = 0.0;              // below 0.5 so that hue order is kept
    double warmChroma = 0.0;                 // extra chroma scale at the warm pole
    double coolChroma = 0.0;                 // extra chroma scale at the cool pole
    double shadowTint[3] = {1.0, 1.0, 1.0};  // channel gains reached at black
    double shadowLuma = 0.05;                // scene luma over which the tint fades
};

// Smooth bump in hue distance d: 1 at d = 0, 0 at d = pi.
double hueBump(double d) {
    const double h = 0.5 * (1.0 + std::cos(d));
    return h * h;
}

Vec3 tintShadows(const Vec3& x, const ColourGrade& g) {
    const double Y = std::max(kWr * x.v[0] + kWg * x.v[1] + kWb * x.v[2], 0.0);
    const double shadow = std::exp(-Y / g.shadowLuma);
    Vec3 out{};
    for (int k = 0; k < 3; ++k) {
        out.v[k] = x.v[k] * (1.0 + (g.shadowTint[k] - 1.0) * shadow);
    }
    return out;
}

// Developed density over which the colour operations reach full strength.
constexpr double kInterimageDensity = 0.1;

Densities gradeDensities(const Densities& n, const double base[3], const ColourGrade& g) {
    double a[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = n.d[k] - base[k];
    }
    const double mean = (a[0] + a[1] + a[2]) / 3.0;
    const double p = a[0] - 0.5 * (a[1] + a[2]);
    const double q = 0.5 * std::numbers::sqrt3 * (a[1] - a[2]);
    const double rho = std::hypot(p, q);
    const double theta = std::atan2(q, p);
    const double d = theta - g.warmHue;
    const double strength = 1.0 - std::exp(-std::max(mean, 0.0) / kInterimageDensity);
    const double hue = theta - strength * g.hueAttraction * std::sin(2.0 * d);
    const double gain =
        g.saturation * (1.0 + g.warmChroma * hueBump(d) + g.coolChroma * hueBump(d - std::numbers::pi));
    const double scale = 1.0 + strength * (gain - 1.0);
    const double p2 = rho * scale * std::cos(hue);
    const double q2 = rho * scale * std::sin(hue);
    const double pr = p2 / 3.0;
    const double qr = q2 / std::numbers::sqrt3;
    return {{base[0] + mean + 2.0 * pr, base[1] + mean - pr + qr, base[2] + mean - pr - qr}};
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

// ---- The seven print looks: a graded scene printed through the film-look
// model. The printer trims time the print so that scene mid grey lands on the
// chosen codes; the output gain and offset (the scan's gain and flare) put
// black and white on the table's corner codes.

struct PrintLook {
    const char* file;
    ColourGrade grade;
    FilmLookParams film;  // printerTrim, outGain and outOffset are solved
    double black[3];      // codes of entry (0, 0, 0)
    double white[3];      // codes of entry (N-1, N-1, N-1)
    double grey[3];       // codes of scene mid grey
};

// A scene colour through the look's shadow tint, negative, dye grade and print.
RGB printGraded(const Vec3& x, const ColourGrade& grade, const FilmLookParams& film) {
    const Vec3 tinted = tintShadows(x, grade);
    const Densities negative = negativeDensities(tinted.v[0], tinted.v[1], tinted.v[2], film);
    return printDensities(gradeDensities(negative, film.negBase, grade), film);
}

// Transmission of each channel for a neutral scene value x, before gain and offset.
Vec3 neutralTransmission(double x, const ColourGrade& grade, const FilmLookParams& film) {
    FilmLookParams raw = film;
    for (int k = 0; k < 3; ++k) {
        raw.outGain[k] = 1.0;
        raw.outOffset[k] = 0.0;
    }
    const RGB t = printGraded(Vec3{{x, x, x}}, grade, raw);
    return {{t.r, t.g, t.b}};
}

// Output gain and offset that map black and white transmissions onto the
// corner codes.
void solveScan(const PrintLook& look, FilmLookParams& film) {
    const Vec3 tb = neutralTransmission(0.0, look.grade, film);
    const Vec3 tw = neutralTransmission(decodeCode(1.0), look.grade, film);
    for (int k = 0; k < 3; ++k) {
        const double lb = decodeCode(look.black[k]);
        const double lw = decodeCode(look.white[k]);
        film.outGain[k] = (lw - lb) / (tw.v[k] - tb.v[k]);
        film.outOffset[k] = lb - film.outGain[k] * tb.v[k];
    }
}

FilmLookParams timedFilm(const PrintLook& look) {
    FilmLookParams film = look.film;
    // Each channel's trim only moves that channel; more trim prints denser.
    for (int k = 0; k < 3; ++k) {
        double lo = -1.0;
        double hi = 1.0;
        for (int it = 0; it < 60; ++it) {
            film.printerTrim[k] = 0.5 * (lo + hi);
            solveScan(look, film);
            const Vec3 t = neutralTransmission(0.18, look.grade, film);
            const double code = logc4::encode(film.outGain[k] * t.v[k] + film.outOffset[k]);
            (code > look.grey[k] ? lo : hi) = film.printerTrim[k];
        }
    }
    solveScan(look, film);
    return film;
}

std::vector<float> buildPrintLook(const PrintLook& look) {
    const FilmLookParams film = timedFilm(look);
    return fillTable(kPrintTableSize, [&](const Vec3& x) {
        const RGB o = printGraded(x, look.grade, film);
        return Vec3{{logc4::encode(std::max<double>(o.r, 0.0)), logc4::encode(std::max<double>(o.g, 0.0)),
                     logc4::encode(std::max<double>(o.b, 0.0))}};
    });
}

// A colour negative and print close to a standard release print: the
// starting point every print look varies.
constexpr FilmLookParams kReleasePrint{
    {0.56, 0.57, 0.58},
    {0.018, 0.03, 0.04},
    0.7,
    0.12,
    {1.0, 0.04, 0.01, 0.05, 1.0, 0.05, 0.02, 0.09, 1.0},
    {2.65, 2.6, 2.55},
    {0.05, 0.052, 0.062},
    {4.0, 3.9, 3.78},
    0.82,
    {0.0, 0.0, 0.0},
    0.12,
    0.45,
    {1.0, 1.0, 1.0},
    {0.0, 0.0, 0.0},
};

std::vector<PrintLook> printLooks() {
    std::vector<PrintLook> looks;

    PrintLook kodak{
        "kodak2383_33.f32",   {}, kReleasePrint, {0.0929, 0.1362, 0.1315}, {0.4515, 0.4127, 0.4079},
        {0.300, 0.286, 0.276}};
    kodak.grade.saturation = 1.06;
    kodak.grade.warmHue = 0.15;
    kodak.grade.warmChroma = 0.18;
    // The red record is held back by green and blue: richer reds.
    kodak.film.crosstalk[1] = -0.06;
    kodak.film.crosstalk[2] = -0.03;
    looks.push_back(kodak);

    PrintLook fuji3513{
        "fuji3513_33.f32",    {}, kReleasePrint, {0.0929, 0.1305, 0.1302}, {0.4620, 0.4239, 0.4114},
        {0.288, 0.290, 0.288}};
    fuji3513.grade.saturation = 0.96;
    fuji3513.grade.shadowTint[0] = 0.90;
    fuji3513.grade.shadowTint[1] = 1.08;
    fuji3513.grade.shadowTint[2] = 1.0;
    fuji3513.film.printGamma[0] = 2.45;
    fuji3513.film.printGamma[1] = 2.42;
    fuji3513.film.printGamma[2] = 2.40;
    fuji3513.film.printShoulder = 0.55;
    looks.push_back(fuji3513);

    PrintLook fuji3510{
        "fuji3510_33.f32",    {}, kReleasePrint, {0.0939, 0.1276, 0.1310}, {0.4733, 0.4365, 0.4155},
        {0.290, 0.287, 0.282}};
    fuji3510.grade.saturation = 1.04;
    fuji3510.grade.shadowTint[1] = 1.05;
    fuji3510.film.printGamma[0] = 2.95;
    fuji3510.film.printGamma[1] = 2.9;
    fuji3510.film.printGamma[2] = 2.85;
    fuji3510.film.printDmax[0] = 4.3;
    fuji3510.film.printDmax[1] = 4.2;
    fuji3510.film.printDmax[2] = 4.1;
    fuji3510.film.printShoulder = 0.35;
    looks.push_back(fuji3510);

    PrintLook teal{
        "tealorange_33.f32",  {}, kReleasePrint, {0.0929, 0.1368, 0.1360}, {0.4553, 0.4096, 0.3967},
        {0.296, 0.288, 0.282}};
    teal.grade.saturation = 1.08;
    teal.grade.warmHue = 0.45;
    teal.grade.hueAttraction = 0.38;
    teal.grade.warmChroma = 0.40;
    teal.grade.coolChroma = 0.10;
    teal.grade.shadowTint[0] = 0.80;
    teal.grade.shadowTint[1] = 1.04;
    teal.grade.shadowTint[2] = 1.10;
    teal.grade.shadowLuma = 0.08;
    looks.push_back(teal);

    PrintLook cross{
        "crossproc_33.f32",   {}, kReleasePrint, {0.0934, 0.1294, 0.1200}, {0.4542, 0.4162, 0.4004},
        {0.292, 0.300, 0.268}};
    cross.grade.saturation = 1.30;
    // Crossed curves: steep red, flat blue; the records hold each other back.
    cross.film.negGamma[0] = 0.66;
    cross.film.negGamma[1] = 0.58;
    cross.film.negGamma[2] = 0.46;
    cross.film.crosstalk[1] = -0.05;
    cross.film.crosstalk[3] = -0.04;
    cross.film.crosstalk[7] = -0.04;
    looks.push_back(cross);

    PrintLook push{
        "push1_33.f32",       {}, kReleasePrint, {0.0933, 0.1383, 0.1335}, {0.4525, 0.4127, 0.4068},
        {0.296, 0.284, 0.275}};
    push.grade.saturation = 1.14;
    push.film.negGamma[0] = 0.66;
    push.film.negGamma[1] = 0.67;
    push.film.negGamma[2] = 0.68;
    push.film.negBase[0] = 0.05;
    push.film.negBase[1] = 0.06;
    push.film.negBase[2] = 0.07;
    push.film.printShoulder = 0.30;
    looks.push_back(push);

    PrintLook pull{
        "pull1_33.f32",       {}, kReleasePrint, {0.0929, 0.1335, 0.1289}, {0.4510, 0.4127, 0.4084},
        {0.305, 0.293, 0.284}};
    pull.grade.saturation = 0.80;
    pull.film.negGamma[0] = 0.48;
    pull.film.negGamma[1] = 0.49;
    pull.film.negGamma[2] = 0.50;
    pull.film.printGamma[0] = 2.9;
    pull.film.printGamma[1] = 2.85;
    pull.film.printGamma[2] = 2.8;
    pull.film.printShoulder = 0.70;
    looks.push_back(pull);

    return looks;
}

// ---- "A Dure Classic P0": a scanned negative, LogC4 to LogC4 over the full
// range. The negative's density has a toe that lifts the shadows and a long
// shoulder; interlayer effects (negative crosstalk) carry the colour; the scan
// maps density linearly onto codes with the corners below. The exposure
// (density of mid grey) is timed so that mid grey lands on greyCode in green.

struct ScanLook {
    double gamma[3];
    double base[3];
    double offset;  // density of mid grey before the toe, solved for greyCode
    double toe;
    double shoulderDensity;
    double shoulder;
    double interlayer;  // strength of the crosstalk pattern, solved for the range
    double black[3];
    double white[3];
    double maxCode;
    double greyCode;
};

constexpr ScanLook kClassicP0{
    {0.60, 0.58, 0.56},       {0.10, 0.14, 0.20},       0.7,    0.18,  2.2, 0.6, 0.0,
    {0.1017, 0.1124, 0.1254}, {0.8030, 0.7846, 0.7681}, 0.9437, 0.292,
};

// Interlayer pattern: each layer's development holds back its neighbours.
constexpr double kInterlayer[3][3] = {{0.0, -1.0, -0.4}, {-0.6, 0.0, -0.6}, {-0.4, -1.0, 0.0}};

Vec3 negativeDensity(const Vec3& x, const ScanLook& s) {
    Vec3 d{};
    for (int k = 0; k < 3; ++k) {
        const double z = s.gamma[k] * std::log10(std::max(x.v[k], 1e-6) / 0.18) + s.offset;
        const double toed = s.base[k] + s.toe * softplus((z - s.base[k]) / s.toe);
        d.v[k] = toed - s.shoulder * softplus((toed - s.shoulderDensity) / s.shoulder);
    }
    Vec3 e{};
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        double w = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double c = (j == k ? 1.0 : 0.0) + s.interlayer * kInterlayer[k][j];
            sum += c * d.v[j];
            w += c;
        }
        e.v[k] = sum / w;
    }
    return e;
}

struct Scan {
    double gain[3];
    double offset[3];
};

Scan solveScan(const ScanLook& s) {
    const Vec3 eb = negativeDensity(Vec3{{0.0, 0.0, 0.0}}, s);
    const double top = decodeCode(1.0);
    const Vec3 ew = negativeDensity(Vec3{{top, top, top}}, s);
    Scan scan{};
    for (int k = 0; k < 3; ++k) {
        scan.gain[k] = (s.white[k] - s.black[k]) / (ew.v[k] - eb.v[k]);
        scan.offset[k] = s.black[k] - scan.gain[k] * eb.v[k];
    }
    return scan;
}

// Codes below this are laid onto 0 smoothly.
constexpr double kScanFloorKnee = 0.01;

std::vector<float> buildScanLook(const ScanLook& s) {
    const Scan scan = solveScan(s);
    return fillTable(kClassicP0TableSize, [&](const Vec3& x) {
        const Vec3 e = negativeDensity(x, s);
        Vec3 code{};
        for (int k = 0; k < 3; ++k) {
            code.v[k] = softFloor(scan.gain[k] * e.v[k] + scan.offset[k], kScanFloorKnee);
        }
        return code;
    });
}

// The exposure that puts scene mid grey on greyCode in green.
ScanLook timedScan(ScanLook s) {
    double lo = 0.2;
    double hi = 1.2;
    for (int it = 0; it < 60; ++it) {
        s.offset = 0.5 * (lo + hi);
        const Scan scan = solveScan(s);
        const double code = scan.gain[1] * negativeDensity(Vec3{{0.18, 0.18, 0.18}}, s).v[1] + scan.offset[1];
        (code < s.greyCode ? lo : hi) = s.offset;
    }
    s.offset = 0.5 * (lo + hi);
    return s;
}

// The interlayer strength whose most saturated colour reaches maxCode, with
// the exposure timed for each.
ScanLook fitInterlayer(ScanLook s) {
    double lo = 0.0;
    double hi = 0.3;
    for (int it = 0; it < 40; ++it) {
        s.interlayer = 0.5 * (lo + hi);
        s = timedScan(s);
        const std::vector<float> t = buildScanLook(s);
        const float top = *std::max_element(t.begin(), t.end());
        (top < s.maxCode ? lo : hi) = s.interlayer;
    }
    s.interlayer = 0.5 * (lo + hi);
    return timedScan(s);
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
        const std::vector<float> p0 = buildScanLook(fitInterlayer(kClassicP0));
        summarise("zururad_p0_65.f32", kClassicP0TableSize, p0);
        writeTable(dir, "zururad_p0_65.f32", p0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

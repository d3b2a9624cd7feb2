// The film-look model: a colour negative, the dye crosstalk between its
// layers, and a print of it, evaluated per channel on scene-linear AWG4. Three
// looks use it with the parameter sets below; the tools derive the embedded
// look tables from it as well.
#pragma once

#include "lut/lut3d.h"

namespace sorvel {

// 38 doubles in this order; per-channel fields are R, G, B.
struct FilmLookParams {
    double negGamma[3];     // negative density per decade of exposure
    double negBase[3];      // density of the unexposed negative (base plus fog)
    double negOffset;       // density of mid grey on the straight line
    double negSoftness;     // width of the negative's toe
    double crosstalk[9];    // rows R, G, B; each row is normalised by its sum
    double printGamma[3];   // print density per unit of printing exposure
    double printDmin[3];    // print density of full exposure through a clear negative
    double printDmax[3];    // density the print's shoulder bends below
    double printerLight;    // printing exposure, in density units
    double printerTrim[3];  // per-channel printer-light correction
    double printToe;        // width of the print's highlight roll-off
    double printShoulder;   // width of the bend below printDmax
    double outGain[3];      // transmission to scene-linear output
    double outOffset[3];
};
static_assert(sizeof(FilmLookParams) == 38 * sizeof(double), "FilmLookParams must stay 38 doubles");

// The three built-in parameter sets.
inline constexpr FilmLookParams kFilmLookPremiere{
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
    0.18,
    0.45,
    {1.0, 1.0, 1.0},
    {0.0, 0.0, 0.0},
};

inline constexpr FilmLookParams kFilmLookDureLookStandard{
    {0.56, 0.57, 0.58},
    {0.018, 0.03, 0.04},
    0.7,
    0.12,
    {1.0, 0.2776, -0.1981, -0.009, 1.0, 0.0035, -0.3415, 0.1325, 1.0},
    {2.0304, 1.9817, 1.7525},
    {0.0623, 0.1378, 0.0857},
    {4.0, 3.9, 3.78},
    2.3484,
    {0.0821, 0.0391, 0.0953},
    0.1173,
    0.8934,
    {29.6269, 25.7239, 28.777},
    {0.0009, 0.0055, 0.0},
};

inline constexpr FilmLookParams kFilmLookDureA35Modern{
    {0.56, 0.57, 0.58},
    {0.087366, 0.046044, 0.0},
    0.7,
    0.12,
    {1.0, 0.187198, -0.054464, 0.017549, 1.0, 0.054849, -0.137287, 0.124012, 1.0},
    {2.207375, 2.138711, 1.98068},
    {0.03, 0.097576, 0.211365},
    {4.05703, 3.965407, 3.813778},
    2.3484,
    {0.001503, 0.038916, 0.042147},
    0.119954,
    1.015287,
    {26.157705, 25.219968, 26.003865},
    {0.002995, 0.004889, 0.001904},
};

// ln(1 + e^z), written so that neither branch overflows.
double softplus(double z);

// Scene-linear (not negative) to scene-linear through negative, crosstalk
// and print, in double precision; the result is rounded to float. It is
// printDensities(negativeDensities(...)).
RGB evalFilmLook(double r, double g, double b, const FilmLookParams& p);

struct Densities {
    double d[3];
};

// The negative alone: density of each layer, never below its negBase.
Densities negativeDensities(double r, double g, double b, const FilmLookParams& p);

// Crosstalk, print and transmission of a negative's densities.
RGB printDensities(const Densities& negative, const FilmLookParams& p);

// N-point table of the model in LogC4 codes in and out, domain 0..1; grid
// codes below linear 0 are evaluated as 0. The grid runs on the worker pool.
LUT3D buildFilmLookLut(const FilmLookParams& p, int n);

}  // namespace sorvel

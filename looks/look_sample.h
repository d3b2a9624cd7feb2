// The per-sample maths of the black-and-white blend and the scene fit, shared
// by the CPU rows and the kernels (see colour/shared_maths.h).
#ifndef HALVORN_LOOKS_LOOK_SAMPLE_H
#define HALVORN_LOOKS_LOOK_SAMPLE_H

#include "colour/shared_maths.h"

HV_BEGIN

// Y row of the AWG4-to-XYZ matrix; sums to 1.
HV_CONST hv_real kAwg4LumaR = 0.254524176404027;
HV_CONST hv_real kAwg4LumaG = 0.781477732712002;
HV_CONST hv_real kAwg4LumaB = -0.03600190911602904;

// Scene fit on LogC4 codes: output k = row k . (c_r, c_g, c_b, y, y^2, y^3, 1)
// with y the code luma of weights 0.2126, 0.7152, 0.0722.
HV_CONST hv_real kSceneFit[3][7] = {
    {0.52561351, -0.20036957, 0.16076259, -0.01995183, 2.90819387, -2.81059305, -0.00372917},
    {0.08046982, 0.36078562, 0.2541334, 0.29349019, 0.99615914, -1.1356132, -0.0153253},
    {0.22403965, -0.2362622, 1.03644024, -0.04651291, 0.98702949, -1.25492974, -0.01487571},
};

// One text for the reals R and the stored values F: on the CPU doubles and
// floats, in the kernels also eight neighbouring samples of a row in one
// vector each.
//
// bw: moves each channel towards the AWG4 luma by amount; neutral samples
// stay.
//
// fit: the three LogC4 codes moved towards the fitted polynomial (negative
// fits taken as 0, as hv_max compares) by strength k in (0, 1].
#define HV_LOOK_SAMPLE(F, R, bw, fit)                                                 \
  HV_INLINE void bw(F* R_, F* G_, F* B_, hv_real amount) {                            \
    const R luma = kAwg4LumaR * *R_ + kAwg4LumaG * *G_ + kAwg4LumaB * *B_;            \
    *R_ += (F)(amount * (luma - *R_));                                                \
    *G_ += (F)(amount * (luma - *G_));                                                \
    *B_ += (F)(amount * (luma - *B_));                                                \
  }                                                                                   \
  HV_INLINE void fit(R* code, hv_real k) {                                            \
    const R y = 0.2126 * code[0] + 0.7152 * code[1] + 0.0722 * code[2];               \
    const R terms[7] = {code[0], code[1], code[2], y, y * y, y * y * y, (R)1.0};      \
    R fitted[3];                                                                      \
    for (hv_int ch = 0; ch < 3; ++ch) {                                               \
      R n = 0.0;                                                                      \
      for (hv_int term = 0; term < 7; ++term) n += kSceneFit[ch][term] * terms[term]; \
      fitted[ch] = n < 0.0 ? (R)0.0 : n;                                              \
    }                                                                                 \
    for (hv_int ch = 0; ch < 3; ++ch) code[ch] += (fitted[ch] - code[ch]) * k;        \
  }

HV_LOOK_SAMPLE(float, hv_real, black_white, alexa_scene_fit)
#ifdef __OPENCL_C_VERSION__
HV_LOOK_SAMPLE(float8, float8, black_white8, alexa_scene_fit8)
#endif
#undef HV_LOOK_SAMPLE

HV_END

#endif

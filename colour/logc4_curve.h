// The LogC4 curve, the code-value domain of the looks, the grain, the detail
// stage, the scene fit and the LogC4-domain output LUT. Shared by the CPU
// loops and the kernels (see shared_maths.h), so both evaluate the same
// segments with the same constants.
#ifndef HALVORN_COLOUR_LOGC4_CURVE_H
#define HALVORN_COLOUR_LOGC4_CURVE_H

#include "colour/shared_maths.h"

HV_BEGIN

HV_CONST hv_real kLogC4A = 2231.8263090676883;   // (2^18 - 16) / 117.45
HV_CONST hv_real kLogC4B = 0.9071358748778103;   // (1023 - 95) / 1023
HV_CONST hv_real kLogC4C = 0.09286412512218964;  // 95 / 1023
// Slope and value of the log segment at code 0, which the linear segment
// below code 0 continues: s = 7 ln 2 2^(7 - 14c/b) / (a b) and
// t = (2^(6 - 14c/b) - 64) / a, written as their double values so the loops
// stay free of initialisation guards.
HV_CONST hv_real kLogC4S = 0.1135972086105891;
HV_CONST hv_real kLogC4T = -0.01805699611991131;

// Both segments are evaluated and one is picked, so a loop compiles to
// straight-line vector code; the one not picked may be NaN or inf. Divisions
// by constants are multiplications by their reciprocals (within an ulp of
// dividing; a vector division costs as much as the rest of the curve). One
// text for every type T: the kernels also take eight neighbouring samples of
// a row in one vector (the comparisons then select per lane). NaN decodes on
// the linear segment. The log segments are picked only where exp2 stays on
// the normal range (v >= 0: exponent >= 4.5) and log2's argument is above
// 23.6 (x >= kLogC4T), where its absolute-error form is within an ulp, so
// they take the cheaper forms for these.
#define HV_LOGC4(T, encode, decode)                                                                     \
  HV_INLINE T encode(T x) {                                                                             \
    const T logSeg = (hv_log2_abs(kLogC4A * x + 64.0) - 6.0) * (kLogC4B / 14.0) + kLogC4C;              \
    const T linSeg = (x - kLogC4T) * (1.0 / kLogC4S);                                                   \
    return x >= kLogC4T ? logSeg : linSeg;                                                              \
  }                                                                                                     \
  HV_INLINE T decode(T v) {                                                                             \
    const T logSeg = (hv_exp2_normal((v - kLogC4C) * (14.0 / kLogC4B) + 6.0) - 64.0) * (1.0 / kLogC4A); \
    const T linSeg = v * kLogC4S + kLogC4T;                                                             \
    return v >= 0.0 ? logSeg : linSeg;                                                                  \
  }

HV_LOGC4(hv_real, logc4_encode, logc4_decode)
#ifdef __OPENCL_C_VERSION__
HV_LOGC4(float8, logc4_encode8, logc4_decode8)
#endif
#undef HV_LOGC4

HV_END

#endif

// The per-sample maths of halation (and the knee of bloom), shared by the
// CPU rows and the kernels (see colour/shared_maths.h).
#ifndef HALVORN_EFFECTS_HALATION_SAMPLE_H
#define HALVORN_EFFECTS_HALATION_SAMPLE_H

#include "colour/shared_maths.h"

HV_BEGIN

// One text for the reals R and the stored values F, with I the integers of
// F's bits and MASK turning a comparison into all-ones or zero bits: on the
// CPU doubles, floats and a negated bool, in the kernels also eight
// neighbouring samples of a row in one vector each, whose comparisons give
// the mask themselves.
//
// excess: the light above a knee that halation and bloom spread: F(max(c -
// knee, 0)) with the difference in R; NaN (as the GPU's max) and -0 give +0.
// Rounding keeps the sign, so the clip is applied to the rounded difference,
// on its bits (positive up to +inf stays, anything else gives +0): integer
// masks let the CPU loops around it vectorise, where floating-point
// compares, which may raise exceptions, are not if-converted.
//
// add: a channel plus gain times the part of its spread (w1 narrow + w2
// wide) that exceeds its own light above the knee, `source`; a NaN excess
// counts as no spill.
#define HV_HALATION(F, R, I, MASK, to_bits, from_bits, excess, add)                              \
  HV_INLINE F excess(F c, hv_real knee) {                                                        \
    const I bits = to_bits((F)((R)c - knee));                                                    \
    const I keep = MASK((bits > 0) & (bits <= 0x7F800000));                                      \
    return from_bits(bits & keep);                                                               \
  }                                                                                              \
  HV_INLINE F add(F c, F source, F narrow, F wide, hv_real w1, hv_real w2, hv_real gain) {       \
    const R d = w1 * narrow + w2 * wide - (R)source;                                             \
    const R spill = d > 0.0 ? d : (R)0.0;                                                        \
    return c + (F)(gain * spill);                                                                \
  }

#define HV_BOOL_MASK(b) (-(hv_int)(b))
HV_HALATION(float, hv_real, hv_int, HV_BOOL_MASK, hv_float_bits, hv_bits_float, excessOverKnee, halation_add)
#undef HV_BOOL_MASK
#ifdef __OPENCL_C_VERSION__
#define HV_LANE_MASK(b) (b)
HV_HALATION(float8, float8, int8, HV_LANE_MASK, as_int8, as_float8, excessOverKnee8, halation_add8)
#undef HV_LANE_MASK
#endif
#undef HV_HALATION

HV_END

#endif

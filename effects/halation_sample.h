// The per-sample maths of halation (and the knee of bloom), shared by the
// CPU rows and the kernels (see colour/shared_maths.h).
#ifndef HALVORN_EFFECTS_HALATION_SAMPLE_H
#define HALVORN_EFFECTS_HALATION_SAMPLE_H

#include "colour/shared_maths.h"

HV_BEGIN

// The light above a knee that halation and bloom spread: float(max(c - knee,
// 0)) with the difference in hv_real; NaN (as the GPU's max) and -0 give +0.
// Rounding keeps the sign, so the clip is applied to the rounded difference,
// on its bits (positive up to +inf stays, anything else gives +0): integer
// masks let the CPU loops around it vectorise, where floating-point compares,
// which may raise exceptions, are not if-converted.
HV_INLINE float excessOverKnee(float c, hv_real knee) {
  const hv_int bits = hv_float_bits((float)((hv_real)c - knee));
  const hv_int keep = -(hv_int)((bits > 0) & (bits <= 0x7F800000));
  return hv_bits_float(bits & keep);
}

// A channel plus gain times the part of its spread (w1 narrow + w2 wide)
// that exceeds its own light above the knee, `source`; a NaN excess counts
// as no spill.
HV_INLINE float halation_add(float c, float source, float narrow, float wide, hv_real w1, hv_real w2,
                             hv_real gain) {
  const hv_real d = w1 * narrow + w2 * wide - (hv_real)source;
  const hv_real spill = d > 0.0 ? d : 0.0;
  return c + (float)(gain * spill);
}

HV_END

#endif

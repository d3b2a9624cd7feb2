// The per-sample maths of the detail stage, shared by the CPU rows and the
// kernels (see colour/shared_maths.h).
#ifndef HALVORN_EFFECTS_DETAIL_SAMPLE_H
#define HALVORN_EFFECTS_DETAIL_SAMPLE_H

#include "colour/logc4_curve.h"
#include "colour/shared_maths.h"

HV_BEGIN

// The high-pass of a code value L is clamped to +-(kDetailLimitBase +
// kDetailLimitSlope |L|).
HV_CONST hv_real kDetailLimitBase = 0.055;
HV_CONST hv_real kDetailLimitSlope = 0.1;

// a + (b - a) t, rounded to float once: the softening blend.
HV_INLINE float lerp_sample(float a, float b, hv_real t) { return (float)((hv_real)a + ((hv_real)b - a) * t); }

// Adjacency sharpening of the code value l against its broad blur, still as
// a code. Sharpening never lifts a code above 1.0, nor above its own value
// when that is above 1.0 (l and broad are floats, widened).
HV_INLINE hv_real detail_sharpened_code(hv_real l, hv_real broad, hv_real strength) {
  const hv_real limit = kDetailLimitBase + kDetailLimitSlope * hv_fabs(l);
  const hv_real d = l - broad;
  const hv_real hp = hv_min(hv_max(d, -limit), limit);
  const hv_real v = l + hp * strength;
  const hv_real cap = l < 1.0 ? 1.0 : l;
  return v > cap ? cap : v;
}

// The sharpened code of L decoded to linear.
HV_INLINE float detail_sharpen(float L, float broad, hv_real strength) {
  return (float)logc4_decode(detail_sharpened_code((hv_real)L, (hv_real)broad, strength));
}

HV_END

#endif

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

// Adjacency sharpening of the code value L against its broad blur, decoded
// to linear. Sharpening never lifts a code above 1.0, nor above its own value
// when that is above 1.0.
HV_INLINE float detail_sharpen(float L, float broad, hv_real strength) {
  const hv_real l = L;
  const hv_real limit = kDetailLimitBase + kDetailLimitSlope * hv_fabs(l);
  const hv_real d = l - (hv_real)broad;
  const hv_real hp = hv_min(hv_max(d, -limit), limit);
  hv_real v = l + hp * strength;
  // The cap is a float: max(L, 1) is exact there, and v compares against its
  // widened value.
  const float cap = L < 1.0f ? 1.0f : L;
  if (v > cap) v = cap;
  return (float)logc4_decode(v);
}

HV_END

#endif

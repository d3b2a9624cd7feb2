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

// One text for the reals R of a sample's arithmetic and the stored values F
// of its planes: on the CPU doubles and floats, in the kernels also eight
// neighbouring samples of a row in one vector each (the comparisons then
// select per lane; min and max are written out as hv_min and hv_max compare).
#define HV_DETAIL(F, R, lerp, sharpened, sharpen, decode)                          \
  /* a + (b - a) t, rounded to F once: the softening blend. */                     \
  HV_INLINE F lerp(F a, F b, hv_real t) { return (F)((R)a + ((R)b - a) * t); }      \
  /* Adjacency sharpening of the code value l against its broad blur, still as  */ \
  /* a code. Sharpening never lifts a code above 1.0, nor above its own value   */ \
  /* when that is above 1.0 (l and broad are floats, widened).                  */ \
  HV_INLINE R sharpened(R l, R broad, hv_real strength) {                          \
    const R limit = kDetailLimitBase + kDetailLimitSlope * hv_fabs(l);             \
    const R d = l - broad;                                                         \
    const R low = d < -limit ? -limit : d;                                         \
    const R hp = limit < low ? limit : low;                                        \
    const R v = l + hp * strength;                                                 \
    const R cap = l < 1.0 ? (R)1.0 : l;                                            \
    return v > cap ? cap : v;                                                      \
  }                                                                                \
  /* The sharpened code of L decoded to linear. */                                 \
  HV_INLINE F sharpen(F L, F broad, hv_real strength) {                            \
    return (F)decode(sharpened((R)L, (R)broad, strength));                         \
  }

HV_DETAIL(float, hv_real, lerp_sample, detail_sharpened_code, detail_sharpen, logc4_decode)
#ifdef __OPENCL_C_VERSION__
HV_DETAIL(float8, float8, lerp_sample8, detail_sharpened_code8, detail_sharpen8, logc4_decode8)
#endif
#undef HV_DETAIL

HV_END

#endif

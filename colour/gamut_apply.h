// A gamut matrix applied to one pixel, shared by the CPU loops and the
// kernels (see shared_maths.h).
#ifndef HALVORN_COLOUR_GAMUT_APPLY_H
#define HALVORN_COLOUR_GAMUT_APPLY_H

#include "colour/shared_maths.h"

HV_BEGIN

// Row-major 3 x 3 matrix m times (r, g, b), in place: r' = m0 r + m1 g + m2 b,
// g' = m3 r + m4 g + m5 b, b' = m6 r + m7 g + m8 b.
HV_INLINE void mul3(const HV_UNIFORM hv_real* m, hv_real* r, hv_real* g, hv_real* b) {
  const hv_real R = m[0] * *r + m[1] * *g + m[2] * *b;
  const hv_real G = m[3] * *r + m[4] * *g + m[5] * *b;
  const hv_real B = m[6] * *r + m[7] * *g + m[8] * *b;
  *r = R;
  *g = G;
  *b = B;
}

HV_END

#endif

// A gamut matrix applied to one pixel, shared by the CPU loops and the
// kernels (see shared_maths.h).
#ifndef HALVORN_COLOUR_GAMUT_APPLY_H
#define HALVORN_COLOUR_GAMUT_APPLY_H

#include "colour/shared_maths.h"

HV_BEGIN

// Row-major 3 x 3 matrix m times (r, g, b), in place: r' = m0 r + m1 g + m2 b,
// g' = m3 r + m4 g + m5 b, b' = m6 r + m7 g + m8 b. One text for every type
// T and address space of m: the kernels also take eight pixels at once, the
// matrix copied into private memory.
#define HV_MUL3(T, SPACE, name)                                            \
  HV_INLINE void name(const SPACE hv_real* m, T* r, T* g, T* b) {          \
    const T R = m[0] * *r + m[1] * *g + m[2] * *b;                         \
    const T G = m[3] * *r + m[4] * *g + m[5] * *b;                         \
    const T B = m[6] * *r + m[7] * *g + m[8] * *b;                         \
    *r = R;                                                                \
    *g = G;                                                                \
    *b = B;                                                                \
  }

HV_MUL3(hv_real, HV_UNIFORM, mul3)
#ifdef __OPENCL_C_VERSION__
HV_MUL3(float8, __private, mul3_8)
#endif
#undef HV_MUL3

HV_END

#endif

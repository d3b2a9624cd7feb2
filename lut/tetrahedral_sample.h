// Tetrahedral interpolation of one sample in a packed table, shared by the
// CPU block lookup and the kernels (see colour/shared_maths.h). The scalar
// sampleLutTetrahedral is the reference both are held to.
#ifndef HALVORN_LUT_TETRAHEDRAL_SAMPLE_H
#define HALVORN_LUT_TETRAHEDRAL_SAMPLE_H

#include "colour/shared_maths.h"

HV_BEGIN

// A fraction of the domain clamped to [0, 1]; NaN and -inf give 0, +inf 1.
// One text for every type T: the kernels also clamp eight samples at once.
#define HV_UNIT_CLAMP(T, name) \
  HV_INLINE T name(T q) { return q >= 0.0 ? (q <= 1.0 ? q : (T)1.0) : (T)0.0; }
HV_UNIT_CLAMP(hv_real, unit_clamp)
#ifdef __OPENCL_C_VERSION__
HV_UNIT_CLAMP(float8, unit_clamp8)
#endif
#undef HV_UNIT_CLAMP

// One text for the reals R of the positions, the floats F of the entries,
// the integers I of the indices, TO_INT truncating and TO_REAL widening, and
// LOAD(d, i) reading entry i: on the CPU doubles, floats and ints, in the
// kernels also eight samples at once in one vector each, whose entries are
// gathered lane by lane (the comparisons then select per lane).
//
// sum: c000 + tx dx + ty dy + tz dz: entry differences and the sum in single
// precision, each product rounded to single.
//
// grid: the table d holds n^3 entries of three floats (R, G, B), red varying
// fastest; sy = n and sz = n^2 entries per green and blue step, last = n - 2.
// f* is the grid position on each axis, in [0, n - 1]. An axis steps before
// another when its fraction is larger, or equal and it comes first in x, y,
// z: the tetrahedra and ties of sampleLutTetrahedral, chosen without
// branches. The walk from c000 to c111 passes four vertices; an axis's
// difference is that of the two vertices around its step, so the axis of
// rank k (the number of axes stepping before it) takes vertices k and k + 1,
// and each vertex is read once. Positions are never negative, so truncation
// is the floor.
#define HV_LUT_TETRA(F, R, I, TO_INT, TO_REAL, LOAD, sum, grid)                                                 \
  HV_INLINE F sum(F c000, F dx, R tx, F dy, R ty, F dz, R tz) {                                                 \
    return c000 + (F)(tx * dx) + (F)(ty * dy) + (F)(tz * dz);                                                   \
  }                                                                                                             \
  HV_INLINE void grid(const HV_GLOBAL float* d, hv_int last, hv_int sy, hv_int sz, R fr, R fg, R fb, R* o) {    \
    const I tr = TO_INT(fr), tg = TO_INT(fg), tb = TO_INT(fb);                                                  \
    const I ir = last < tr ? last : tr;                                                                         \
    const I ig = last < tg ? last : tg;                                                                         \
    const I ib = last < tb ? last : tb;                                                                         \
    const R tx = fr - TO_REAL(ir);                                                                              \
    const R ty = fg - TO_REAL(ig);                                                                              \
    const R tz = fb - TO_REAL(ib);                                                                              \
    const hv_int dx = 3;                                                                                        \
    const hv_int dy = 3 * sy;                                                                                   \
    const hv_int dz = 3 * sz;                                                                                   \
    const I rx = (ty > tx ? 1 : 0) + (tz > tx ? 1 : 0);                                                         \
    const I ry = (tx >= ty ? 1 : 0) + (tz > ty ? 1 : 0);                                                        \
    const I rz = (tx >= tz ? 1 : 0) + (ty >= tz ? 1 : 0);                                                       \
    const I v0 = 3 * (ib * sz + ig * sy + ir);                                                                  \
    const I v1 = v0 + (rx == 0 ? dx : 0) + (ry == 0 ? dy : 0) + (rz == 0 ? dz : 0);                             \
    const I v3 = v0 + dx + dy + dz;                                                                             \
    const I v2 = v3 - ((rx == 2 ? dx : 0) + (ry == 2 ? dy : 0) + (rz == 2 ? dz : 0));                           \
    for (hv_int ch = 0; ch < 3; ++ch) {                                                                         \
      const F e0 = LOAD(d, v0 + ch);                                                                            \
      const F e1 = LOAD(d, v1 + ch);                                                                            \
      const F e2 = LOAD(d, v2 + ch);                                                                            \
      const F e3 = LOAD(d, v3 + ch);                                                                            \
      const F s0 = e1 - e0;                                                                                     \
      const F s1 = e2 - e1;                                                                                     \
      const F s2 = e3 - e2;                                                                                     \
      o[ch] = (R)sum(e0, rx == 0 ? s0 : (rx == 1 ? s1 : s2), tx, ry == 0 ? s0 : (ry == 1 ? s1 : s2), ty,        \
                     rz == 0 ? s0 : (rz == 1 ? s1 : s2), tz);                                                   \
    }                                                                                                           \
  }

#define HV_TO_INT(x) ((hv_int)(x))
#define HV_TO_REAL(x) ((hv_real)(x))
#define HV_LOAD(d, i) (d[i])
HV_LUT_TETRA(float, hv_real, hv_int, HV_TO_INT, HV_TO_REAL, HV_LOAD, tetra_sum, lut_tetra_grid)
#undef HV_LOAD
#undef HV_TO_REAL
#undef HV_TO_INT

#ifdef __OPENCL_C_VERSION__
// The entries at eight indices.
HV_INLINE float8 gather8(const __global float* d, int8 i) {
  return (float8)(d[i.s0], d[i.s1], d[i.s2], d[i.s3], d[i.s4], d[i.s5], d[i.s6], d[i.s7]);
}
HV_LUT_TETRA(float8, float8, int8, convert_int8, convert_float8, gather8, tetra_sum8, lut_tetra_grid8)
#endif
#undef HV_LUT_TETRA

HV_END

#endif

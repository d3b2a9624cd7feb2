// Tetrahedral interpolation of one sample in a packed table, shared by the
// CPU block lookup and the kernels (see colour/shared_maths.h). The scalar
// sampleLutTetrahedral is the reference both are held to.
#ifndef HALVORN_LUT_TETRAHEDRAL_SAMPLE_H
#define HALVORN_LUT_TETRAHEDRAL_SAMPLE_H

#include "colour/shared_maths.h"

HV_BEGIN

// A fraction of the domain clamped to [0, 1]; NaN and -inf give 0, +inf 1.
HV_INLINE hv_real unit_clamp(hv_real q) { return q >= 0.0 ? (q <= 1.0 ? q : 1.0) : 0.0; }

// c000 + tx dx + ty dy + tz dz: entry differences and the sum in single
// precision, each product rounded to single.
HV_INLINE float tetra_sum(float c000, float dx, hv_real tx, float dy, hv_real ty, float dz, hv_real tz) {
  return c000 + (float)(tx * dx) + (float)(ty * dy) + (float)(tz * dz);
}

// The table d holds n^3 entries of three floats (R, G, B), red varying
// fastest; sy = n and sz = n^2 entries per green and blue step, last = n - 2.
// f* is the grid position on each axis, in [0, n - 1]. An axis steps before
// another when its fraction is larger, or equal and it comes first in x, y, z:
// the tetrahedra and ties of sampleLutTetrahedral, chosen without branches.
// The walk from c000 to c111 passes four vertices; an axis's difference is
// that of the two vertices around its step, so the axis of rank k (the
// number of axes stepping before it) takes vertices k and k + 1, and each
// vertex is read once.
HV_INLINE void lut_tetra_grid(const HV_GLOBAL float* d, hv_int last, hv_int sy, hv_int sz, hv_real fr, hv_real fg,
                              hv_real fb, hv_real* o) {
  // Positions are never negative, so truncation is the floor.
  const hv_int tr = (hv_int)fr, tg = (hv_int)fg, tb = (hv_int)fb;
  const hv_int ir = last < tr ? last : tr;
  const hv_int ig = last < tg ? last : tg;
  const hv_int ib = last < tb ? last : tb;
  const hv_real tx = fr - ir;
  const hv_real ty = fg - ig;
  const hv_real tz = fb - ib;
  const hv_int dx = 3;
  const hv_int dy = 3 * sy;
  const hv_int dz = 3 * sz;
  const hv_int rx = (ty > tx ? 1 : 0) + (tz > tx ? 1 : 0);
  const hv_int ry = (tx >= ty ? 1 : 0) + (tz > ty ? 1 : 0);
  const hv_int rz = (tx >= tz ? 1 : 0) + (ty >= tz ? 1 : 0);
  const hv_int v0 = 3 * (ib * sz + ig * sy + ir);
  const hv_int v1 = v0 + (rx == 0 ? dx : 0) + (ry == 0 ? dy : 0) + (rz == 0 ? dz : 0);
  const hv_int v3 = v0 + dx + dy + dz;
  const hv_int v2 = v3 - ((rx == 2 ? dx : 0) + (ry == 2 ? dy : 0) + (rz == 2 ? dz : 0));
  for (hv_int ch = 0; ch < 3; ++ch) {
    const float e0 = d[v0 + ch];
    const float e1 = d[v1 + ch];
    const float e2 = d[v2 + ch];
    const float e3 = d[v3 + ch];
    const float s0 = e1 - e0;
    const float s1 = e2 - e1;
    const float s2 = e3 - e2;
    o[ch] = tetra_sum(e0, rx == 0 ? s0 : (rx == 1 ? s1 : s2), tx, ry == 0 ? s0 : (ry == 1 ? s1 : s2), ty,
                      rz == 0 ? s0 : (rz == 1 ? s1 : s2), tz);
  }
}

HV_END

#endif

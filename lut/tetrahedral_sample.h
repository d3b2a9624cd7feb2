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
  const hv_int cell = 3 * (ib * sz + ig * sy + ir);
  const hv_int x0 = cell + (ty > tx ? dy : 0) + (tz > tx ? dz : 0);
  const hv_int y0 = cell + (tx >= ty ? dx : 0) + (tz > ty ? dz : 0);
  const hv_int z0 = cell + (tx >= tz ? dx : 0) + (ty >= tz ? dy : 0);
  for (hv_int ch = 0; ch < 3; ++ch) {
    o[ch] = tetra_sum(d[cell + ch], d[x0 + dx + ch] - d[x0 + ch], tx, d[y0 + dy + ch] - d[y0 + ch], ty,
                      d[z0 + dz + ch] - d[z0 + ch], tz);
  }
}

HV_END

#endif

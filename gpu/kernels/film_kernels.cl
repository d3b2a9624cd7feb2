// The film chain as OpenCL C 1.2 kernels. The per-sample maths comes from the
// headers the CPU loops call; this file adds what only the GPU road has:
// interleaving, premultiplication, the single-precision blur passes and the
// kernels' bindings. A kernel runs one work-item per output element on a 2D
// grid, or one per row run of HV_ROW_RUN elements (gpu/row_run.h: the host
// dispatches it with kRowRun), and first returns outside its width and
// height.
//
// Bindings follow fixed argument indices: FrameParams at 9 and GrainParams at
// 10 wherever a kernel takes them, so a kernel with fewer buffers than that
// carries unused slots, which the host sets to a null buffer. The host builds
// the program with kBuildOptions (kernel_library.h).

#include "colour/gamut_apply.h"
#include "colour/logc4_curve.h"
#include "colour/shared_maths.h"
#include "colour/transfer_curves.h"
#include "effects/bloom_sample.h"
#include "effects/detail_sample.h"
#include "effects/grain_noise.h"
#include "effects/halation_sample.h"
#include "effects/weave_sample.h"
#include "gpu/frame_params.h"
#include "gpu/row_run.h"
#include "looks/look_sample.h"
#include "lut/tetrahedral_sample.h"

#define SLOT(n) __global const uchar* unused##n
#define SLOTS_2_TO_8 SLOT(2), SLOT(3), SLOT(4), SLOT(5), SLOT(6), SLOT(7), SLOT(8)
#define SLOTS_3_TO_8 SLOT(3), SLOT(4), SLOT(5), SLOT(6), SLOT(7), SLOT(8)
#define SLOTS_4_TO_8 SLOT(4), SLOT(5), SLOT(6), SLOT(7), SLOT(8)
#define SLOTS_5_TO_8 SLOT(5), SLOT(6), SLOT(7), SLOT(8)
#define SLOTS_6_TO_8 SLOT(6), SLOT(7), SLOT(8)

#define PIXEL_OR_RETURN(w, h)          \
  const int x = (int)get_global_id(0); \
  const int y = (int)get_global_id(1); \
  if (x >= (w) || y >= (h)) return

// ---- helpers ----

// The n samples of a row run from p on (n <= HV_ROW_RUN); lanes beyond n
// are 0 and must not be stored.
static inline float8 run_load(__global const float* p, int n) {
  if (n == HV_ROW_RUN) return vload8(0, p);
  float v[HV_ROW_RUN] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < n; ++k) v[k] = p[k];
  return vload8(0, v);
}

// The samples of a row at the eight columns c, each clamped to [0, n - 1].
static inline float8 clamped_run(__global const float* row, int8 c, int n) {
  const int8 i = clamp(c, 0, n - 1);
  return (float8)(row[i.s0], row[i.s1], row[i.s2], row[i.s3], row[i.s4], row[i.s5], row[i.s6], row[i.s7]);
}

// Stores the first n lanes of a row run at p.
static inline void run_store(__global float* p, float8 v, int n) {
  if (n == HV_ROW_RUN) {
    vstore8(v, 0, p);
    return;
  }
  float t[HV_ROW_RUN];
  vstore8(v, 0, t);
  for (int k = 0; k < n; ++k) p[k] = t[k];
}

// A run's non-finite samples made 0.
static inline float8 finite0_8(float8 v) { return isfinite(v) ? v : (float8)0.0f; }

// The n pixels of a row run of interleaved pixels from s on, `comps`
// floats each, channel by channel (alpha only with four); lanes beyond n are
// 0 and must not be stored.
static inline void pixels_load(__global const float* s, int comps, int n, float8* r, float8* g, float8* b,
                               float8* a) {
  if (n == HV_ROW_RUN && comps == 4) {
    const float16 lo = vload16(0, s), hi = vload16(1, s);
    *r = (float8)(lo.s048c, hi.s048c);
    *g = (float8)(lo.s159d, hi.s159d);
    *b = (float8)(lo.s26ae, hi.s26ae);
    *a = (float8)(lo.s37bf, hi.s37bf);
    return;
  }
  if (n == HV_ROW_RUN && comps == 3) {
    const float16 q = vload16(0, s);
    const float8 t = vload8(2, s);
    *r = (float8)(q.s0369, q.scf, t.s25);
    *g = (float8)(q.s147a, q.sd, t.s0, t.s36);
    *b = (float8)(q.s258b, q.se, t.s147);
    *a = 0.0f;
    return;
  }
  float c[4][HV_ROW_RUN] = {{0.0f}};
  for (int k = 0; k < n; ++k)
    for (int ch = 0; ch < comps; ++ch) c[ch][k] = s[k * comps + ch];
  *r = vload8(0, c[0]);
  *g = vload8(0, c[1]);
  *b = vload8(0, c[2]);
  *a = vload8(0, c[3]);
}

// Stores the first n pixels of a run interleaved from d on; a is stored only
// with four components.
static inline void pixels_store(__global float* d, int comps, int n, float8 r, float8 g, float8 b, float8 a) {
  if (n == HV_ROW_RUN && comps == 4) {
    vstore16((float16)(r.s0, g.s0, b.s0, a.s0, r.s1, g.s1, b.s1, a.s1, r.s2, g.s2, b.s2, a.s2, r.s3, g.s3, b.s3, a.s3),
             0, d);
    vstore16((float16)(r.s4, g.s4, b.s4, a.s4, r.s5, g.s5, b.s5, a.s5, r.s6, g.s6, b.s6, a.s6, r.s7, g.s7, b.s7, a.s7),
             1, d);
    return;
  }
  if (n == HV_ROW_RUN && comps == 3) {
    vstore16((float16)(r.s0, g.s0, b.s0, r.s1, g.s1, b.s1, r.s2, g.s2, b.s2, r.s3, g.s3, b.s3, r.s4, g.s4, b.s4, r.s5),
             0, d);
    vstore8((float8)(g.s5, b.s5, r.s6, g.s6, b.s6, r.s7, g.s7, b.s7), 2, d);
    return;
  }
  float c[4][HV_ROW_RUN];
  vstore8(r, 0, c[0]);
  vstore8(g, 0, c[1]);
  vstore8(b, 0, c[2]);
  vstore8(a, 0, c[3]);
  for (int k = 0; k < n; ++k)
    for (int ch = 0; ch < comps; ++ch) d[k * comps + ch] = c[ch][k];
}

// A table with n points per axis at the inputs r, g, b of a run, its domain
// given as minimum and reciprocal span per axis.
static inline void lut_tetra_run(__global const float* table, int n, float8 r, float8 g, float8 b, float minR,
                                 float minG, float minB, float invR, float invG, float invB, float8* o) {
  const float scale = (float)(n - 1);
  lut_tetra_grid8(table, n - 2, n, n * n, unit_clamp8((r - minR) * invR) * scale,
                  unit_clamp8((g - minG) * invG) * scale, unit_clamp8((b - minB) * invB) * scale, o);
}

// Index of a tap clamped to [0, n - 1]; NaN gives 0.
static inline int clamped_tap(float t, int n) { return (int)fmin(fmax(t, 0.0f), (float)(n - 1)); }

// ---- interleave ----

__kernel void k_decode(__global const float* src, __global float* R, __global float* G, __global float* B,
                       SLOTS_4_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  const int io = p->io;
  float8 r, g, b, a;
  pixels_load(src + y * p->srcStride + x0 * p->components, p->components, n, &r, &g, &b, &a);
  r = finite0_8(r);
  g = finite0_8(g);
  b = finite0_8(b);
  if (p->premultiplied) {
    // Not above 1e-8, or NaN: no colour to recover. +inf divides to 0.
    const int8 has = a > 1e-8f;
    r = has ? r / a : (float8)0.0f;
    g = has ? g / a : (float8)0.0f;
    b = has ? b / a : (float8)0.0f;
  }
  r = transfer_decode8(r, io);
  g = transfer_decode8(g, io);
  b = transfer_decode8(b, io);
  r = finite0_8(r);
  g = finite0_8(g);
  b = finite0_8(b);
  if (p->ioHasMatrix) {
    float m[9];
    for (int k = 0; k < 9; ++k) m[k] = p->toAWG4[k];
    mul3_8(m, &r, &g, &b);
    r = finite0_8(r);
    g = finite0_8(g);
    b = finite0_8(b);
  }
  // The flicker is applied here: the GPU road has no flicker pass.
  run_store(R + i, r * p->flickR, n);
  run_store(G + i, g * p->flickG, n);
  run_store(B + i, b * p->flickB, n);
}

// ---- plane helpers ----

// In row runs.
__kernel void k_copy(__global const float* src, __global float* dst, SLOTS_2_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  run_store(dst + i, run_load(src + i, n), n);
}

__kernel void k_lerp(__global const float* a, __global const float* b, __global float* dst, float t, SLOTS_4_TO_8,
                     __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  run_store(dst + i, lerp_sample8(run_load(a + i, n), run_load(b + i, n), t), n);
}

__kernel void k_to_logc4(__global const float* src, __global float* dst, SLOTS_2_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  run_store(dst + i, logc4_encode8(run_load(src + i, n)), n);
}

// ---- blurs ----
// Clamp-to-edge taps accumulated in float; weights are the 2r + 1 taps of
// the Gaussian kernel. In row runs: the eight pixels of a run are the lanes
// of one vector. Each lane sums its even taps and its odd taps in two chains
// (half the wait of one chain), in ascending order, and adds the two last.

// Returns the sum over k < taps of w[k] * TAP(k), TAP a float8 expression
// of k.
#define TAP_SUM(taps, w, TAP)                    \
  float8 even = (float8)(0.0f), odd = even;      \
  int k = 0;                                     \
  for (; k + 2 <= taps; k += 2) {                \
    even += w[k] * TAP(k);                       \
    odd += w[k + 1] * TAP(k + 1);                \
  }                                              \
  if (k < taps) even += w[k] * TAP(k);           \
  return even + odd

// The run of row y from x0 on, blurred along the row.
static inline float8 blur_h_run(__global const float* src, __global const float* w, int r, int x0, int y,
                                int width) {
  __global const float* row = src + y * width;
  const int taps = 2 * r + 1;
  if (x0 - r >= 0 && x0 + HV_ROW_RUN + r <= width) {
    // No tap of the run reaches an edge: each tap is one contiguous load.
    __global const float* s = row + x0 - r;
#define TAP(k) vload8(0, s + (k))
    TAP_SUM(taps, w, TAP);
#undef TAP
  }
  const int8 first = (int8)(0, 1, 2, 3, 4, 5, 6, 7) + (x0 - r);
#define TAP(k) clamped_run(row, first + (k), width)
  TAP_SUM(taps, w, TAP);
#undef TAP
}

// The run of row y from x0 on (n pixels inside the row), blurred down the
// columns.
static inline float8 blur_v_run(__global const float* src, __global const float* w, int r, int x0, int y, int n,
                                int width, int height) {
  const int taps = 2 * r + 1;
  __global const float* col = src + x0;
  if (n == HV_ROW_RUN) {
#define TAP(k) vload8(0, col + clamp(y - r + (k), 0, height - 1) * width)
    TAP_SUM(taps, w, TAP);
#undef TAP
  }
#define TAP(k) run_load(col + clamp(y - r + (k), 0, height - 1) * width, n)
  TAP_SUM(taps, w, TAP);
#undef TAP
}

// In row runs.
__kernel void k_blur_h(__global const float* src, __global float* dst, __global const float* weights, int radius,
                       SLOTS_4_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  run_store(dst + y * p->W + x0, blur_h_run(src, weights, radius, x0, y, p->W), n);
}

// In row runs.
__kernel void k_blur_v(__global const float* src, __global float* dst, __global const float* weights, int radius,
                       SLOTS_4_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  run_store(dst + y * p->W + x0, blur_v_run(src, weights, radius, x0, y, n, p->W, p->H), n);
}

// In row runs, on a plane of the given size.
__kernel void k_blur_h_d(__global const float* src, __global float* dst, __global const float* weights, int radius,
                         int2 size) {
  RUN_OR_RETURN(size.x, size.y);
  run_store(dst + y * size.x + x0, blur_h_run(src, weights, radius, x0, y, size.x), n);
}

// In row runs, on a plane of the given size.
__kernel void k_blur_v_d(__global const float* src, __global float* dst, __global const float* weights, int radius,
                         int2 size) {
  RUN_OR_RETURN(size.x, size.y);
  run_store(dst + y * size.x + x0, blur_v_run(src, weights, radius, x0, y, n, size.x, size.y), n);
}

// Both directions in one pass, for vertical radii up to HV_TILE_RADIUS: a
// group's runs blur their rows, and the rows above and below that the
// vertical taps reach, along the row into a local tile, then sum the tile's
// columns. The same sums in the same order as the two passes. Every
// work-item reaches the barrier; only those inside the plane store.
#define TILE_WIDTH (HV_GROUP_EDGE * HV_ROW_RUN)
#define TILE_ROWS (HV_GROUP_EDGE + 2 * HV_TILE_RADIUS)

// The vertical sum of a run from the tile, from its top tap's row on.
static inline float8 tile_v_sum(__local const float* top, __global const float* w, int taps) {
#define TAP(k) vload8(0, top + (k) * TILE_WIDTH)
  TAP_SUM(taps, w, TAP);
#undef TAP
}

static inline void blur_hv_tile(__global const float* src, __global float* dst, __global const float* wx, int rx,
                                __global const float* wy, int ry, int width, int height, __local float* tile) {
  const int x0 = (int)get_global_id(0) * HV_ROW_RUN;
  const int y = (int)get_global_id(1);
  const int ly = (int)get_local_id(1);
  // The image row of the tile's first row, and its rows in use.
  const int top = (int)get_group_id(1) * HV_GROUP_EDGE - ry;
  const int rows = HV_GROUP_EDGE + 2 * ry;
  __local float* column = tile + (int)get_local_id(0) * HV_ROW_RUN;
  if (x0 < width)
    for (int t = ly; t < rows; t += HV_GROUP_EDGE)
      vstore8(blur_h_run(src, wx, rx, x0, clamp(top + t, 0, height - 1), width), 0, column + t * TILE_WIDTH);
  barrier(CLK_LOCAL_MEM_FENCE);
  if (x0 >= width || y >= height) return;
  run_store(dst + y * width + x0, tile_v_sum(column + ly * TILE_WIDTH, wy, 2 * ry + 1), min(HV_ROW_RUN, width - x0));
}

// In row runs; dst must not be src.
__kernel void k_blur_hv(__global const float* src, __global float* dst, __global const float* wx, int rx,
                        __global const float* wy, int ry, SLOTS_6_TO_8, __constant FrameParams* p) {
  __local float tile[TILE_ROWS * TILE_WIDTH];
  blur_hv_tile(src, dst, wx, rx, wy, ry, p->W, p->H, tile);
}

// In row runs, on a plane of the given size; dst must not be src.
__kernel void k_blur_hv_d(__global const float* src, __global float* dst, __global const float* wx, int rx,
                          __global const float* wy, int ry, int2 size) {
  __local float tile[TILE_ROWS * TILE_WIDTH];
  blur_hv_tile(src, dst, wx, rx, wy, ry, size.x, size.y, tile);
}

// A pyramid step in one pass: the level blurred both ways as k_blur_hv_d
// blurs it, then averaged 2 x 2 as k_down2 averages, the blurred level
// staying in the group. dims = (srcW, srcH, dstW, dstH); the grid covers the
// source level in row runs, and the group's top left quarter of runs writes
// the half-size rows of its block.
__kernel void k_blur_down2(__global const float* src, __global float* dst, __global const float* wx, int rx,
                           __global const float* wy, int ry, int4 dims) {
  __local float tile[TILE_ROWS * TILE_WIDTH];
  __local float block[HV_GROUP_EDGE * TILE_WIDTH];
  const int width = dims.x, height = dims.y;
  const int x0 = (int)get_global_id(0) * HV_ROW_RUN;
  const int y = (int)get_global_id(1);
  const int lx = (int)get_local_id(0), ly = (int)get_local_id(1);
  const int top = (int)get_group_id(1) * HV_GROUP_EDGE - ry;
  const int rows = HV_GROUP_EDGE + 2 * ry;
  __local float* column = tile + lx * HV_ROW_RUN;
  if (x0 < width)
    for (int t = ly; t < rows; t += HV_GROUP_EDGE)
      vstore8(blur_h_run(src, wx, rx, x0, clamp(top + t, 0, height - 1), width), 0, column + t * TILE_WIDTH);
  barrier(CLK_LOCAL_MEM_FENCE);
  if (x0 < width && y < height)
    vstore8(tile_v_sum(column + ly * TILE_WIDTH, wy, 2 * ry + 1), 0, block + ly * TILE_WIDTH + lx * HV_ROW_RUN);
  barrier(CLK_LOCAL_MEM_FENCE);
  const int quarter = HV_GROUP_EDGE / 2;  // runs and rows of the top left quarter
  if (lx >= quarter || ly >= quarter) return;
  const int left = (int)get_group_id(0) * TILE_WIDTH;  // the block's first source column
  const int X0 = left / 2 + lx * HV_ROW_RUN, Y = (int)get_group_id(1) * quarter + ly;
  if (X0 >= dims.z || Y >= dims.w) return;
  const int n = min(HV_ROW_RUN, dims.z - X0);
  // The source rows and columns within the block; an odd last one pairs with
  // itself.
  __local const float* t0 = block + 2 * ly * TILE_WIDTH;
  __local const float* t1 = block + (min(2 * Y + 1, height - 1) - 2 * (Y - ly)) * TILE_WIDTH;
  float8 out;
  if (n == HV_ROW_RUN && 2 * X0 + 2 * HV_ROW_RUN <= width) {
    const float16 a = vload16(0, t0 + 2 * X0 - left), b = vload16(0, t1 + 2 * X0 - left);
    out = (((a.even + a.odd) + b.even) + b.odd) * 0.25f;
  } else {
    float o[HV_ROW_RUN];
    for (int l = 0; l < HV_ROW_RUN; ++l) {
      const int c0 = min(2 * (X0 + l), width - 1) - left, c1 = min(2 * (X0 + l) + 1, width - 1) - left;
      o[l] = (t0[c0] + t0[c1] + t1[c0] + t1[c1]) * 0.25f;
    }
    out = vload8(0, o);
  }
  run_store(dst + Y * dims.z + X0, out, n);
}

// dims = (srcW, srcH, dstW, dstH). The 2 x 2 average, summed left to right;
// an odd last column or row is averaged with itself. In row runs: a run whose
// sixteen source columns lie inside the row takes them as two vectors.
__kernel void k_down2(__global const float* src, __global float* dst, int4 dims) {
  RUN_OR_RETURN(dims.z, dims.w);
  const int r0 = 2 * y * dims.x, r1 = min(2 * y + 1, dims.y - 1) * dims.x;
  float8 out;
  if (n == HV_ROW_RUN && 2 * x0 + 2 * HV_ROW_RUN <= dims.x) {
    const float16 top = vload16(0, src + r0 + 2 * x0), bottom = vload16(0, src + r1 + 2 * x0);
    out = (((top.even + top.odd) + bottom.even) + bottom.odd) * 0.25f;
  } else {
    float o[HV_ROW_RUN];
    for (int l = 0; l < HV_ROW_RUN; ++l) {
      const int c0 = min(2 * (x0 + l), dims.x - 1), c1 = min(2 * (x0 + l) + 1, dims.x - 1);
      o[l] = (src[r0 + c0] + src[r0 + c1] + src[r1 + c0] + src[r1 + c1]) * 0.25f;
    }
    out = vload8(0, o);
  }
  run_store(dst + y * dims.z + x0, out, n);
}

// dims = (srcW, srcH, dstW, dstH). Pixel-centre aligned bilinear, edges
// clamped. In row runs. Doubling a width, the run from x0 = 8q takes
// source columns 4q - 1 to 4q + 5, lanes 2m and 2m + 1 the pairs from
// 4q + m - 1 and 4q + m: one load and two fixed shuffles where those lie
// inside the row; elsewhere each lane's taps gathered.
__kernel void k_up_bilinear(__global const float* src, __global float* dst, int4 dims) {
  RUN_OR_RETURN(dims.z, dims.w);
  const int w = dims.x, h = dims.y;
  const float fy = ((float)y + 0.5f) * ((float)h / (float)dims.w) - 0.5f;
  const float8 x = (float8)((float)x0) + (float8)(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  const float8 fx = (x + 0.5f) * ((float)w / (float)dims.z) - 0.5f;
  const float y0 = floor(fy);
  const float8 x0f = floor(fx);
  const float ty = fy - y0;
  const float8 tx = fx - x0f;
  __global const float* top = src + max((int)y0, 0) * w;
  __global const float* bottom = src + min((int)y0 + 1, h - 1) * w;
  float8 ta, tb, ba, bb;
  const int first = x0 / 2 - 1;
  if (dims.z == 2 * w && n == HV_ROW_RUN && first >= 0 && first + 8 <= w) {
    const float8 t = vload8(0, top + first), b = vload8(0, bottom + first);
    ta = t.s01122334;
    tb = t.s12233445;
    ba = b.s01122334;
    bb = b.s12233445;
  } else {
    // Lanes beyond the row's end stay inside the source too.
    const int8 xi = convert_int8(x0f);
    ta = clamped_run(top, xi, w);
    tb = clamped_run(top, xi + 1, w);
    ba = clamped_run(bottom, xi, w);
    bb = clamped_run(bottom, xi + 1, w);
  }
  const float8 t = ta * (1.0f - tx) + tx * tb;
  const float8 b = ba * (1.0f - tx) + tx * bb;
  run_store(dst + y * dims.z + x0, t * (1.0f - ty) + ty * b, n);
}

// ---- detail, bloom, halation ----

__kernel void k_detail_sharp(__global const float* codes, __global const float* broad, __global float* dst,
                             float amount, SLOTS_4_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  run_store(dst + i, detail_sharpen8(run_load(codes + i, n), run_load(broad + i, n), amount), n);
}

__kernel void k_excess(__global const float* src, __global float* dst, float knee, SLOTS_3_TO_8,
                       __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  run_store(dst + i, excessOverKnee8(run_load(src + i, n), knee), n);
}

__kernel void k_bloom_combine(__global float* ch, __global const float* b1, __global const float* b2,
                              __global const float* softBlur, float gain, float soft, SLOTS_6_TO_8,
                              __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  run_store(ch + i,
            bloom_combine8(run_load(ch + i, n), run_load(b1 + i, n), run_load(b2 + i, n), run_load(softBlur + i, n),
                           soft, gain),
            n);
}

__kernel void k_hal_combine(__global float* ch, __global const float* source, __global const float* b1,
                            __global const float* b2, float gc, SLOTS_5_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  run_store(ch + i,
            halation_add8(run_load(ch + i, n), run_load(source + i, n), run_load(b1 + i, n), run_load(b2 + i, n),
                          p->halW1, p->halW2, gc),
            n);
}

// ---- grain ----

// The noise outputs may be the linear inputs: every work-item reads its three
// samples before it writes.
__kernel void k_grain_prepare(__global const float* R, __global const float* G, __global const float* B,
                              __global float* codeR, __global float* codeG, __global float* codeB,
                              __global float* noiseR, __global float* noiseG, __global float* noiseB,
                              __constant FrameParams* p, __constant GrainParams* gp, __global const int* grainX,
                              __global const int* grainY) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  const float8 cr = logc4_encode8(run_load(R + i, n));
  const float8 cg = logc4_encode8(run_load(G + i, n));
  const float8 cb = logc4_encode8(run_load(B + i, n));
  // The cell keys of the run without the channel's part, lane by lane.
  const int cy = grainY[y], frame = p->grainFrame;
  const uint seed = p->grainSeed;
  uint cells[HV_ROW_RUN] = {0u};
  for (int k = 0; k < n; ++k) cells[k] = grain_cell_key(grainX[x0 + k], cy, frame, seed);
  const uint8 key = vload8(0, cells);
  // Mono stocks draw channel 0's sample for all three.
  const float8 gaussR = grain_gauss_of_key8(key);
  const float8 gaussG = p->grainMono ? gaussR : grain_gauss_of_key8(key ^ (1u * kGrainKeyChannel));
  const float8 gaussB = p->grainMono ? gaussR : grain_gauss_of_key8(key ^ (2u * kGrainKeyChannel));
  float node[11], sigR[11], sigG[11], sigB[11];
  for (int k = 0; k < 11; ++k) {
    node[k] = gp->nodeY[k];
    sigR[k] = gp->sigR[k];
    sigG[k] = gp->sigG[k];
    sigB[k] = gp->sigB[k];
  }
  const float amount = p->grain;
  const float8 nr = amount * grainSigma8(cr, node, sigR) * gaussR;
  const float8 ng = amount * grainSigma8(cg, node, sigG) * gaussG;
  const float8 nb = amount * grainSigma8(cb, node, sigB) * gaussB;
  run_store(codeR + i, cr, n);
  run_store(codeG + i, cg, n);
  run_store(codeB + i, cb, n);
  run_store(noiseR + i, nr, n);
  run_store(noiseG + i, ng, n);
  run_store(noiseB + i, nb, n);
}

__kernel void k_grain_finish(__global const float* codeR, __global const float* codeG, __global const float* codeB,
                             __global const float* noiseR, __global const float* noiseG,
                             __global const float* noiseB, __global float* R, __global float* G, __global float* B,
                             __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  float8 r = run_load(codeR + i, n), g = run_load(codeG + i, n), b = run_load(codeB + i, n);
  grain_couple8(p->corrRG, p->corrGB, p->corrBR, run_load(noiseR + i, n), run_load(noiseG + i, n),
                run_load(noiseB + i, n), &r, &g, &b);
  run_store(R + i, logc4_decode8(r), n);
  run_store(G + i, logc4_decode8(g), n);
  run_store(B + i, logc4_decode8(b), n);
}

// ---- colour ----

__kernel void k_color_lut(__global float* R, __global float* G, __global float* B, __global const float* table,
                          SLOTS_4_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  const int logDomain = p->lutLogDomain;
  float8 r = run_load(R + i, n), g = run_load(G + i, n), b = run_load(B + i, n);
  // A LogC4-domain table blends between codes.
  if (logDomain) {
    r = logc4_encode8(r);
    g = logc4_encode8(g);
    b = logc4_encode8(b);
  }
  float8 o[3];
  lut_tetra_run(table, p->lutSize, r, g, b, p->lutMinR, p->lutMinG, p->lutMinB, p->lutInvR, p->lutInvG, p->lutInvB, o);
  const float k = p->color;
  r += (o[0] - r) * k;
  g += (o[1] - g) * k;
  b += (o[2] - b) * k;
  if (logDomain) {
    r = logc4_decode8(r);
    g = logc4_decode8(g);
    b = logc4_decode8(b);
  }
  run_store(R + i, r, n);
  run_store(G + i, g, n);
  run_store(B + i, b, n);
}

__kernel void k_bw(__global float* R, __global float* G, __global float* B, SLOTS_3_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  float8 r = run_load(R + i, n), g = run_load(G + i, n), b = run_load(B + i, n);
  black_white8(&r, &g, &b, p->bw);
  run_store(R + i, r, n);
  run_store(G + i, g, n);
  run_store(B + i, b, n);
}

// Dispatched only when alexaSceneFit is set, so color is above 0.
__kernel void k_alexa_scene_fit(__global float* R, __global float* G, __global float* B, SLOTS_3_TO_8,
                                __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  float8 code[3] = {logc4_encode8(run_load(R + i, n)), logc4_encode8(run_load(G + i, n)),
                    logc4_encode8(run_load(B + i, n))};
  alexa_scene_fit8(code, p->color);
  run_store(R + i, logc4_decode8(code[0]), n);
  run_store(G + i, logc4_decode8(code[1]), n);
  run_store(B + i, logc4_decode8(code[2]), n);
}

// ---- gate weave ----

// The source positions of a row run under the weave (the form that keeps
// every term small in single precision), kept apart into the output
// position and the small offset the weave adds:
// the taps and weights then come from the offset's fraction, which single
// precision holds to far more digits than the position's.
static inline void weave_offset_run(__constant FrameParams* p, int x0, int y, float8* ox, float8* oy) {
  const float8 x = (float8)((float)x0) + (float8)(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  const float8 tx = x - 0.5f * (float)(p->W - 1) - p->weaveDx;
  const float ty = (float)y - 0.5f * (float)(p->H - 1) - p->weaveDy;
  const float c1 = p->weaveCos - 1.0f;
  *ox = -p->weaveDx + c1 * tx + p->weaveSinX * ty;
  *oy = -p->weaveDy - p->weaveSinY * tx + c1 * ty;
}

// The six Lanczos-3 weights from floor(p) - 2 on of eight positions p, from
// their fractions t = p - floor(p), by the closed formula of the CPU rows
// and its constants (effects/weave_sample.h): one precise sine and cosine per
// position, from the tap nearest it, which keeps the small sines accurate
// near every zero crossing. A distance of 3 or more weighs 0; below the cutoffs sinc is 1.
static inline void lanczos3_weights8(float8 t, float8* w) {
  const int8 above = t >= 0.5f;
  const float8 up = above ? (float8)(1.0f) : (float8)(0.0f);
  const float8 e = t - up;
  const float8 s3 = sin(kLanczosPi * e / 3.0f), c3 = cos(kLanczosPi * e / 3.0f);
  const float8 s = s3 * (3.0f - 4.0f * s3 * s3);  // sin(pi e), triple angle
  const float8 ss = above ? -s : s;
  // 3 sin(pi d) sin(pi d / 3) / (pi d)^2 with the factors all six taps share
  // taken once: what differs from tap to tap rounds the fewest times, and
  // that is what the normalised sums see.
  const float8 common = ss * (3.0f / (kLanczosPi * kLanczosPi));
  for (int i = 0; i < 6; ++i) {
    const float8 d = t + (float)(2 - i);
    const float8 sinPiD3 = s3 * (kTapCosDown[i] + up * kTapCosStep[i]) + c3 * (kTapSinDown[i] + up * kTapSinStep[i]);
    const float8 a = fabs(d);
    const float8 formula = kTapSign[i] * common * sinPiD3 / (d * d) * (a < 3.0f ? (float8)(1.0f) : (float8)(0.0f));
    w[i] = a < kSincCutoff ? (float8)(1.0f) : (a / 3.0f < kSincCutoff ? kTapSign[i] * ss / (kLanczosPi * d) : formula);
  }
}

// window_range_add and clamp_to_window lane by lane.
static inline void range_add8(float8 s, float8* lo, float8* hi) {
  *lo = s < *lo ? s : *lo;
  *hi = s > *hi ? s : *hi;
}
static inline float8 clamp_to_window8(float8 v, float8 lo, float8 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One lane of a row run through the window one sample at a time, with every
// tap clamped to the plane: the sums of the vector path, in the same order.
static inline void weave_lane(__global const float* srcR, __global const float* srcG, __global const float* srcB,
                              __constant FrameParams* p, const float* wx, const float* wy, float fx, float fy,
                              float* out) {
  int row[6];
  for (int j = 0; j < 6; ++j) row[j] = clamped_tap(fy + (float)j, p->H) * p->W;
  float r = 0.0f, g = 0.0f, b = 0.0f;
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (int i = 0; i < 6; ++i) {
    const int col = clamped_tap(fx + (float)i, p->W);
    float cr = 0.0f, cg = 0.0f, cb = 0.0f;
    for (int j = 0; j < 6; ++j) {
      const int k = row[j] + col;
      const float sr = srcR[k], sg = srcG[k], sb = srcB[k];
      cr += wy[j] * sr;
      cg += wy[j] * sg;
      cb += wy[j] * sb;
      window_range_add(sr, &lo[0], &hi[0]);
      window_range_add(sg, &lo[1], &hi[1]);
      window_range_add(sb, &lo[2], &hi[2]);
    }
    r += wx[i] * cr;
    g += wx[i] * cg;
    b += wx[i] * cb;
  }
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = lo[0];
  out[4] = lo[1];
  out[5] = lo[2];
  out[6] = hi[0];
  out[7] = hi[1];
  out[8] = hi[2];
}

// In row runs. The filter is separable, summed as the CPU rows sum it: each
// column of the window over its rows, those sums across, and the weight sum
// as the product of the axes' sums. Where the eight windows of a run sit side
// by side inside the plane (a weave moves a run nearly as a whole), each tap
// of all eight is one contiguous load; elsewhere lane by lane.
__kernel void k_weave(__global const float* srcR, __global const float* srcG, __global const float* srcB,
                      __global float* R, __global float* G, __global float* B, SLOTS_6_TO_8,
                      __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  float8 ox, oy;
  weave_offset_run(p, x0, y, &ox, &oy);
  const float8 ix = floor(ox), iy = floor(oy);
  const float8 lane = (float8)(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  const float8 fx = (float8)((float)x0) + lane + ix - 2.0f, fy = (float8)((float)y) + iy - 2.0f;
  float8 wx[6], wy[6];
  lanczos3_weights8(ox - ix, wx);
  lanczos3_weights8(oy - iy, wy);
  float8 r = (float8)(0.0f), g = (float8)(0.0f), b = (float8)(0.0f);
  float8 lo[3], hi[3];
  const int side = all(fx == (float8)fx.s0 + lane) && all(fy == (float8)fy.s0);
  if (n == HV_ROW_RUN && side && fx.s0 >= 0.0f && fx.s0 + 12.0f <= (float)(p->W - 1) && fy.s0 >= 0.0f &&
      fy.s0 + 5.0f <= (float)(p->H - 1)) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = (float8)(INFINITY);
      hi[c] = (float8)(-INFINITY);
    }
    const int first = (int)fy.s0 * p->W + (int)fx.s0;
    for (int i = 0; i < 6; ++i) {
      float8 cr = (float8)(0.0f), cg = (float8)(0.0f), cb = (float8)(0.0f);
      for (int j = 0; j < 6; ++j) {
        const int k = first + j * p->W + i;
        const float8 sr = vload8(0, srcR + k), sg = vload8(0, srcG + k), sb = vload8(0, srcB + k);
        cr += wy[j] * sr;
        cg += wy[j] * sg;
        cb += wy[j] * sb;
        range_add8(sr, &lo[0], &hi[0]);
        range_add8(sg, &lo[1], &hi[1]);
        range_add8(sb, &lo[2], &hi[2]);
      }
      r += wx[i] * cr;
      g += wx[i] * cg;
      b += wx[i] * cb;
    }
  } else {
    float wxs[6][HV_ROW_RUN], wys[6][HV_ROW_RUN], fxs[HV_ROW_RUN], fys[HV_ROW_RUN];
    for (int i = 0; i < 6; ++i) {
      vstore8(wx[i], 0, wxs[i]);
      vstore8(wy[i], 0, wys[i]);
    }
    vstore8(fx, 0, fxs);
    vstore8(fy, 0, fys);
    float sums[9][HV_ROW_RUN];
    for (int l = 0; l < n; ++l) {
      float lw[6], lh[6], o[9];
      for (int i = 0; i < 6; ++i) {
        lw[i] = wxs[i][l];
        lh[i] = wys[i][l];
      }
      weave_lane(srcR, srcG, srcB, p, lw, lh, fxs[l], fys[l], o);
      for (int k = 0; k < 9; ++k) sums[k][l] = o[k];
    }
    for (int l = n; l < HV_ROW_RUN; ++l)
      for (int k = 0; k < 9; ++k) sums[k][l] = 0.0f;
    r = vload8(0, sums[0]);
    g = vload8(0, sums[1]);
    b = vload8(0, sums[2]);
    for (int c = 0; c < 3; ++c) {
      lo[c] = vload8(0, sums[3 + c]);
      hi[c] = vload8(0, sums[6 + c]);
    }
  }
  const float8 ws = (((((wy[0] + wy[1]) + wy[2]) + wy[3]) + wy[4]) + wy[5]) *
                    (((((wx[0] + wx[1]) + wx[2]) + wx[3]) + wx[4]) + wx[5]);
  const int o = y * p->W + x0;
  const int8 moved = ws != 0.0f;
  const float8 keepR = run_load(srcR + o, n), keepG = run_load(srcG + o, n), keepB = run_load(srcB + o, n);
  run_store(R + o, moved ? clamp_to_window8(r / ws, lo[0], hi[0]) : keepR, n);
  run_store(G + o, moved ? clamp_to_window8(g / ws, lo[1], hi[1]) : keepG, n);
  run_store(B + o, moved ? clamp_to_window8(b / ws, lo[2], hi[2]) : keepB, n);
}

// An alpha sample made safe: finite values clamped to [0, 1], +inf 1,
// -inf and NaN 0; and a vector of them.
static inline float safe_alpha(float a) {
  if (!isfinite(a)) return a > 0.0f ? 1.0f : 0.0f;
  return fmin(fmax(a, 0.0f), 1.0f);
}
static inline float16 safe_alpha16(float16 a) {
  return isfinite(a) ? fmin(fmax(a, 0.0f), 1.0f) : (a > 0.0f ? (float16)1.0f : (float16)0.0f);
}

// One lane of a run's alpha through its window one sample at a time, with
// every tap clamped to the plane, as weave_lane: the sum, its range.
static inline void alpha_lane(__global const float* src, __constant FrameParams* p, const float* wx, const float* wy,
                              float fx, float fy, float* out) {
  int row[6];
  for (int j = 0; j < 6; ++j) row[j] = clamped_tap(fy + (float)j, p->H) * p->srcStride;
  float sum = 0.0f, lo = INFINITY, hi = -INFINITY;
  for (int i = 0; i < 6; ++i) {
    const int col = clamped_tap(fx + (float)i, p->W) * 4 + 3;
    float c = 0.0f;
    for (int j = 0; j < 6; ++j) {
      const float a = safe_alpha(src[row[j] + col]);
      c += wy[j] * a;
      window_range_add(a, &lo, &hi);
    }
    sum += wx[i] * c;
  }
  out[0] = sum;
  out[1] = lo;
  out[2] = hi;
}

// The source alpha of a run of RGBA pixels resampled with the weave as
// k_weave resamples the colour, from safe samples, kept within the range of
// its window like the colour. Where the eight windows sit side by side
// inside the frame, each of their six rows is one stretch of thirteen
// alphas, made safe once, and every tap column a shift of it; elsewhere lane
// by lane.
static inline float8 warped_alpha_run(__global const float* src, __constant FrameParams* p, int x0, int y, int n) {
  const int stride = p->srcStride;
  float8 ox, oy;
  weave_offset_run(p, x0, y, &ox, &oy);
  const float8 ix = floor(ox), iy = floor(oy);
  const float8 lane = (float8)(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  const float8 fx = (float8)((float)x0) + lane + ix - 2.0f, fy = (float8)((float)y) + iy - 2.0f;
  const int side = all(fx == (float8)fx.s0 + lane) && all(fy == (float8)fy.s0);
  const int inside = n == HV_ROW_RUN && side && fx.s0 >= 0.0f && fx.s0 + 12.0f <= (float)(p->W - 1) &&
                     fy.s0 >= 0.0f && fy.s0 + 5.0f <= (float)(p->H - 1);
  float16 rows[6];
  if (inside) {
    // The six rows, the last three lanes repeating the thirteenth alpha.
    int same = 1;
    for (int j = 0; j < 6; ++j) {
      __global const float* r = src + ((int)fy.s0 + j) * stride + (int)fx.s0 * 4;
      const float16 q0 = vload16(0, r), q1 = vload16(1, r), q2 = vload16(2, r);
      const float a12 = r[51];
      rows[j] = (float16)(q0.s37bf, q1.s37bf, q2.s37bf, a12, a12, a12, a12);
      same &= all(rows[j] == rows[0].s0);
    }
    // One alpha over all eight windows (an opaque picture; NaN never counts
    // as one): every window's range is that value alone, so the clamp gives
    // it whatever the weights (whose sum is never 0 at finite positions).
    if (same) return (float8)safe_alpha(rows[0].s0);
    for (int j = 0; j < 6; ++j) rows[j] = safe_alpha16(rows[j]);
  }
  float8 wx[6], wy[6];
  lanczos3_weights8(ox - ix, wx);
  lanczos3_weights8(oy - iy, wy);
  float8 sum = 0.0f, lo = INFINITY, hi = -INFINITY;
  if (inside) {
    float8 col[6] = {(float8)0.0f, (float8)0.0f, (float8)0.0f, (float8)0.0f, (float8)0.0f, (float8)0.0f};
    for (int j = 0; j < 6; ++j) {
      const float16 a = rows[j];
      const float8 t[6] = {a.s01234567, a.s12345678, a.s23456789, a.s3456789a, a.s456789ab, a.s56789abc};
      for (int i = 0; i < 6; ++i) {
        col[i] += wy[j] * t[i];
        range_add8(t[i], &lo, &hi);
      }
    }
    for (int i = 0; i < 6; ++i) sum += wx[i] * col[i];
  } else {
    float wxs[6][HV_ROW_RUN], wys[6][HV_ROW_RUN], fxs[HV_ROW_RUN], fys[HV_ROW_RUN];
    for (int i = 0; i < 6; ++i) {
      vstore8(wx[i], 0, wxs[i]);
      vstore8(wy[i], 0, wys[i]);
    }
    vstore8(fx, 0, fxs);
    vstore8(fy, 0, fys);
    float sums[3][HV_ROW_RUN] = {{0.0f}};
    for (int l = 0; l < n; ++l) {
      float lw[6], lh[6], o[3];
      for (int i = 0; i < 6; ++i) {
        lw[i] = wxs[i][l];
        lh[i] = wys[i][l];
      }
      alpha_lane(src, p, lw, lh, fxs[l], fys[l], o);
      for (int k = 0; k < 3; ++k) sums[k][l] = o[k];
    }
    sum = vload8(0, sums[0]);
    lo = vload8(0, sums[1]);
    hi = vload8(0, sums[2]);
  }
  const float8 ws = (((((wy[0] + wy[1]) + wy[2]) + wy[3]) + wy[4]) + wy[5]) *
                    (((((wx[0] + wx[1]) + wx[2]) + wx[3]) + wx[4]) + wx[5]);
  float8 own, unusedR, unusedG, unusedB;
  pixels_load(src + y * stride + x0 * 4, 4, n, &unusedR, &unusedG, &unusedB, &own);
  const float8 v = ws != 0.0f ? clamp_to_window8(sum / ws, lo, hi) : safe_alpha16((float16)(own, own)).lo;
  return safe_alpha16((float16)(v, v)).lo;
}

// ---- output ----

// Unlike the CPU, which zeroes each non-finite channel before the matrix,
// this cleans after it: a pixel with a non-finite working value becomes
// linear 0 on every channel in a space with a matrix.
__kernel void k_encode_out(__global const float* R, __global const float* G, __global const float* B,
                           __global const float* src, __global float* dst, __global const float* outTable,
                           SLOTS_6_TO_8, __constant FrameParams* p) {
  RUN_OR_RETURN(p->W, p->H);
  const int i = y * p->W + x0;
  const int io = p->io, comps = p->components;
  const float8 linR = run_load(R + i, n), linG = run_load(G + i, n), linB = run_load(B + i, n);
  float8 r = linR, g = linG, b = linB;
  // The LogC4 codes of the linear values, when the encode gives them.
  float8 codeR = 0.0f, codeG = 0.0f, codeB = 0.0f;
  int haveCodes = 0;
  if (p->ioHasMatrix) {
    float m[9];
    for (int k = 0; k < 9; ++k) m[k] = p->fromAWG4[k];
    mul3_8(m, &r, &g, &b);
  }
  r = finite0_8(r);
  g = finite0_8(g);
  b = finite0_8(b);
  r = transfer_encode8(r, io);
  g = transfer_encode8(g, io);
  b = transfer_encode8(b, io);
  if (io == 0 && !p->ioHasMatrix) {
    // These are already the LogC4 codes of the linear values where those
    // are finite; elsewhere the curve passes NaN and infinities through.
    codeR = isfinite(linR) ? r : linR;
    codeG = isfinite(linG) ? g : linG;
    codeB = isfinite(linB) ? b : linB;
    haveCodes = 1;
  }
  r = finite0_8(r);
  g = finite0_8(g);
  b = finite0_8(b);
  if (p->outLutActive) {
    // The LogC4-domain table takes LogC4 codes of the linear values, not
    // clamped (the curve's linear segment is valid below black); its result
    // is taken as output code values in both domains.
    const int logIn = p->outLutDomain == 1;
    if (logIn && !haveCodes) {
      codeR = logc4_encode8(linR);
      codeG = logc4_encode8(linG);
      codeB = logc4_encode8(linB);
    }
    const float8 inR = logIn ? codeR : r;
    const float8 inG = logIn ? codeG : g;
    const float8 inB = logIn ? codeB : b;
    float8 o[3];
    lut_tetra_run(outTable, p->outLutSize, inR, inG, inB, p->outMinR, p->outMinG, p->outMinB, p->outInvR,
                  p->outInvG, p->outInvB, o);
    const float k = p->outLutStrength;
    r += (o[0] - r) * k;
    g += (o[1] - g) * k;
    b += (o[2] - b) * k;
  }
  float8 alpha = 0.0f;
  if (comps == 4) {
    // Without weave the alpha goes out as it came in, whatever its value.
    if (p->weaveActive) {
      alpha = warped_alpha_run(src, p, x0, y, n);
    } else {
      float8 sr, sg, sb;
      pixels_load(src + y * p->srcStride + x0 * comps, comps, n, &sr, &sg, &sb, &alpha);
    }
    if (p->premultiplied) {
      r *= alpha;
      g *= alpha;
      b *= alpha;
    }
  }
  pixels_store(dst + y * p->dstStride + x0 * comps, comps, n, r, g, b, alpha);
}

// ---- layout check ----

// Copies both blocks word by word, so the host can compare them with what it
// uploaded; work-item (i, 0) copies word i.
__kernel void k_echo_frame_params(__global uint* frameWords, __global uint* grainWords, SLOTS_2_TO_8,
                                  __constant FrameParams* p, __constant GrainParams* gp) {
  const int i = (int)get_global_id(0);
  if (get_global_id(1) != 0) return;
  __constant const uint* fw = (__constant const uint*)p;
  __constant const uint* gw = (__constant const uint*)gp;
  if (i < (int)(sizeof(FrameParams) / 4)) frameWords[i] = fw[i];
  if (i < (int)(sizeof(GrainParams) / 4)) grainWords[i] = gw[i];
}

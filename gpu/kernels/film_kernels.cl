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

// A transfer curve other than LogC4 on every lane of a run, one sample at a
// time (the switch over the spaces stays out of the vector code).
static inline float8 transfer_run(float8 v, int io, int encode) {
  float t[HV_ROW_RUN];
  vstore8(v, 0, t);
  for (int k = 0; k < HV_ROW_RUN; ++k) t[k] = encode ? transfer_encode(t[k], io) : transfer_decode(t[k], io);
  return vload8(0, t);
}

// A table with n points per axis at the inputs r, g, b of a run, its domain
// given as minimum and reciprocal span per axis.
static inline void lut_tetra_run(__global const float* table, int n, float8 r, float8 g, float8 b, float minR,
                                 float minG, float minB, float invR, float invG, float invB, float8* o) {
  const float scale = (float)(n - 1);
  lut_tetra_grid8(table, n - 2, n, n * n, unit_clamp8((r - minR) * invR) * scale,
                  unit_clamp8((g - minG) * invG) * scale, unit_clamp8((b - minB) * invB) * scale, o);
}

// The source position of output pixel (x, y) under the weave, in the form
// that keeps every term small in single precision.
static inline float2 weave_source(__constant FrameParams* p, int x, int y) {
  const float tx = (float)x - 0.5f * (float)(p->W - 1) - p->weaveDx;
  const float ty = (float)y - 0.5f * (float)(p->H - 1) - p->weaveDy;
  const float c1 = p->weaveCos - 1.0f;
  return (float2)((float)x - p->weaveDx + c1 * tx + p->weaveSinX * ty,
                  (float)y - p->weaveDy - p->weaveSinY * tx + c1 * ty);
}

// The Lanczos-3 weights of the six taps from floor(t) - 2 on for a source
// position t, in lanes 0 to 5 (6 and 7 are beyond the window's reach).
static inline void window_weights(float t, float first, float* w) {
  const float8 taps = (float8)(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  vstore8(lanczos3_8((float8)t - ((float8)first + taps)), 0, w);
}

// The sum of an axis's six weights, left to right.
static inline float axis_sum(const float* w) { return ((((w[0] + w[1]) + w[2]) + w[3]) + w[4]) + w[5]; }

// Index of a tap clamped to [0, n - 1]; NaN gives 0.
static inline int clamped_tap(float t, int n) { return (int)fmin(fmax(t, 0.0f), (float)(n - 1)); }

// An alpha sample made safe: finite values clamped to [0, 1], +inf 1,
// -inf and NaN 0.
static inline float safe_alpha(float a) {
  if (!isfinite(a)) return a > 0.0f ? 1.0f : 0.0f;
  return fmin(fmax(a, 0.0f), 1.0f);
}

// The source alpha resampled with the weave, from safe samples, kept within
// the range of its window like the colour.
static inline float warped_alpha(__global const float* src, __constant FrameParams* p, int x, int y) {
  const float2 s = weave_source(p, x, y);
  const float fx = floor(s.x) - 2.0f, fy = floor(s.y) - 2.0f;
  // The filter is separable, summed as the CPU rows sum it: each column of
  // the window over its rows, those sums across, and the weight sum as the
  // product of the axes' sums.
  float wx[8], wy[8];
  window_weights(s.x, fx, wx);
  window_weights(s.y, fy, wy);
  int row[6];
  for (int j = 0; j < 6; ++j) row[j] = clamped_tap(fy + (float)j, p->H) * p->srcStride;
  float sum = 0.0f, lo = INFINITY, hi = -INFINITY;
  for (int i = 0; i < 6; ++i) {
    const int col = clamped_tap(fx + (float)i, p->W) * p->components + 3;
    float c = 0.0f;
    for (int j = 0; j < 6; ++j) {
      const float a = safe_alpha(src[row[j] + col]);
      c += wy[j] * a;
      window_range_add(a, &lo, &hi);
    }
    sum += wx[i] * c;
  }
  const float ws = axis_sum(wy) * axis_sum(wx);
  const float own = safe_alpha(src[y * p->srcStride + x * p->components + 3]);
  return safe_alpha(ws != 0.0f ? clamp_to_window(sum / ws, lo, hi) : own);
}

// The Lanczos-3 weights of the six taps from floor(t) - 2 on for the
// positions t of a run, tap i in w[i], by the closed form of the CPU rows
// (weave_sample.h): one sine and one cosine per position. Where a position
// comes within the sinc cutoffs, the run takes the plain weights instead.
static inline void run_weights(float8 t, float8* w) {
  const float8 fl = floor(t);
  const int8 above = t - fl >= 0.5f;
  const float8 up = above ? (float8)1.0f : (float8)0.0f;
  const float8 e = t - (fl + up);
  if (any(fabs(e) < 4.0f * kSincCutoff)) {
    for (int i = 0; i < 6; ++i) w[i] = lanczos3_8(t - (fl - 2.0f + (float)i));
    return;
  }
  const float8 s3 = sin(kLanczosPi * e / 3.0f);
  const float8 c3 = cos(kLanczosPi * e / 3.0f);
  const float8 sn = s3 * (3.0f - 4.0f * s3 * s3);
  const float8 ss = above ? -sn : sn;
  for (int i = 0; i < 6; ++i) {
    const float8 d = t - (fl - 2.0f + (float)i);
    const float8 sinPiD = kTapSign[i] * ss;
    const float8 sinPiD3 = s3 * (kTapCosDown[i] + up * kTapCosStep[i]) + c3 * (kTapSinDown[i] + up * kTapSinStep[i]);
    const float8 pd = kLanczosPi * d;
    w[i] = fabs(d) < 3.0f ? 3.0f * sinPiD * sinPiD3 / (pd * pd) : (float8)0.0f;
  }
}

// safe_alpha on a vector of samples.
static inline float16 safe_alpha16(float16 a) {
  return isfinite(a) ? fmin(fmax(a, 0.0f), 1.0f) : (a > 0.0f ? (float16)1.0f : (float16)0.0f);
}

// warped_alpha for the n pixels of a run from x0 on in row y. Where the eight
// windows sit side by side inside the frame (the weave's rotation is small,
// so nearly everywhere), each of their six rows is one stretch of thirteen
// alphas, made safe once, and every tap column a shift of it; elsewhere
// pixel by pixel.
static inline float8 warped_alpha_run(__global const float* src, __constant FrameParams* p, int x0, int y, int n) {
  const int W = p->W, H = p->H, stride = p->srcStride;
  const float8 xs = (float8)((float)x0) + (float8)(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  const float dx = p->weaveDx, dy = p->weaveDy, c1 = p->weaveCos - 1.0f;
  const float8 tx = xs - 0.5f * (float)(W - 1) - dx;
  const float ty = (float)y - 0.5f * (float)(H - 1) - dy;
  const float8 sx = xs - dx + c1 * tx + p->weaveSinX * ty;
  const float8 sy = (float)y - dy - p->weaveSinY * tx + c1 * ty;
  const int8 fx = convert_int8(floor(sx)) - 2, fy = convert_int8(floor(sy)) - 2;
  const int ix = fx.s0, iy = fy.s0;
  const int inside = n == HV_ROW_RUN && all(fx == (int8)(ix) + (int8)(0, 1, 2, 3, 4, 5, 6, 7)) &&
                     all(fy == (int8)(iy)) && ix >= 0 && ix + HV_ROW_RUN + 4 < W && iy >= 0 && iy + 5 < H &&
                     all(isfinite(sx)) && all(isfinite(sy));
  if (!inside) {
    float a[HV_ROW_RUN] = {0.0f};
    for (int k = 0; k < n; ++k) a[k] = warped_alpha(src, p, x0 + k, y);
    return vload8(0, a);
  }
  // Each of the six rows as one stretch of thirteen alphas (the last three
  // lanes repeat the thirteenth).
  float16 rows[6];
  int same = 1;
  for (int j = 0; j < 6; ++j) {
    __global const float* r = src + (iy + j) * stride + ix * 4;
    const float16 q0 = vload16(0, r), q1 = vload16(1, r), q2 = vload16(2, r);
    const float a12 = r[51];
    rows[j] = (float16)(q0.s37bf, q1.s37bf, q2.s37bf, a12, a12, a12, a12);
    same &= all(rows[j] == rows[0].s0);
  }
  // One alpha over all eight windows (an opaque picture; NaN never counts as
  // one): every window's range is that value alone, so the clamp gives it
  // whatever the weights (whose sum is never 0 at finite positions).
  if (same) return (float8)safe_alpha(rows[0].s0);
  for (int j = 0; j < 6; ++j) rows[j] = safe_alpha16(rows[j]);
  float8 wx[6], wy[6];
  run_weights(sx, wx);
  run_weights(sy, wy);
  float8 col[6] = {(float8)0.0f, (float8)0.0f, (float8)0.0f, (float8)0.0f, (float8)0.0f, (float8)0.0f};
  float8 lo = INFINITY, hi = -INFINITY;
  for (int j = 0; j < 6; ++j) {
    const float16 a = rows[j];
    const float8 t[6] = {a.s01234567, a.s12345678, a.s23456789, a.s3456789a, a.s456789ab, a.s56789abc};
    for (int i = 0; i < 6; ++i) {
      col[i] += wy[j] * t[i];
      lo = fmin(lo, t[i]);
      hi = fmax(hi, t[i]);
    }
  }
  float8 sum = 0.0f;
  for (int i = 0; i < 6; ++i) sum += wx[i] * col[i];
  const float8 ws = (((((wy[0] + wy[1]) + wy[2]) + wy[3]) + wy[4]) + wy[5]) *
                    (((((wx[0] + wx[1]) + wx[2]) + wx[3]) + wx[4]) + wx[5]);
  __global const float* own = src + y * stride + x0 * 4 + 3;
  const float16 a = safe_alpha16((float16)(own[0], own[4], own[8], own[12], own[16], own[20], own[24], own[28], 0.0f,
                                           0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
  const float8 v = ws != 0.0f ? clamp_to_window8(sum / ws, lo, hi) : a.lo;
  return safe_alpha16((float16)(v, (float8)0.0f)).lo;
}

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
  if (io == 0) {
    // LogC4, the working curve itself, in vectors.
    r = logc4_decode8(r);
    g = logc4_decode8(g);
    b = logc4_decode8(b);
  } else {
    r = transfer_run(r, io, 0);
    g = transfer_run(g, io, 0);
    b = transfer_run(b, io, 0);
  }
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
  if (io == 0) {
    // LogC4, as in k_decode.
    r = logc4_encode8(r);
    g = logc4_encode8(g);
    b = logc4_encode8(b);
    if (!p->ioHasMatrix) {
      // These are already the codes of the linear values where those are
      // finite; elsewhere the curve passes NaN and infinities through.
      codeR = isfinite(linR) ? r : linR;
      codeG = isfinite(linG) ? g : linG;
      codeB = isfinite(linB) ? b : linB;
      haveCodes = 1;
    }
  } else {
    r = transfer_run(r, io, 1);
    g = transfer_run(g, io, 1);
    b = transfer_run(b, io, 1);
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
// the Gaussian kernel. Four taps at a time in four lanes, so the sum is four
// short dependency chains on a vector unit instead of one long one; the
// lanes are added at the end and the last taps singly.

static inline float lanes_sum(float4 acc) { return (acc.x + acc.y) + (acc.z + acc.w); }

static inline float blur_h_at(__global const float* src, __global const float* w, int r, int x, int y, int width) {
  const int n = 2 * r + 1;
  const int row = y * width;
  float4 acc = (float4)(0.0f);
  float tail = 0.0f;
  int k = 0;
  if (x - r >= 0 && x + r < width) {
    // No tap reaches an edge: the window is one contiguous run of the row.
    __global const float* s = src + row + x - r;
    for (; k + 4 <= n; k += 4) acc += vload4(0, w + k) * vload4(0, s + k);
    for (; k < n; ++k) tail += w[k] * s[k];
  } else {
    for (; k + 4 <= n; k += 4) {
      const int c = x - r + k;
      const float4 taps = (float4)(src[row + clamp(c, 0, width - 1)], src[row + clamp(c + 1, 0, width - 1)],
                                   src[row + clamp(c + 2, 0, width - 1)], src[row + clamp(c + 3, 0, width - 1)]);
      acc += vload4(0, w + k) * taps;
    }
    for (; k < n; ++k) tail += w[k] * src[row + clamp(x - r + k, 0, width - 1)];
  }
  return lanes_sum(acc) + tail;
}

static inline float blur_v_at(__global const float* src, __global const float* w, int r, int x, int y, int width,
                              int height) {
  const int n = 2 * r + 1;
  float4 acc = (float4)(0.0f);
  float tail = 0.0f;
  int k = 0;
  if (y - r >= 0 && y + r < height) {
    __global const float* s = src + (y - r) * width + x;
    for (; k + 4 <= n; k += 4)
      acc += vload4(0, w + k) * (float4)(s[k * width], s[(k + 1) * width], s[(k + 2) * width], s[(k + 3) * width]);
    for (; k < n; ++k) tail += w[k] * s[k * width];
    return lanes_sum(acc) + tail;
  }
  for (; k + 4 <= n; k += 4) {
    const int t = y - r + k;
    const float4 taps = (float4)(src[clamp(t, 0, height - 1) * width + x], src[clamp(t + 1, 0, height - 1) * width + x],
                                 src[clamp(t + 2, 0, height - 1) * width + x],
                                 src[clamp(t + 3, 0, height - 1) * width + x]);
    acc += vload4(0, w + k) * taps;
  }
  for (; k < n; ++k) tail += w[k] * src[clamp(y - r + k, 0, height - 1) * width + x];
  return lanes_sum(acc) + tail;
}

__kernel void k_blur_h(__global const float* src, __global float* dst, __global const float* weights, int radius,
                       SLOTS_4_TO_8, __constant FrameParams* p) {
  PIXEL_OR_RETURN(p->W, p->H);
  dst[y * p->W + x] = blur_h_at(src, weights, radius, x, y, p->W);
}

__kernel void k_blur_v(__global const float* src, __global float* dst, __global const float* weights, int radius,
                       SLOTS_4_TO_8, __constant FrameParams* p) {
  PIXEL_OR_RETURN(p->W, p->H);
  dst[y * p->W + x] = blur_v_at(src, weights, radius, x, y, p->W, p->H);
}

__kernel void k_blur_h_d(__global const float* src, __global float* dst, __global const float* weights, int radius,
                         int2 size) {
  PIXEL_OR_RETURN(size.x, size.y);
  dst[y * size.x + x] = blur_h_at(src, weights, radius, x, y, size.x);
}

__kernel void k_blur_v_d(__global const float* src, __global float* dst, __global const float* weights, int radius,
                         int2 size) {
  PIXEL_OR_RETURN(size.x, size.y);
  dst[y * size.x + x] = blur_v_at(src, weights, radius, x, y, size.x, size.y);
}

// dims = (srcW, srcH, dstW, dstH). The 2 x 2 average, summed left to right;
// an odd last column or row is averaged with itself.
__kernel void k_down2(__global const float* src, __global float* dst, int4 dims) {
  PIXEL_OR_RETURN(dims.z, dims.w);
  const int c0 = 2 * x, c1 = min(2 * x + 1, dims.x - 1);
  const int r0 = 2 * y * dims.x, r1 = min(2 * y + 1, dims.y - 1) * dims.x;
  dst[y * dims.z + x] = (src[r0 + c0] + src[r0 + c1] + src[r1 + c0] + src[r1 + c1]) * 0.25f;
}

// dims = (srcW, srcH, dstW, dstH). Pixel-centre aligned bilinear, edges
// clamped.
__kernel void k_up_bilinear(__global const float* src, __global float* dst, int4 dims) {
  PIXEL_OR_RETURN(dims.z, dims.w);
  const int w = dims.x, h = dims.y;
  const float fy = ((float)y + 0.5f) * ((float)h / (float)dims.w) - 0.5f;
  const float fx = ((float)x + 0.5f) * ((float)w / (float)dims.z) - 0.5f;
  const float y0 = floor(fy), x0 = floor(fx);
  const float ty = fy - y0, tx = fx - x0;
  const int ya = max((int)y0, 0) * w, yb = min((int)y0 + 1, h - 1) * w;
  const int xa = max((int)x0, 0), xb = min((int)x0 + 1, w - 1);
  const float top = src[ya + xa] * (1.0f - tx) + tx * src[ya + xb];
  const float bottom = src[yb + xa] * (1.0f - tx) + tx * src[yb + xb];
  dst[y * dims.z + x] = top * (1.0f - ty) + ty * bottom;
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

__kernel void k_weave(__global const float* srcR, __global const float* srcG, __global const float* srcB,
                      __global float* R, __global float* G, __global float* B, SLOTS_6_TO_8,
                      __constant FrameParams* p) {
  PIXEL_OR_RETURN(p->W, p->H);
  const float2 s = weave_source(p, x, y);
  const float fx = floor(s.x) - 2.0f, fy = floor(s.y) - 2.0f;
  float wx[8], wy[8];
  window_weights(s.x, fx, wx);
  window_weights(s.y, fy, wy);
  int row[6];
  for (int j = 0; j < 6; ++j) row[j] = clamped_tap(fy + (float)j, p->H) * p->W;
  // Column by column, as warped_alpha sums.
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
  const float ws = axis_sum(wy) * axis_sum(wx);
  const int o = y * p->W + x;
  if (ws != 0.0f) {
    R[o] = clamp_to_window(r / ws, lo[0], hi[0]);
    G[o] = clamp_to_window(g / ws, lo[1], hi[1]);
    B[o] = clamp_to_window(b / ws, lo[2], hi[2]);
  } else {
    R[o] = srcR[o];
    G[o] = srcG[o];
    B[o] = srcB[o];
  }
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

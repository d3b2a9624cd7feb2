// The per-sample maths of grain, shared by the CPU loops and the kernels
// (see colour/shared_maths.h): the hash-based Gaussian of a noise cell, the
// sigma of a code value, and the coupling of the three noise fields into the
// channels.
#ifndef HALVORN_EFFECTS_GRAIN_NOISE_H
#define HALVORN_EFFECTS_GRAIN_NOISE_H

#include "colour/shared_maths.h"
#include "effects/hash32.h"

HV_BEGIN

// Multipliers that fold the position, channel and frame into one hash key.
HV_CONST hv_uint kGrainKeyX = 0x9e3779b1u;
HV_CONST hv_uint kGrainKeyY = 0x85ebca77u;
HV_CONST hv_uint kGrainKeyChannel = 0xc2b2ae3du;
HV_CONST hv_uint kGrainKeyFrame = 0x27d4eb2fu;
// Salt of the second uniform of the Box-Muller pair.
HV_CONST hv_uint kGrainSecondSalt = 0x6a09e667u;
// Standard deviation of randomGauss: 1 / sqrt(3).
HV_CONST hv_real kGrainGaussScale = 0.5773502691896258;
HV_CONST hv_real kGrainTwoPi = 6.283185307179586;
HV_CONST hv_real kGrainInv2Pow24 = 1.0 / 16777216.0;  // exact: the uniforms are 24-bit

// cos(2 pi u) for u in [0, 1). The kernels take cospi, whose reduction of
// the argument is exact and short, rather than reduce a rounded product.
#ifdef __OPENCL_C_VERSION__
#define HV_COS_TWO_PI(u) cospi(2.0 * (u))
#else
#define HV_COS_TWO_PI(u) hv_cos(kGrainTwoPi * (u))
#endif

// Box-Muller for the folded key of one sample. u1 is normal and never 0,
// so the logarithm is finite. One text for every type T of reals, U of keys
// and to_real converting a key's low 24 bits: the kernels also draw eight
// neighbouring samples of a row in one vector.
#define HV_GRAIN_GAUSS(T, U, to_real, hash, name)                          \
  HV_INLINE T name(U h) {                                                  \
    const U h1 = hash(h);                                                  \
    const U h2 = hash(h1 ^ kGrainSecondSalt);                              \
    const T u1 = (to_real(h1 & 0xffffffu) + 0.5) * kGrainInv2Pow24;        \
    const T u2 = to_real(h2 & 0xffffffu) * kGrainInv2Pow24;                \
    const T z = hv_sqrt(-2.0 * hv_log_normal(u1)) * HV_COS_TWO_PI(u2);     \
    return z * kGrainGaussScale;                                           \
  }

// 24-bit values: the signed conversion is exact and has a vector instruction.
#define HV_KEY_TO_REAL(k) ((hv_real)(hv_int)(k))
HV_GRAIN_GAUSS(hv_real, hv_uint, HV_KEY_TO_REAL, hash32, grain_gauss_of_key)
#undef HV_KEY_TO_REAL
#ifdef __OPENCL_C_VERSION__
#define HV_KEY_TO_REAL8(k) convert_float8(as_int8(k))
HV_GRAIN_GAUSS(float8, uint8, HV_KEY_TO_REAL8, hash32_8, grain_gauss_of_key8)
#undef HV_KEY_TO_REAL8
#endif
#undef HV_GRAIN_GAUSS
#undef HV_COS_TWO_PI

// The hash key of a noise cell and a frame, without the channel's part,
// which XOR lets a caller fold in last.
HV_INLINE hv_uint grain_cell_key(hv_int x, hv_int y, hv_int frame, hv_uint seed) {
  return seed ^ ((hv_uint)x * kGrainKeyX) ^ ((hv_uint)y * kGrainKeyY) ^ ((hv_uint)frame * kGrainKeyFrame);
}

// One Gaussian sample of standard deviation 1/sqrt(3) for a noise cell, a
// channel (0, 1, 2) and a frame; the integers are taken as unsigned 32-bit.
HV_INLINE hv_real randomGauss(hv_int x, hv_int y, hv_int channel, hv_int frame, hv_uint seed) {
  return grain_gauss_of_key(grain_cell_key(x, y, frame, seed) ^ ((hv_uint)channel * kGrainKeyChannel));
}

// Piecewise-linear sigma of a code value over the 11 nodes: codes at or below
// the first node (also negative, -inf and NaN) take table[0], codes at or
// above the last (also +inf, and everything above 1) table[10]. The plain
// rule, as the kernels run it; the CPU rows select their piece without
// branches and give exactly these values. The piece is counted over a fixed
// number of nodes and the ends are selected, not branched to, so a device
// can run neighbouring samples in one vector.
HV_INLINE hv_real grainSigma(float code, const HV_UNIFORM hv_real* node, const HV_UNIFORM hv_real* table) {
  const hv_real v = code > 0.0f ? (code < 1.0f ? (hv_real)code : 1.0) : 0.0;
  hv_int i = 0;
  for (hv_int k = 1; k < 10; ++k) i = v > node[k] ? k : i;
  const hv_real t = (v - node[i]) / (node[i + 1] - node[i]);
  const hv_real between = table[i] + (table[i + 1] - table[i]) * t;
  return v <= node[0] ? table[0] : (v >= node[10] ? table[10] : between);
}

#ifdef __OPENCL_C_VERSION__
// grainSigma for eight codes at once, the nodes and the table already in
// private memory: the same piece, counted over the same nodes, and the same
// arithmetic in each lane.
HV_INLINE float8 grainSigma8(float8 code, const float* node, const float* table) {
  const float8 v = code > 0.0f ? (code < 1.0f ? code : (float8)1.0f) : (float8)0.0f;
  float8 n0 = node[0], n1 = node[1], t0 = table[0], t1 = table[1];
  for (hv_int k = 1; k < 10; ++k) {
    const int8 above = v > node[k];
    n0 = above ? (float8)node[k] : n0;
    n1 = above ? (float8)node[k + 1] : n1;
    t0 = above ? (float8)table[k] : t0;
    t1 = above ? (float8)table[k + 1] : t1;
  }
  const float8 t = (v - n0) / (n1 - n0);
  const float8 between = t0 + (t1 - t0) * t;
  return v <= node[0] ? (float8)table[0] : (v >= node[10] ? (float8)table[10] : between);
}
#endif

// One text for the reals R and the stored values F: on the CPU doubles and
// floats, in the kernels also eight neighbouring samples of a row in one
// vector each.
//
// capped: a channel after grain: the sum, capped at the value itself when
// that is above 1.0, else at 1.0 (also for NaN); no floor.
//
// couple: adds the three noise samples to the channel values with the
// stock's couplings.
#define HV_GRAIN_COUPLE(F, R, capped, couple)                                                           \
  HV_INLINE F capped(F before, R sum) {                                                                 \
    const R cap = before > 1.0f ? (R)before : (R)1.0;                                                   \
    return sum > cap ? (F)cap : (F)sum;                                                                 \
  }                                                                                                     \
  HV_INLINE void couple(hv_real rg, hv_real gb, hv_real br, F nR, F nG, F nB, F* R_, F* G_, F* B_) {    \
    const R a = nR, c = nG, d = nB;                                                                     \
    const R sumR = *R_ + (a + rg * c + br * d);                                                         \
    const R sumG = *G_ + (c + rg * a + gb * d);                                                         \
    const R sumB = *B_ + (d + gb * c + br * a);                                                         \
    *R_ = capped(*R_, sumR);                                                                            \
    *G_ = capped(*G_, sumG);                                                                            \
    *B_ = capped(*B_, sumB);                                                                            \
  }

HV_GRAIN_COUPLE(float, hv_real, grain_capped, grain_couple)
#ifdef __OPENCL_C_VERSION__
HV_GRAIN_COUPLE(float8, float8, grain_capped8, grain_couple8)
#endif
#undef HV_GRAIN_COUPLE

HV_END

#endif

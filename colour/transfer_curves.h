// The transfer curves of the I/O spaces, code value to scene-linear and
// back, shared by the CPU loops and the kernels (see shared_maths.h).
#ifndef HALVORN_COLOUR_TRANSFER_CURVES_H
#define HALVORN_COLOUR_TRANSFER_CURVES_H

#include "colour/logc4_curve.h"
#include "colour/shared_maths.h"

// Converts samples between encoded code values and scene-linear light, with a decode and an encode
// function per curve that keep no state and depend on their arguments and fixed constants alone.
// HV_CURVES defines the pairs; HV_TRANSFER then wraps them in transfer_decode and transfer_encode,
// which switch on a space number, so HV_CURVES has to be expanded first. The two directions of a
// curve share constants and must change together. In logc3, linear 0.010591 still encodes on the
// linear segment, to 0.149657834105, and decode compares with that same number, so the sample
// returns through the segment it came from.
HV_BEGIN

// 10^((95 - 685) / 300): the linear value of code 95/1023 before Cineon's
// normalisation.
HV_CONST hv_real kCineonBo = 0.0107977516232771;

// The curves evaluate their segments without branching and then pick one, so
// that a loop over a plane compiles to straight-line vector code (hence also
// the forced inlining); a segment that is not picked may produce NaN or inf for
// the sample and is discarded. Branch tests compare exactly as below; a
// threshold derived from the other segment is written as its double literal,
// with the derivation beside it. Divisions by constants are multiplications
// by their reciprocals, as in the LogC4 curve. Where a log segment is picked
// its exponential's result is normal and its logarithm's argument positive
// and normal (every curve but Rec.709 and the Cineon decode, whose arguments
// reach zero), so those take the normal-range forms.

// One text for every type T of reals and B of comparisons, the names
// ending in S: the kernels also run eight neighbouring samples of a row in
// one vector (the comparisons then select per lane).
#define HV_CURVES(T, B, S)                                                                            \
/* 0.149657834105 = 5.367655 * 0.010591 + 0.092809 */                                                 \
HV_INLINE T logc3_decode##S(T v) {                                                                    \
  const T logSeg = (hv_exp10_normal((v - 0.385537) * (1.0 / 0.24719)) - 0.052272) * (1.0 / 5.555556); \
  const T linSeg = (v - 0.092809) * (1.0 / 5.367655);                                                 \
  return v > 0.149657834105 ? logSeg : linSeg;                                                        \
}                                                                                                     \
                                                                                                      \
HV_INLINE T logc3_encode##S(T x) {                                                                    \
  const T logSeg = 0.24719 * hv_log10_normal(5.555556 * x + 0.052272) + 0.385537;                     \
  const T linSeg = 5.367655 * x + 0.092809;                                                           \
  return x > 0.010591 ? logSeg : linSeg;                                                              \
}                                                                                                     \
                                                                                                      \
HV_INLINE T davinci_decode##S(T v) {                                                                  \
  const T linSeg = v * (1.0 / 10.44426855);                                                           \
  const T logSeg = hv_exp2_normal(v * (1.0 / 0.07329248) - 7.0) - 0.0075;                             \
  return v <= 0.02740668 ? linSeg : logSeg;                                                           \
}                                                                                                     \
                                                                                                      \
HV_INLINE T davinci_encode##S(T x) {                                                                  \
  const T linSeg = 10.44426855 * x;                                                                   \
  const T logSeg = 0.07329248 * (hv_log2_normal(x + 0.0075) + 7.0);                                   \
  return x <= 0.00262409 ? linSeg : logSeg;                                                           \
}                                                                                                     \
                                                                                                      \
/* No upper clamp on decode: highlights above code 1 stay scene-linear. */                            \
HV_INLINE T acescct_decode##S(T v) {                                                                  \
  const T logSeg = hv_exp2_normal(17.52 * v - 9.72);                                                  \
  const T linSeg = (v - 0.0729055341958355) * (1.0 / 10.5402377416545);                               \
  return v > 0.155251141552511 ? logSeg : linSeg;                                                     \
}                                                                                                     \
                                                                                                      \
HV_INLINE T acescct_encode##S(T x) {                                                                  \
  const T linSeg = 10.5402377416545 * x + 0.0729055341958355;                                         \
  const T logSeg = (hv_log2_normal(x) + 9.72) * (1.0 / 17.52);                                        \
  return x <= 0.0078125 ? linSeg : logSeg;                                                            \
}                                                                                                     \
                                                                                                      \
HV_INLINE T rec709_decode##S(T v) {                                                                   \
  return hv_pow_nonneg((v < 0.0 ? (T)0.0 : v), 2.4);                                                  \
}                                                                                                     \
                                                                                                      \
HV_INLINE T rec709_encode##S(T x) {                                                                   \
  return hv_pow_nonneg((x < 0.0 ? (T)0.0 : x), 0.4166666666666667);                                   \
}                                                                                                     \
                                                                                                      \
/* 0.16736099187966763 = 171.2102946929 / 1023; 76.21029469289999 = 171.2102946929 - 95. */           \
HV_INLINE T slog3_decode##S(T v) {                                                                    \
  const T logSeg = 0.19 * hv_exp10_normal((1023.0 * v - 420.0) * (1.0 / 261.5)) - 0.01;               \
  const T linSeg = (1023.0 * v - 95.0) * 0.01125 * (1.0 / 76.21029469289999);                         \
  return v >= 0.16736099187966763 ? logSeg : linSeg;                                                  \
}                                                                                                     \
                                                                                                      \
/* The encode's log10 meets 420 and its argument is above 0.11, so the */                             \
/* absolute-error form serves. */                                                                     \
HV_INLINE T slog3_encode##S(T x) {                                                                    \
  const T logSeg = (420.0 + 261.5 * hv_log10_abs((x + 0.01) * (1.0 / 0.19))) * (1.0 / 1023.0);        \
  const T linSeg = (x * 76.21029469289999 * (1.0 / 0.01125) + 95.0) * (1.0 / 1023.0);                 \
  return x >= 0.01125 ? logSeg : linSeg;                                                              \
}                                                                                                     \
                                                                                                      \
HV_INLINE T vlog_decode##S(T v) {                                                                     \
  const T linSeg = (v - 0.125) * (1.0 / 5.6);                                                         \
  const T logSeg = hv_exp10_normal((v - 0.598206) * (1.0 / 0.241514)) - 0.00873;                      \
  return v < 0.181 ? linSeg : logSeg;                                                                 \
}                                                                                                     \
                                                                                                      \
HV_INLINE T vlog_encode##S(T x) {                                                                     \
  const T linSeg = 5.6 * x + 0.125;                                                                   \
  const T logSeg = 0.241514 * hv_log10_normal(x + 0.00873) + 0.598206;                                \
  return x < 0.01 ? linSeg : logSeg;                                                                  \
}                                                                                                     \
                                                                                                      \
/* Both C-Log curves map linear 0.9 to curve value 1: decode scales by 0.9 after */                   \
/* the curve, encode divides by 0.9 before it. Their outer segments mirror each */                    \
/* other, so the argument is picked first and one exp10 or log10 serves both; */                      \
/* negation and the swapped subtraction are exact, the bits equal the */                              \
/* two-segment formulas. */                                                                           \
HV_INLINE T clog2_decode##S(T v) {                                                                    \
  const B low = v < 0.092864125;                                                                      \
  const T arg = low ? 0.092864125 - v : v - 0.092864125;                                              \
  const T mag = (hv_exp10_normal(arg * (1.0 / 0.24136077)) - 1.0) * (1.0 / 87.09937546);              \
  return (low ? -mag : mag) * 0.9;                                                                    \
}                                                                                                     \
                                                                                                      \
HV_INLINE T clog2_encode##S(T x) {                                                                    \
  const T y = x * (1.0 / 0.9);                                                                        \
  const B low = y < 0.0;                                                                              \
  const T arg = low ? 1.0 - 87.09937546 * y : 87.09937546 * y + 1.0;                                  \
  const T curve = 0.24136077 * hv_log10_normal(arg);                                                  \
  return low ? -(curve - 0.092864125) : curve + 0.092864125;                                          \
}                                                                                                     \
                                                                                                      \
HV_INLINE T clog3_decode##S(T v) {                                                                    \
  const B low = v < 0.097465473;                                                                      \
  const T arg = low ? 0.12783901 - v : v - 0.12240537;                                                \
  const T mag = (hv_exp10_normal(arg * (1.0 / 0.36726845)) - 1.0) * (1.0 / 14.98325);                 \
  const T linSeg = (v - 0.12512219) * (1.0 / 1.9754798);                                              \
  return (low ? -mag : (v <= 0.15277891 ? linSeg : mag)) * 0.9;                                       \
}                                                                                                     \
                                                                                                      \
/* The linear-segment limits are the decode thresholds mapped through that */                         \
/* segment: (0.097465473 - 0.12512219) / 1.9754798 and (0.15277891 - 0.12512219) / 1.9754798. */      \
HV_INLINE T clog3_encode##S(T x) {                                                                    \
  const T y = x * (1.0 / 0.9);                                                                        \
  const B low = y < -0.013999999898758771;                                                            \
  const T lg = hv_log10_normal(low ? 1.0 - 14.98325 * y : 14.98325 * y + 1.0);                        \
  const T linSeg = 1.9754798 * y + 0.12512219;                                                        \
  const T highSeg = 0.36726845 * lg + 0.12240537;                                                     \
  return low ? -0.36726845 * lg + 0.12783901 : (y <= 0.014000001417377185 ? linSeg : highSeg);        \
}                                                                                                     \
                                                                                                      \
/* The decode threshold is the log segment's code at the encode threshold */                          \
/* 0.00089, not the linear segment's (0.10063871159). Codes between the two */                        \
/* therefore decode on the log segment and come back exactly, while linear values */                  \
/* from about 0.000878 to 0.00089 land there on encode and decode to about 0.00089. */                \
/* 0.017042386366090907 = 0.009468 / 0.555556. */                                                     \
HV_INLINE T flog_decode##S(T v) {                                                                     \
  const T linSeg = (v - 0.092864) * (1.0 / 8.735631);                                                 \
  const T logSeg =                                                                                    \
      hv_exp10_normal((v - 0.790453) * (1.0 / 0.344676)) * (1.0 / 0.555556) - 0.017042386366090907;   \
  return v < 0.100537775223865 ? linSeg : logSeg;                                                     \
}                                                                                                     \
                                                                                                      \
HV_INLINE T flog_encode##S(T x) {                                                                     \
  const T linSeg = 8.735631 * x + 0.092864;                                                           \
  const T logSeg = 0.344676 * hv_log10_normal(0.555556 * x + 0.009468) + 0.790453;                    \
  return x < 0.00089 ? linSeg : logSeg;                                                               \
}                                                                                                     \
                                                                                                      \
HV_INLINE T log3g10_decode##S(T v) {                                                                  \
  const T linSeg = v * (1.0 / 15.1927) - 0.01;                                                        \
  const T logSeg = (hv_exp10_normal(v * (1.0 / 0.224282)) - 1.0) * (1.0 / 155.975327) - 0.01;         \
  return v < 0.0 ? linSeg : logSeg;                                                                   \
}                                                                                                     \
                                                                                                      \
HV_INLINE T log3g10_encode##S(T x) {                                                                  \
  const T y = x + 0.01;                                                                               \
  const T linSeg = 15.1927 * y;                                                                       \
  const T logSeg = 0.224282 * hv_log10_normal(155.975327 * y + 1.0);                                  \
  return y < 0.0 ? linSeg : logSeg;                                                                   \
}                                                                                                     \
                                                                                                      \
/* 0.13388378308667 = 8.283605932402494 * 0.005 + 0.09246575342465753 */                              \
HV_INLINE T bmdgen5_decode##S(T v) {                                                                  \
  const T linSeg = (v - 0.09246575342465753) * (1.0 / 8.283605932402494);                             \
  const T logSeg =                                                                                    \
      hv_exp_normal((v - 0.5300133392291939) * (1.0 / 0.08692876065491224)) - 0.005494072432257808;   \
  return v < 0.13388378308667 ? linSeg : logSeg;                                                      \
}                                                                                                     \
                                                                                                      \
HV_INLINE T bmdgen5_encode##S(T x) {                                                                  \
  const T linSeg = 8.283605932402494 * x + 0.09246575342465753;                                       \
  const T logSeg =                                                                                    \
      0.08692876065491224 * hv_log_normal(x + 0.005494072432257808) + 0.5300133392291939;             \
  return x < 0.005 ? linSeg : logSeg;                                                                 \
}                                                                                                     \
                                                                                                      \
/* Code 95/1023 is linear 0 and 685/1023 linear 1. */                                                 \
HV_INLINE T cineon_decode##S(T v) {                                                                   \
  return (hv_exp10((1023.0 * v - 685.0) * (1.0 / 300.0)) - kCineonBo) * (1.0 / (1.0 - kCineonBo));    \
}                                                                                                     \
                                                                                                      \
/* The floor keeps the logarithm defined; it puts everything at or below */                           \
/* linear -bo / (1 - bo) on code (685 - 3000) / 1023. */                                              \
HV_INLINE T cineon_encode##S(T x) {                                                                   \
  const T c = x * (1.0 - kCineonBo) + kCineonBo;                                                      \
  return (685.0 + 300.0 * hv_log10_normal(1e-10 < c ? c : (T)1e-10)) * (1.0 / 1023.0);                \
}                                                                                                     \
                                                                                                      \
/* 0.20855531595464202 = 47.28711236 * (0.01 + 0.05641088)^2 */                                       \
HV_INLINE T applelog_decode##S(T v) {                                                                 \
  const T logSeg = hv_exp2_normal((v - 0.69336945) * (1.0 / 0.08550479)) - 0.00964052;                \
  const T sqrtSeg = hv_sqrt((v < 0.0 ? (T)0.0 : v) * (1.0 / 47.28711236)) - 0.05641088;               \
  return v >= 0.20855531595464202 ? logSeg : (v >= 0.0 ? sqrtSeg : (T)-0.05641088);                   \
}                                                                                                     \
                                                                                                      \
HV_INLINE T applelog_encode##S(T x) {                                                                 \
  const T logSeg = 0.08550479 * hv_log2_normal(x + 0.00964052) + 0.69336945;                          \
  const T d = x + 0.05641088;                                                                         \
  const T squareSeg = 47.28711236 * (d * d);                                                          \
  return x >= 0.01 ? logSeg : (x >= -0.05641088 ? squareSeg : (T)0.0);                                \
}

HV_CURVES(hv_real, bool, )
#ifdef __OPENCL_C_VERSION__
HV_CURVES(float8, int8, 8)
#endif
#undef HV_CURVES

// The curve of IOSpace `io`, for callers that take the space as a number (the
// kernels, the scalar colour functions); the plane loops pick their curve at
// compile time. Spaces without a curve, and numbers outside the menu, pass
// values through. The kernels switch once per run of eight samples.
#define HV_TRANSFER(T, S)                        \
HV_INLINE T transfer_decode##S(T v, hv_int io) { \
  switch (io) {                                  \
    case 0: return logc4_decode##S(v);           \
    case 2: return logc3_decode##S(v);           \
    case 4: return davinci_decode##S(v);         \
    case 6: return acescct_decode##S(v);         \
    case 7: return rec709_decode##S(v);          \
    case 8: return slog3_decode##S(v);           \
    case 9: return vlog_decode##S(v);            \
    case 10: return clog2_decode##S(v);          \
    case 11: return clog3_decode##S(v);          \
    case 12: return flog_decode##S(v);           \
    case 13: return log3g10_decode##S(v);        \
    case 14: return bmdgen5_decode##S(v);        \
    case 15: return cineon_decode##S(v);         \
    case 16: return applelog_decode##S(v);       \
    default: return v;                           \
  }                                              \
}                                                \
                                                 \
HV_INLINE T transfer_encode##S(T x, hv_int io) { \
  switch (io) {                                  \
    case 0: return logc4_encode##S(x);           \
    case 2: return logc3_encode##S(x);           \
    case 4: return davinci_encode##S(x);         \
    case 6: return acescct_encode##S(x);         \
    case 7: return rec709_encode##S(x);          \
    case 8: return slog3_encode##S(x);           \
    case 9: return vlog_encode##S(x);            \
    case 10: return clog2_encode##S(x);          \
    case 11: return clog3_encode##S(x);          \
    case 12: return flog_encode##S(x);           \
    case 13: return log3g10_encode##S(x);        \
    case 14: return bmdgen5_encode##S(x);        \
    case 15: return cineon_encode##S(x);         \
    case 16: return applelog_encode##S(x);       \
    default: return x;                           \
  }                                              \
}

HV_TRANSFER(hv_real, )
#ifdef __OPENCL_C_VERSION__
HV_TRANSFER(float8, 8)
#endif
#undef HV_TRANSFER

HV_END

#endif

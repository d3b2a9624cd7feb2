// The per-sample maths of the gate weave's resampling, shared by the CPU rows
// and the kernels (see colour/shared_maths.h).
#ifndef HALVORN_EFFECTS_WEAVE_SAMPLE_H
#define HALVORN_EFFECTS_WEAVE_SAMPLE_H

#include "colour/shared_maths.h"

HV_BEGIN

HV_CONST hv_real kLanczosPi = 3.141592653589793;
// Below this argument sinc is taken as 1.
HV_CONST hv_real kSincCutoff = 1e-7;

// The Lanczos-3 weight of a tap at distance d: sinc(d) sinc(d / 3), 0 from a
// distance of 3 on. The CPU rows build the same weights, each divided by the
// sum of its position's six, from one sine and one cosine per position and
// one division (lanczos3Weights, without that division, is within 1e-15 of
// this). One text for every type T: the kernels also weigh eight taps at
// once, with the same precise sine on all eight lanes (the comparisons then
// select per lane).
#define HV_LANCZOS3(T, sinc, name)                                                         \
  HV_INLINE T sinc(T z) { return z < kSincCutoff ? (T)1.0 : hv_sin(kLanczosPi * z) / (kLanczosPi * z); } \
  HV_INLINE T name(T d) {                                                                  \
    const T a = hv_fabs(d);                                                                \
    return a >= 3.0 ? (T)0.0 : sinc(a) * sinc(a / 3.0);                                    \
  }

HV_LANCZOS3(hv_real, lanczos_sinc, lanczos3)
#ifdef __OPENCL_C_VERSION__
HV_LANCZOS3(float8, lanczos_sinc8, lanczos3_8)
#endif
#undef HV_LANCZOS3

// The closed formula of the six weights of a position p (the CPU rows and
// the kernels' weave): with k the tap nearest p and e = p - k, tap i sits at
// d = e + m, m = k - floor(p) + 2 - i, so sin(pi d) is kTapSign[i] times
// the sine of tap 0 and sin(pi d / 3) follows from sin and cos of pi e / 3
// and of pi m / 3. These are cos and sin of pi m / 3 for m = 2 - i (k =
// floor(p)), and what changes for m = 3 - i (k = floor(p) + 1); all sums of
// them are exact.
HV_CONST hv_real kTapSign[6] = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0};  // (-1)^(2 - i)
HV_CONST hv_real kTapCosDown[6] = {-0.5, 0.5, 1.0, 0.5, -0.5, -1.0};
HV_CONST hv_real kTapCosStep[6] = {-0.5, -1.0, -0.5, 0.5, 1.0, 0.5};
HV_CONST hv_real kTapSinDown[6] = {0.8660254037844386, 0.8660254037844386, 0.0, -0.8660254037844386,
                                   -0.8660254037844386, 0.0};
HV_CONST hv_real kTapSinStep[6] = {-0.8660254037844386, 0.0, 0.8660254037844386, 0.8660254037844386, 0.0,
                                   -0.8660254037844386};

// A resampled value kept within the range [lo, hi] of the source samples its
// 6 x 6 window weighs: Lanczos-3's negative lobes would otherwise ring below
// the darkest and above the brightest of them (black rings around every
// light). A value inside the range, and NaN, pass unchanged.
HV_INLINE hv_real clamp_to_window(hv_real v, hv_real lo, hv_real hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Takes a sample into the running range of a window.
HV_INLINE void window_range_add(hv_real s, hv_real* lo, hv_real* hi) {
  *lo = s < *lo ? s : *lo;
  *hi = s > *hi ? s : *hi;
}

HV_END

#endif

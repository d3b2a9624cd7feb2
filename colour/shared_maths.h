// What lets one per-sample header compile both as C++ (the CPU road, double
// precision) and as OpenCL C 1.2 (the kernels, single precision):
//   hv_real             double on the CPU, float in kernels
//   hv_int, hv_uint     32-bit integers on both
//   literals            written plainly: the kernels are built with
//                       -cl-single-precision-constant (kBuildOptions), so
//                       1.5 is a float there and nothing is promoted to double
//   HV_INLINE           an always-inlined function
//   HV_CONST            a constant both roads read
//   HV_GLOBAL           the address space of tables in device memory
//   HV_UNIFORM          the address space of the constant blocks
//   HV_BEGIN/HV_END     the sorvel namespace in C++, nothing in OpenCL C
//   hv_exp2 ... hv_cos  the maths functions: on the CPU the straight-line
//                       ones of vector_math.h (so loops over planes
//                       vectorise), in kernels the OpenCL built-ins
//   hv_exp2_normal,     exp2, log2, log, exp10 and log10 where the
//   hv_log2_normal,     result (the exponentials) or the argument (the
//   hv_exp_normal,      logarithms) is known to be normal or to overflow:
//   hv_log_normal,      cheaper on the CPU, unspecified elsewhere
//   hv_exp10_normal,
//   hv_log10_normal
//   hv_log2_abs,        log2 and log10 of a positive normal x within a few
//   hv_log10_abs        1e-16 absolute, for sums where they meet larger
//                       terms: cheaper on the CPU, unspecified elsewhere
//   hv_float_bits       a float's bits as hv_int, and back (hv_bits_float)
// Everything a shared header holds is inlined into the kernel source, so it
// keeps to what both languages accept: no references, no overloading, no
// templates, pointers for out-parameters.
#ifndef HALVORN_COLOUR_SHARED_MATHS_H
#define HALVORN_COLOUR_SHARED_MATHS_H

#ifdef __OPENCL_C_VERSION__

typedef float hv_real;
typedef int hv_int;
typedef uint hv_uint;
#define HV_INLINE static inline
#define HV_CONSTEXPR static inline
#define HV_CONST __constant
#define HV_GLOBAL __global
#define HV_UNIFORM __constant
#define HV_BEGIN
#define HV_END

#define hv_exp2 exp2
#define hv_log2 log2
#define hv_exp2_normal exp2
#define hv_log2_normal log2
#define hv_exp_normal exp
#define hv_log_normal log
#define hv_exp10_normal exp10
#define hv_log10_normal log10
#define hv_log2_abs log2
#define hv_log10_abs log10
#define hv_exp10 exp10
#define hv_log10 log10
#define hv_exp exp
#define hv_log log
#define hv_sqrt sqrt
#define hv_sin sin
#define hv_cos cos
#define hv_fabs fabs
#define hv_isfinite isfinite
#define hv_float_bits as_int
#define hv_bits_float as_float
// x^y for x >= 0 (0^y = 0 for y > 0).
#define hv_pow_nonneg powr

#else

#include <bit>
#include <cmath>
#include <cstdint>

#include "colour/vector_math.h"

#define HV_INLINE [[gnu::always_inline]] inline
#define HV_CONSTEXPR constexpr
#define HV_CONST inline constexpr
#define HV_GLOBAL
#define HV_UNIFORM
#define HV_BEGIN namespace sorvel {
#define HV_END }

namespace sorvel {

using hv_real = double;
using hv_int = std::int32_t;
using hv_uint = std::uint32_t;

HV_INLINE double hv_exp2(double x) { return vecmath::exp2(x); }
HV_INLINE double hv_log2(double x) { return vecmath::log2(x); }
HV_INLINE double hv_exp2_normal(double x) { return vecmath::exp2Normal(x); }
HV_INLINE double hv_log2_normal(double x) { return vecmath::log2Normal(x); }
HV_INLINE double hv_log2_abs(double x) { return vecmath::log2Absolute(x); }
HV_INLINE double hv_log10_abs(double x) { return vecmath::log2Absolute(x) * vecmath::kLog10Of2; }
HV_INLINE double hv_exp_normal(double x) { return vecmath::exp2Normal(x * vecmath::kLog2OfE); }
HV_INLINE double hv_log_normal(double x) { return vecmath::log2Normal(x) * vecmath::kLnOf2; }
// The bits of vecmath::exp10 and log10 on that range.
HV_INLINE double hv_exp10_normal(double x) { return vecmath::exp2Normal(x * vecmath::kLog2Of10); }
HV_INLINE double hv_log10_normal(double x) { return vecmath::log2Normal(x) * vecmath::kLog10Of2; }
HV_INLINE double hv_exp10(double x) { return vecmath::exp10(x); }
HV_INLINE double hv_log10(double x) { return vecmath::log10(x); }
HV_INLINE double hv_exp(double x) { return vecmath::exp(x); }
HV_INLINE double hv_log(double x) { return vecmath::log(x); }
HV_INLINE double hv_sqrt(double x) { return std::sqrt(x); }
HV_INLINE double hv_sin(double x) { return vecmath::sin(x); }
HV_INLINE double hv_cos(double x) { return vecmath::cos(x); }
HV_INLINE double hv_fabs(double x) { return std::fabs(x); }
HV_INLINE bool hv_isfinite(double x) { return std::isfinite(x); }
HV_INLINE double hv_pow_nonneg(double x, double y) { return vecmath::powNonNegative(x, y); }
HV_INLINE std::int32_t hv_float_bits(float x) { return std::bit_cast<std::int32_t>(x); }
HV_INLINE float hv_bits_float(std::int32_t b) { return std::bit_cast<float>(b); }

}  // namespace sorvel

#endif

HV_BEGIN

// max and min as std::max and std::min compare: the first argument wins ties
// and NaN comparisons.
HV_INLINE hv_real hv_max(hv_real a, hv_real b) { return a < b ? b : a; }
HV_INLINE hv_real hv_min(hv_real a, hv_real b) { return b < a ? b : a; }

// A non-finite value becomes 0.
HV_INLINE hv_real finite0(hv_real v) { return hv_isfinite(v) ? v : 0.0; }

HV_END

#endif

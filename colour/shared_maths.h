// What lets one per-sample header compile both as C++ (the CPU road, double
// precision) and as OpenCL C 1.2 (the kernels, single precision):
//   hv_real             double on the CPU, float in kernels
//   hv_int, hv_uint     32-bit integers on both
//   HV_R(1.5)           a literal of type hv_real (1.5f in kernels, so no
//                       expression is silently promoted to double there)
//   HV_INLINE           an always-inlined function
//   HV_CONST            a constant both roads read
//   HV_BEGIN/HV_END     the sorvel namespace in C++, nothing in OpenCL C
// Everything that includes this file is also inlined into the kernel source,
// so it holds only what both languages accept.
#ifndef HALVORN_COLOUR_SHARED_MATHS_H
#define HALVORN_COLOUR_SHARED_MATHS_H

#ifdef __OPENCL_C_VERSION__

typedef float hv_real;
typedef int hv_int;
typedef uint hv_uint;
#define HV_R(x) x##f
#define HV_INLINE static inline
#define HV_CONST __constant
#define HV_BEGIN
#define HV_END

#else

#include <cstdint>

#define HV_R(x) x
#define HV_INLINE [[gnu::always_inline]] inline
#define HV_CONST inline constexpr
#define HV_BEGIN namespace sorvel {
#define HV_END }

namespace sorvel {
using hv_real = double;
using hv_int = std::int32_t;
using hv_uint = std::uint32_t;
}  // namespace sorvel

#endif

#endif

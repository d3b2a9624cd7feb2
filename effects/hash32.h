// The stateless integer hash that keys grain, flicker and gate weave, shared
// by the CPU and the kernels (see colour/shared_maths.h).
#ifndef HALVORN_EFFECTS_HASH32_H
#define HALVORN_EFFECTS_HASH32_H

#include "colour/shared_maths.h"

HV_BEGIN

// Integer finaliser; all arithmetic modulo 2^32. One text for every type U:
// the kernels also hash a vector of keys, lane by lane.
#define HV_HASH32(U, name)    \
  HV_CONSTEXPR U name(U x) {  \
    x ^= x >> 16;             \
    x *= 0x7feb352du;         \
    x ^= x >> 15;             \
    x *= 0x846ca68bu;         \
    x ^= x >> 16;             \
    return x;                 \
  }

HV_HASH32(hv_uint, hash32)
#ifdef __OPENCL_C_VERSION__
HV_HASH32(uint8, hash32_8)
#endif
#undef HV_HASH32

HV_END

#endif

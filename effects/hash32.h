// The stateless integer hash that keys grain, flicker and gate weave, shared
// by the CPU and the kernels (see colour/shared_maths.h).
#ifndef HALVORN_EFFECTS_HASH32_H
#define HALVORN_EFFECTS_HASH32_H

#include "colour/shared_maths.h"

HV_BEGIN

// Integer finaliser; all arithmetic modulo 2^32.
HV_CONSTEXPR hv_uint hash32(hv_uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

HV_END

#endif

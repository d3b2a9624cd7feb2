// The per-sample maths of bloom, shared by the CPU rows and the kernels (see
// colour/shared_maths.h).
#ifndef HALVORN_EFFECTS_BLOOM_SAMPLE_H
#define HALVORN_EFFECTS_BLOOM_SAMPLE_H

#include "colour/shared_maths.h"

HV_BEGIN

// Shares of the narrow and the wide blur of the excess in the spill.
HV_CONST hv_real kBloomNarrowWeight = 0.35;
HV_CONST hv_real kBloomWideWeight = 0.65;

// A channel pulled towards its wide blur `soft` by diffusion, plus the spill
// of the blurred excess times its gain.
HV_INLINE float bloom_combine(float c, float narrow, float wide, float soft, hv_real diffusion, hv_real spillGain) {
  const hv_real spill = kBloomNarrowWeight * narrow + kBloomWideWeight * wide;
  const hv_real v = c + ((hv_real)soft - c) * diffusion;
  return (float)(v + spill * spillGain);
}

HV_END

#endif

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
// of the blurred excess times its gain. One text for the reals R and the
// stored values F: on the CPU doubles and floats, in the kernels also eight
// neighbouring samples of a row in one vector each.
#define HV_BLOOM_COMBINE(F, R, name)                                                           \
  HV_INLINE F name(F c, F narrow, F wide, F soft, hv_real diffusion, hv_real spillGain) {      \
    const R spill = kBloomNarrowWeight * narrow + kBloomWideWeight * wide;                     \
    const R v = c + ((R)soft - c) * diffusion;                                                 \
    return (F)(v + spill * spillGain);                                                         \
  }

HV_BLOOM_COMBINE(float, hv_real, bloom_combine)
#ifdef __OPENCL_C_VERSION__
HV_BLOOM_COMBINE(float8, float8, bloom_combine8)
#endif
#undef HV_BLOOM_COMBINE

HV_END

#endif

// The two constant blocks of the GPU road, laid out once for the host (C++)
// and the kernels (OpenCL C). FrameParams: 77 four-byte fields packed without
// padding, 308 bytes, bound at index 9 of every kernel that takes it; the
// block starts all zero and a field not set stays 0. GrainParams: four tables
// of 11 floats, bound at index 10 of k_grain_prepare.
#ifndef HALVORN_GPU_FRAME_PARAMS_H
#define HALVORN_GPU_FRAME_PARAMS_H

#include "colour/shared_maths.h"

HV_BEGIN

typedef struct FrameParams {
  hv_int W, H;           // plane size
  hv_int io;             // IOSpace of source and output
  hv_int components;     // 3 or 4
  hv_int premultiplied;  // 1 for a premultiplied RGBA source
  hv_int srcStride, dstStride;  // floats per row
  hv_int ioHasMatrix;
  float toAWG4[9];    // row-major, I/O gamut to AWG4
  float fromAWG4[9];  // row-major, AWG4 to I/O gamut
  float flickR, flickG, flickB;  // flicker gains, applied at decode
  // Carried for the layout only: these amounts travel as per-dispatch
  // constants, no kernel reads them.
  float detail, scatter, sharpAmtR, sharpAmtG, sharpAmtB, bloom, bloomKnee, halStrength, halKnee;
  float halW1, halW2;  // narrow and wide halation weights
  float halTintR, halTintG, halTintB;  // carried for the layout only
  float grain;         // effective grain amount
  hv_uint grainSeed;
  hv_int grainMono;
  hv_int grainFrame;   // rounded frame number
  float corrRG, corrGB, corrBR;
  float color;         // look intensity in [0, 1]
  hv_int lutSize, lutLogDomain;
  float lutMinR, lutMinG, lutMinB, lutInvR, lutInvG, lutInvB;
  float bw;            // black-and-white amount in [0, 1]
  hv_int alexaSceneFit;
  float outLutStrength;
  hv_int outLutSize, outLutDomain, outLutActive;
  float outMinR, outMinG, outMinB, outInvR, outInvG, outInvB;
  float weaveDx, weaveDy, weaveCos, weaveSinX, weaveSinY;
  hv_int weaveActive;
} FrameParams;

typedef struct GrainParams {
  float nodeY[11];  // GRAIN_NODE_Y
  float sigR[11], sigG[11], sigB[11];
} GrainParams;

HV_END

#ifndef __OPENCL_C_VERSION__

#include <cstddef>

namespace sorvel {

inline constexpr int kFrameParamsFieldCount = 77;

// Argument indices of the two blocks in every kernel that takes them.
inline constexpr int kFrameParamsIndex = 9;
inline constexpr int kGrainParamsIndex = 10;

static_assert(sizeof(FrameParams) == 4 * kFrameParamsFieldCount);
static_assert(sizeof(GrainParams) == 176);

// Field i (0-based, the matrices counting nine) sits at byte 4 i.
#define HV_FIELD_AT(field, i) static_assert(offsetof(FrameParams, field) == 4 * (i), #field)
HV_FIELD_AT(W, 0);
HV_FIELD_AT(H, 1);
HV_FIELD_AT(io, 2);
HV_FIELD_AT(components, 3);
HV_FIELD_AT(premultiplied, 4);
HV_FIELD_AT(srcStride, 5);
HV_FIELD_AT(dstStride, 6);
HV_FIELD_AT(ioHasMatrix, 7);
HV_FIELD_AT(toAWG4, 8);
HV_FIELD_AT(fromAWG4, 17);
HV_FIELD_AT(flickR, 26);
HV_FIELD_AT(flickG, 27);
HV_FIELD_AT(flickB, 28);
HV_FIELD_AT(detail, 29);
HV_FIELD_AT(scatter, 30);
HV_FIELD_AT(sharpAmtR, 31);
HV_FIELD_AT(sharpAmtG, 32);
HV_FIELD_AT(sharpAmtB, 33);
HV_FIELD_AT(bloom, 34);
HV_FIELD_AT(bloomKnee, 35);
HV_FIELD_AT(halStrength, 36);
HV_FIELD_AT(halKnee, 37);
HV_FIELD_AT(halW1, 38);
HV_FIELD_AT(halW2, 39);
HV_FIELD_AT(halTintR, 40);
HV_FIELD_AT(halTintG, 41);
HV_FIELD_AT(halTintB, 42);
HV_FIELD_AT(grain, 43);
HV_FIELD_AT(grainSeed, 44);
HV_FIELD_AT(grainMono, 45);
HV_FIELD_AT(grainFrame, 46);
HV_FIELD_AT(corrRG, 47);
HV_FIELD_AT(corrGB, 48);
HV_FIELD_AT(corrBR, 49);
HV_FIELD_AT(color, 50);
HV_FIELD_AT(lutSize, 51);
HV_FIELD_AT(lutLogDomain, 52);
HV_FIELD_AT(lutMinR, 53);
HV_FIELD_AT(lutMinG, 54);
HV_FIELD_AT(lutMinB, 55);
HV_FIELD_AT(lutInvR, 56);
HV_FIELD_AT(lutInvG, 57);
HV_FIELD_AT(lutInvB, 58);
HV_FIELD_AT(bw, 59);
HV_FIELD_AT(alexaSceneFit, 60);
HV_FIELD_AT(outLutStrength, 61);
HV_FIELD_AT(outLutSize, 62);
HV_FIELD_AT(outLutDomain, 63);
HV_FIELD_AT(outLutActive, 64);
HV_FIELD_AT(outMinR, 65);
HV_FIELD_AT(outMinG, 66);
HV_FIELD_AT(outMinB, 67);
HV_FIELD_AT(outInvR, 68);
HV_FIELD_AT(outInvG, 69);
HV_FIELD_AT(outInvB, 70);
HV_FIELD_AT(weaveDx, 71);
HV_FIELD_AT(weaveDy, 72);
HV_FIELD_AT(weaveCos, 73);
HV_FIELD_AT(weaveSinX, 74);
HV_FIELD_AT(weaveSinY, 75);
HV_FIELD_AT(weaveActive, 76);
#undef HV_FIELD_AT

static_assert(offsetof(GrainParams, sigR) == 44 && offsetof(GrainParams, sigG) == 88 &&
              offsetof(GrainParams, sigB) == 132);

}  // namespace sorvel

#endif

#endif

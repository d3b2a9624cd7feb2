#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "effects/grain_noise.h"
#include "effects/stock_profiles.h"

// Negative-stock grain on LogC4 code-value planes. The noise is a function of
// the full-resolution image position, the frame, the channel and the stock's
// seed only, so tiles and proxy renders draw the same grain.

namespace sorvel {

// grainSigma over GRAIN_NODE_Y, as the CPU rows compute it: the same bits as
// the plain rule of grain_noise.h.
double grainSigma(float code, const double* table);

// The size of one full-resolution pixel in rendered pixels: the render scale,
// or 1.0 unless it is positive and finite.
double grainCellSize(double renderScale);

// Noise cell of plane column (or row) i for a plane whose first column sits at
// image coordinate origin: floor((i + origin) / cell), saturated.
int grainCell(int i, int origin, double cell);

// Grain runs only for a positive finite intensity and a stock other than Off.
bool grainActive(double intensity, NegativeStock stock);

// Adds the stock's grain to the three LogC4 planes in place. scaleX/scaleY
// scale the grain size, renderScaleX/Y place the noise cells, originX/Y are the
// image coordinates of the planes' first column and row.
void applyGrain(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double intensity,
                NegativeStock stock, double time, double scaleX, double scaleY, double renderScaleX,
                double renderScaleY, int originX, int originY);

// A per-sample stage that follows grain, run on n consecutive samples of the
// three planes (whole rows) as soon as grain has left them, inside grain's
// last pass, so it needs no pass of its own.
using LinearRowsHook = std::function<void(float* R, float* G, float* B, std::size_t n)>;

// Grain on scene-linear AWG4 planes: the planes go to LogC4 codes, take
// applyGrain and come back, with the same bits as those three steps over
// whole planes, but each row makes the trip inside grain's own passes. The
// round trip happens also when grain is not active. after, when set, then
// runs on every row: the bits of running it over the whole planes afterwards.
void applyGrainOnLinear(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                        double intensity, NegativeStock stock, double time, double scaleX, double scaleY,
                        double renderScaleX, double renderScaleY, int originX, int originY,
                        const LinearRowsHook& after = {});

}  // namespace sorvel

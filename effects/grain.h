#pragma once

#include <cstdint>
#include <vector>

#include "effects/stock_profiles.h"

// Negative-stock grain on LogC4 code-value planes. The noise is a function of
// the full-resolution image position, the frame, the channel and the stock's
// seed only, so tiles and proxy renders draw the same grain.

namespace sorvel {

// Multipliers that fold the position, channel and frame into one hash key.
inline constexpr std::uint32_t kGrainKeyX = 0x9e3779b1u;
inline constexpr std::uint32_t kGrainKeyY = 0x85ebca77u;
inline constexpr std::uint32_t kGrainKeyChannel = 0xc2b2ae3du;
inline constexpr std::uint32_t kGrainKeyFrame = 0x27d4eb2fu;
// Salt of the second uniform of the Box-Muller pair.
inline constexpr std::uint32_t kGrainSecondSalt = 0x6a09e667u;
// Standard deviation of randomGauss: 1 / sqrt(3).
inline constexpr double kGrainGaussScale = 0.5773502691896258;

// One Gaussian sample of standard deviation 1/sqrt(3) for a noise cell, a
// channel (0, 1, 2) and a frame; the integers are taken as unsigned 32-bit.
double randomGauss(int x, int y, int channel, int frame, std::uint32_t seed);

// Piecewise-linear sigma of a code value over GRAIN_NODE_Y. Codes at or below
// the first node (also negative, -inf and NaN) take table[0]; codes at or above
// the last node (also +inf, and everything above 1) take the last entry.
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

// Grain on scene-linear AWG4 planes: the planes go to LogC4 codes, take
// applyGrain and come back, with the same bits as those three steps over
// whole planes, but each row makes the trip inside grain's own passes. The
// round trip happens also when grain is not active.
void applyGrainOnLinear(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H,
                        double intensity, NegativeStock stock, double time, double scaleX, double scaleY,
                        double renderScaleX, double renderScaleY, int originX, int originY);

}  // namespace sorvel

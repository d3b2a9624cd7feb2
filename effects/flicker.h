#pragma once

#include <vector>

// Exposure flicker of a projected print: one gain per channel and frame, value
// noise at two time scales, 85 % of it common to the three channels.

namespace sorvel {

inline constexpr double kFlickerSlowPeriod = 48.0;  // frames between slow knots
inline constexpr double kFlickerFastPeriod = 9.6;   // frames between fast knots
inline constexpr double kFlickerDepth = 0.08;       // gain range 1 +- depth at amount 1

// Gain of channel 0 (red), 1 (green) or 2 (blue) at a frame; exactly 1 at
// amount 0. The GPU road puts these three values in its parameter block.
double flickerGain(int frame, double amount, int channel);

// Multiplies each channel by its gain for the frame of `time`; no change unless
// amount > 0.
void applyFlicker(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                  double time);

}  // namespace sorvel

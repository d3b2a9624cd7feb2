#pragma once

#include <cstddef>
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

// The three gains of the frame of `time`.
struct FlickerGains {
    double r = 1.0;
    double g = 1.0;
    double b = 1.0;
};
FlickerGains flickerGains(double amount, double time);

// Multiplies n contiguous samples of each channel by its gain.
void applyFlickerGains(float* R, float* G, float* B, std::size_t n, const FlickerGains& gains);

// Multiplies each channel by its gain for the frame of `time`; no change unless
// amount > 0.
void applyFlicker(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                  double time);

}  // namespace sorvel

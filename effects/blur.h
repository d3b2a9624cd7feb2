#pragma once

#include <span>
#include <vector>

// Gaussian blurs of single float planes: W x H samples, row-major, rows packed
// (row y starts at y * W), on the worker pool. The stages run their blurs as
// passes (blur_passes.h); large sigmas go through a pyramid (pyramid_plan.h).

namespace sorvel {

// Kernel radius is ceil(kGaussTruncation * sigma), at least 1, at most
// kGaussMaxRadius (2^30 - 1, so 2r + 1 taps still fit an int).
inline constexpr double kGaussTruncation = 3.0;
inline constexpr double kGaussMaxRadius = 1073741823.0;

// Odd-length symmetric kernel normalised to sum 1; the single weight 1.0 for a
// sigma that is not positive and finite. Throws std::length_error
// "Gaussian radius out of range" when the radius exceeds kGaussMaxRadius.
std::vector<float> gaussKernel(double sigma);

// In place, clamp to edge, double accumulation in ascending tap order, one
// float rounding per pass. Non-finite sigmas or an empty plane: no change;
// a sigma <= 0 leaves its axis unblurred.
void blurSeparable(float* data, int W, int H, double sigmaX, double sigmaY);

// blurSeparable on several W x H planes in one pass over the pool; each
// plane gets exactly what blurSeparable would give it. Throws before any
// plane changes.
struct PlaneBlur {
    float* data;
    double sigmaX, sigmaY;
};
void blurSeparable(std::span<const PlaneBlur> planes, int W, int H);

// Same contract as blurSeparable, at a cost roughly independent of sigma;
// equal to blurSeparable for sigmas <= kPyramidMaxLevelSigma or small planes.
void blurPyramid(std::vector<float>& plane, int W, int H, double sigmaX, double sigmaY);

// 2 x 2 box average into ((W + 1) / 2) x ((H + 1) / 2); an odd last column or
// row is averaged with itself.
void downsample2x(const std::vector<float>& src, int W, int H, std::vector<float>& dst, int& w, int& h);

// Pixel-centre aligned bilinear resize of w x h into W x H, edges clamped.
void upsampleBilinear(const std::vector<float>& src, int w, int h, std::vector<float>& dst, int W, int H);

}  // namespace sorvel

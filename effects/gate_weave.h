#pragma once

#include <functional>
#include <vector>

// Gate weave: the film's frame-to-frame displacement and rotation in the gate,
// applied by resampling with a 6 x 6 Lanczos-3 filter.

namespace sorvel {

inline constexpr double kWeaveShift = 1.15;  // largest displacement in pixels at amount 1, scale 1

// Displacement of the content (pixels at the render scale) and rotation about
// the frame centre (radians) for one frame.
struct WeaveMotion {
    double dx;
    double dy;
    double angle;
};

// The rotation in rendered pixels: square in full-resolution pixels when the
// two render scales differ.
struct WeaveRotation {
    double cos;
    double sinX;  // sin(angle) * scaleX / scaleY
    double sinY;  // sin(angle) * scaleY / scaleX
};

// A render scale factor, or 1.0 unless it is positive and finite.
double weaveScale(double scale);

// The weave runs for a positive finite amount on planes of at least 2 x 2.
bool gateWeaveActive(double amount, int W, int H);

// Motion of a frame for the user's amount and sanitised scale factors; the GPU
// road stores these in its parameter block.
WeaveMotion gateWeaveMotion(int frame, double amount, double scaleX, double scaleY);

// cos and the two scaled sines of the angle; the GPU road stores these too.
WeaveRotation weaveRotation(double angle, double scaleX, double scaleY);

// Lanczos-3 weights of the six taps floor(p) - 2 ... floor(p) + 3 for a source
// position p: lanczos3(d) = sinc(d) sinc(d / 3) with d = p - tap, 1 for
// |d| < 1e-7, 0 for |d| >= 3. The six sines come from one sine and one cosine
// through the angle-sum identities; the weights agree with evaluating every
// sin(pi d) and sin(pi d / 3) directly to within 1e-15.
void lanczos3Weights(double p, double (&w)[6]);

// The stage after the weave, run on rows [y0, y1) of the weave's result (its
// planes, of W samples a row; A null unless alpha moves) by the thread that
// made them, a few rows at a time while they are still in cache, so it needs
// no pass of its own. It may change those rows in place, and must not read
// other rows of the result.
using WeaveRowsHook = std::function<void(int y0, int y1, float* R, float* G, float* B, float* A)>;

// Moves and turns the picture by the gateWeaveMotion of the frame of `time`;
// edge samples repeat. alpha, when given with at least W * H values, moves with
// the picture and is written back clamped to [0, 1]. No change unless
// gateWeaveActive(amount, W, H). Planes of exactly W * H values may come back
// in other buffers of that size, so pointers into them must be taken afresh.
// after, when set, runs on every row of the result as it is made.
void applyGateWeave(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W, int H, double amount,
                    double time, double scaleX, double scaleY, std::vector<float>* alpha,
                    const WeaveRowsHook& after = {});

// Resamples the source planes into R, G, B (W x H each): the content moves by
// (+dx, +dy) and turns by `angle` about the frame centre. Each resampled
// channel stays within the range of the 6 x 6 source samples it weighs, so
// the filter's negative lobes cannot ring around bright or dark detail.
// Alpha is resampled only when alphaSrc and alphaDst are both given and
// alphaDst holds W * H values. after, when set, runs on every row of R, G, B
// (and alphaDst when alpha moves) as it is made.
void warpLanczosRGB(const float* srcR, const float* srcG, const float* srcB, std::vector<float>& R,
                    std::vector<float>& G, std::vector<float>& B, int W, int H, double dx, double dy, double angle,
                    double scaleX, double scaleY, const float* alphaSrc, std::vector<float>* alphaDst,
                    const WeaveRowsHook& after = {});

}  // namespace sorvel

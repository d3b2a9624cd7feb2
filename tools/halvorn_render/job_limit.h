// How many frames (or sheet tiles) may be in flight at once. Each frame
// already runs on every core inside the plug-in, so more frames than cores
// add only memory; and each frame holds images and working planes of its
// own, so the memory this process may still take bounds them too: the
// physical memory available, the memory limit of its control group (a farm
// job's allowance) and its address-space limit (ulimit -v), whichever is
// least.
#pragma once

#include <cstddef>

namespace halvorn_render {

// Bytes one frame in flight holds of its own: float images of `channels`
// totalling `imagePixels` pixels (its output, a split's before image, a
// sequence frame read from disk and its proxy copy), and the plug-in's
// working planes for a render of `renderPixels` pixels.
std::size_t frameBytes(long long imagePixels, int channels, long long renderPixels);

// At most `requested` and `items`, no more than the cores this process may
// run on, and as many frames of `bytesPerFrame` as the memory it may still
// take holds (at least one). Says on standard error why, when that is fewer
// than requested.
int boundJobs(int requested, int items, std::size_t bytesPerFrame);

}  // namespace halvorn_render

// Several items (frames, sheet tiles) in flight at once: `jobs` threads each
// take the next item until all are done, one fails or a stop is requested.
// Each thread keeps its worker index, so per-worker state (an effect
// instance, image buffers) is reused from item to item.
#pragma once

#include <functional>

namespace halvorn_render {

// Runs work(item, worker) for items 0..count-1 (worker in 0..jobs-1) and
// returns how many items ran to the end. The first exception, or a thread
// that cannot be started (std::runtime_error), stops new items and is
// rethrown once the items in flight are done.
int runBatch(int count, int jobs, const std::function<void(int item, int worker)>& work,
             const std::function<bool()>& stopRequested);

}  // namespace halvorn_render

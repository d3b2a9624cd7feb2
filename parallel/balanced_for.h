// A parallel-for for long uniform passes over rows. parallelFor gives every
// worker one fixed share, so the pass lasts as long as its slowest worker; on
// a shared or virtualised machine workers wake late and run at unequal speed.
// Here the workers claim small blocks one after another until none are left,
// and a late or slow worker simply takes fewer.
#pragma once

#include <functional>

namespace sorvel {

// Blocks per worker: enough to even out unequal speeds, few enough that
// claiming one costs nothing beside the rows it holds.
inline constexpr int kBalancedBlocksPerWorker = 8;

// Runs fn over [begin, end) in sub-ranges that partition it, on the pool's
// workers, and returns when all are done. Which worker runs which block is
// not fixed, so fn's result must not depend on it. Rethrows the first
// exception of fn; once one is thrown no further block starts. Nested inside
// a worker, or with a single worker, fn runs once over the whole range.
void parallelForBalanced(int begin, int end, const std::function<void(int, int)>& fn);

}  // namespace sorvel

/*
 * Splits a range into small blocks that pool workers claim from one shared atomic counter until it
 * passes the end. Empty ranges return at once, and nested, single-thread or one-item calls run
 * inline. The first failure raises a flag that stops further claims.
 */
#include "parallel/balanced_for.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "parallel/parallel_pool.h"

namespace sorvel {

void parallelForBalanced(int begin, int end, const std::function<void(int, int)>& fn)
{
    if (end <= begin) return;
    if (detail_par::inPoolWorker) {
        fn(begin, end);
        return;
    }
    const int64_t n = int64_t(end) - begin;
    const int64_t threads = ParallelPool::instance().threadCount();
    if (threads <= 1 || n == 1) {
        fn(begin, end);
        return;
    }
    const int64_t blocks = threads * kBalancedBlocksPerWorker;
    // Rounded up, so it is at least 1. For 100 items on 4 threads: 32 blocks wanted, block = 131 /
    // 32 = 4.
    const int64_t block = (n + blocks - 1) / blocks;
    const int workers = int(std::min(threads, (n + block - 1) / block));

    // 64-bit, so claims past the end cannot wrap.
    std::atomic<int64_t> next{begin};
    std::atomic<bool> failed{false};
    // As workers never exceeds the thread count, parallelFor makes chunks of one index, each
    // running one claiming loop; the index itself is unused.
    parallelFor(0, workers, [&](int, int) {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const int64_t b = next.fetch_add(block, std::memory_order_relaxed);
            if (b >= end) return;
            try {
                fn(int(b), int(std::min(b + block, int64_t(end))));
            } catch (...) {
                failed.store(true, std::memory_order_relaxed);
                // Passed on so that the pool records it and rethrows it in the caller.
                throw;
            }
        }
    });
}

}  // namespace sorvel

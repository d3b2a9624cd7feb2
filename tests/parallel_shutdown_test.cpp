// The process-wide pool from before its creation to after the unload action
// stopped it. Each test needs a process of its own, as ctest runs them.
#include "parallel/parallel_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace sorvel {
namespace {

// What the unload action does with the pool.
void unloadPool()
{
    if (ParallelPool* pool = ParallelPool::live_.load(std::memory_order_acquire)) pool->shutdown();
}

TEST(ProcessPool, ExistsOnlyAfterTheFirstNonEmptyParallelFor)
{
    ASSERT_EQ(ParallelPool::live_.load(), nullptr) << "needs a fresh process";
    unloadPool();
    parallelFor(0, 0, [](int, int) {});
    parallelFor(3, 1, [](int, int) {});
    EXPECT_EQ(ParallelPool::live_.load(), nullptr) << "unloading or an empty range created a pool";

    // Nested calls on another pool's worker run inline and leave the process pool alone.
    {
        ParallelPool other(2);
        int nested = 0;
        other.run(0, 1, 1, 1, [&](int, int) { parallelFor(0, 100, [&](int b, int e) { nested += e - b; }); });
        EXPECT_EQ(nested, 100);
    }
    EXPECT_EQ(ParallelPool::live_.load(), nullptr);

    // Created by the first range even when that range is too short to leave the caller.
    std::thread::id ranOn;
    parallelFor(0, 1, [&](int, int) { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    ASSERT_NE(ParallelPool::live_.load(), nullptr);
    EXPECT_EQ(ParallelPool::live_.load(), &ParallelPool::instance());
    EXPECT_EQ(ParallelPool::instance().threadCount(), poolThreadCount(usableCpuCount()));
}

TEST(ProcessPool, UnloadWhileFramesRenderThenLaterFramesRunInline)
{
    std::atomic<int> wrong{0};
    std::atomic<int> calls{0};
    const auto render = [&] {
        std::vector<int> rows(480);
        for (int k = 0; k < 200; ++k) {
            std::fill(rows.begin(), rows.end(), 0);
            parallelFor(0, int(rows.size()), [&](int b, int e) {
                for (int y = b; y < e; ++y) ++rows[size_t(y)];
            });
            if (std::count(rows.begin(), rows.end(), 1) != int(rows.size())) ++wrong;
            ++calls;
        }
    };
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) hosts.emplace_back(render);
    while (calls < 40) std::this_thread::yield();

    ParallelPool* const pool = ParallelPool::live_.load(std::memory_order_acquire);
    ASSERT_NE(pool, nullptr);
    unloadPool();
    unloadPool();
    for (std::thread& h : hosts) h.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(ParallelPool::live_.load(), pool) << "the stopped pool stays until the process ends";

    std::vector<std::pair<int, int>> ranges;
    std::vector<std::thread::id> threads;
    parallelFor(0, 100, [&](int b, int e) {
        ranges.emplace_back(b, e);
        threads.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 100}}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

}  // namespace
}  // namespace sorvel

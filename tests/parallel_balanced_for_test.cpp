/*
 * Checks that a balanced parallel loop hands out its range in blocks without gaps or overlaps,
 * passes on exceptions and runs inline when nested. Most checks go through a helper that logs each
 * block under a lock and sorts the log, since blocks may finish in any order. The nested case
 * starts from the plain parallel loop, whose workers then call the balanced one.
 */
#include "parallel/balanced_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "parallel/parallel_pool.h"

namespace sorvel {
namespace {

using Range = std::pair<int, int>;

// Returns the blocks in index order. The callable may run on several threads at once, hence the
// lock; the sort needs none because the loop has returned by then.
std::vector<Range> rangesOf(int begin, int end)
{
    std::mutex mu;
    std::vector<Range> ranges;
    parallelForBalanced(begin, end, [&](int b, int e) {
        std::lock_guard<std::mutex> lock(mu);
        ranges.emplace_back(b, e);
    });
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// Every index exactly once, in non-empty blocks, also where begin + block
// would pass INT_MAX.
TEST(BalancedFor, BlocksPartitionTheRange)
{
    const Range cases[] = {{0, 1}, {0, 2}, {-5, 11}, {0, 17}, {0, 2160}, {3, 100003}, {INT_MAX - 1000, INT_MAX}};
    for (const auto& [begin, end] : cases) {
        SCOPED_TRACE(testing::Message() << "[" << begin << ", " << end << ")");
        const std::vector<Range> ranges = rangesOf(begin, end);
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.front().first, begin);
        EXPECT_EQ(ranges.back().second, end);
        // With both outer ends checked above, non-empty blocks that each start where the one
        // before ended leave no index out and repeat none.
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_LT(ranges[i].first, ranges[i].second);
            if (i > 0) {
                EXPECT_EQ(ranges[i].first, ranges[i - 1].second);
            }
        }
    }
    // An empty or reversed range must not call the callable at all, not even with an empty block.
    EXPECT_TRUE(rangesOf(4, 4).empty());
    EXPECT_TRUE(rangesOf(4, 3).empty());
}

TEST(BalancedFor, RethrowsAndStaysUsable)
{
    std::atomic<int> started{0};
    EXPECT_THROW(parallelForBalanced(0, 1000,
                                     [&](int b, int) {
                                         ++started;
                                         if (b == 0) throw std::runtime_error("block failed");
                                     }),
                 std::runtime_error);
    // How many blocks start before the failure stops the loop depends on timing, so only the
    // throwing one is counted on.
    EXPECT_GE(started.load(), 1);
    EXPECT_EQ(rangesOf(0, 100).back().second, 100);
}

// Inside a worker the whole range runs as one call on that thread.
TEST(BalancedFor, NestedRunsInline)
{
    std::mutex mu;
    std::vector<std::vector<Range>> inner;
    parallelFor(0, 4, [&](int, int) {
        std::vector<Range> mine;
        // mine is filled without a lock, which holds only because the nested loop stays on this
        // thread.
        parallelForBalanced(10, 500, [&](int b, int e) { mine.emplace_back(b, e); });
        std::lock_guard<std::mutex> lock(mu);
        inner.push_back(mine);
    });
    for (const auto& ranges : inner) EXPECT_EQ(ranges, (std::vector<Range>{{10, 500}}));
}

}  // namespace
}  // namespace sorvel

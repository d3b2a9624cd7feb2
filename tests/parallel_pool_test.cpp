/*
 * Tests the worker pool: thread counts, chunk layout, chunk dispatch, exceptions, fairness between
 * jobs, allocations and shutdown. Callables mostly log their sub-ranges and threads, and the
 * checks read the logs after run has returned. Where timing matters, chunks are held on counters
 * until a known number of threads has arrived, which forces an overlap that would otherwise be
 * luck. Thread-local probes count workers that have really ended. The global allocation functions
 * are replaced for the whole binary so that one test can count allocations.
 */
#include "parallel/parallel_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Counts every allocation of this binary while switched on, so a test can
// hold the pool to one allocation per call rather than per chunk.
namespace {
// Both are atomic because workers allocate as well as the calling thread, and all of them are
// counted.
std::atomic<bool> gCountAllocations{false};
std::atomic<long> gAllocations{0};
}  // namespace

// malloc(0) may return null, which would look like a failure here, so an empty request asks for
// one byte. The default array form forwards to this function and is counted too.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (gCountAllocations.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete must hand it to
// free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace sorvel {
namespace {

using Range = std::pair<int, int>;
using namespace std::chrono_literals;

// A count that other threads wait on. Waits give up after a while, so a
// faulty pool fails the test instead of hanging it.
class Counter {
public:
    // The count changes under the mutex, so a waiter cannot miss the step between testing its
    // condition and going to sleep. All waiters are woken because they may wait for different
    // counts.
    void add()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++n_;
        }
        cv_.notify_all();
    }
    // Returns whether the count was reached, not whether a wake-up came. The count never falls, so
    // a wait for a number already reached returns true at once.
    bool reachesWithin(int n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return n_ >= n; });
    }
    bool reaches(int n) { return reachesWithin(n, 30s); }
    // Every caller waits until n have arrived.
    bool meet(int n)
    {
        // Counts itself before waiting, so with n = 3 the third arrival releases all three.
        // Waiting first would leave everyone stuck until the time limit.
        add();
        return reaches(n);
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int n_ = 0;
};

// The sub-ranges a callable received and the threads it ran on.
struct RangeLog {
    // Both vectors grow under one lock, so ranges[i] and threads[i] describe the same call.
    std::mutex mu;
    std::vector<Range> ranges;
    std::vector<std::thread::id> threads;

    void add(int b, int e)
    {
        std::lock_guard<std::mutex> lock(mu);
        ranges.emplace_back(b, e);
        threads.push_back(std::this_thread::get_id());
    }
    // Takes no lock, so call it only once the run being logged has returned. It sorts a copy,
    // which keeps ranges paired with threads.
    std::vector<Range> sorted()
    {
        std::vector<Range> r = ranges;
        std::sort(r.begin(), r.end());
        return r;
    }
    // The callable holds a pointer to this log, so the log must outlive every run that uses it.
    std::function<void(int, int)> fn()
    {
        return [this](int b, int e) { add(b, e); };
    }
};

// Destroyed when its thread ends, which a join waits for.
struct ExitProbe {
    // Stays null on threads that never set it, and those are not counted. The counter it points to
    // must outlive the thread.
    std::atomic<int>* exited = nullptr;
    ~ExitProbe()
    {
        if (exited) exited->fetch_add(1);
    }
};
thread_local ExitProbe exitProbe;

// Runs a job of one chunk per worker, each chunk waiting for all others, so
// every worker has run a chunk (and set its exit probe) when it returns.
void touchEveryWorker(ParallelPool& pool, std::atomic<int>& exited)
{
    Counter arrived;
    const int n = pool.threadCount();
    pool.run(0, n, 1, n, [&](int, int) {
        exitProbe.exited = &exited;
        arrived.meet(n);
    });
}

// A count of 0, which the standard library uses for unknown, gives 4 threads; negative counts give
// 1, so a pool is never without a worker.
TEST(PoolThreadCount, FollowsHardwareConcurrency)
{
    const struct {
        int hc;
        int threads;
    } cases[] = {{0, 4}, {1, 1}, {-1, 1}, {INT_MIN, 1}, {2, 2}, {3, 3}, {64, 64}};
    for (const auto& c : cases) EXPECT_EQ(poolThreadCount(c.hc), c.threads) << "hc " << c.hc;
}

#if defined(__linux__)
// A thread pinned to a few CPUs counts those, not the machine's.
TEST(UsableCpuCount, FollowsTheAffinityMask)
{
    // The mask belongs to a thread and is inherited by threads it starts. A thread of its own
    // keeps the narrowed mask away from later tests.
    std::thread([] {
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(usableCpuCount(), CPU_COUNT(&all));
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all)) cpus.push_back(c);
        // Tries one CPU, then two where the thread has them, picked from its own mask because
        // others might be refused.
        for (size_t n = 1; n <= std::min<size_t>(2, cpus.size()); ++n) {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &some);
            ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
            EXPECT_EQ(usableCpuCount(), int(n));
        }
    }).join();
}
#endif

TEST(ParallelPool, StartsExactlyItsThreadCountOfWorkers)
{
    for (const int hc : {0, 1, 3}) {
        SCOPED_TRACE(hc);
        ParallelPool pool(hc);
        const int n = pool.threadCount();
        ASSERT_EQ(n, poolThreadCount(hc));

        // n chunks that all wait for each other can only finish on n distinct workers.
        Counter arrived;
        std::mutex mu;
        std::set<std::thread::id> ids;
        // Collects the address of the scratch row as seen from each worker. As all workers are
        // alive together, n different addresses mean that none is shared.
        std::set<const void*> accumulators;
        std::atomic<int> missed{0};
        std::atomic<int> notWorker{0};
        pool.run(0, n, 1, n, [&](int, int) {
            if (!detail_par::inPoolWorker) ++notWorker;
            if (!arrived.meet(n)) ++missed;
            std::lock_guard<std::mutex> lock(mu);
            ids.insert(std::this_thread::get_id());
            if (detail_par::blurAccumulator.empty()) accumulators.insert(&detail_par::blurAccumulator);
        });
        EXPECT_EQ(missed, 0);
        EXPECT_EQ(notWorker, 0);
        EXPECT_EQ(int(ids.size()), n);
        // The calling thread only waits: it runs no chunk itself and is not marked as a worker.
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
        EXPECT_EQ(int(accumulators.size()), n) << "each worker has its own, empty scratch row";
        EXPECT_FALSE(detail_par::inPoolWorker);

        // Many more chunks still run on those n workers only.
        RangeLog log;
        pool.run(0, 8 * n, 1, 8 * n, log.fn());
        // At most n, not exactly n: a quick worker may take several of these short chunks and
        // another none.
        EXPECT_LE(std::set<std::thread::id>(log.threads.begin(), log.threads.end()).size(), size_t(n));
    }
}

// Chunks that each wait for all the others of their job finish only when a
// worker was woken for every one of them: jobs of every size up to the
// pool's, each started once the workers of the one before went back to sleep.
TEST(ParallelPoolRun, WakesAWorkerForEveryChunk)
{
    for (const int hc : {2, 7, 16, 33}) {
        ParallelPool pool(hc);
        for (int chunks = 2; chunks <= hc; ++chunks) {
            Counter arrived;
            std::atomic<int> missed{0};
            // If one worker were left asleep, its chunk would stay queued while the others waited
            // for it, until they gave up and raised missed.
            pool.run(0, chunks, 1, chunks, [&](int, int) {
                if (!arrived.meet(chunks)) ++missed;
            });
            ASSERT_EQ(missed, 0) << chunks << " chunks on " << hc << " workers";
        }
    }
}

// The chunk size is n / threads rounded up, and the number of chunks follows from it. For 9 on 8
// threads the size is 2, giving 5 chunks and leaving 3 threads without one. For INT_MAX on 16,
// size times count is 2^31, one more than an int holds.
TEST(ChunkLayout, Examples)
{
    const struct {
        int n, threads, chunk, chunks;
    } cases[] = {
        {10, 4, 3, 4}, {9, 8, 2, 5}, {8, 8, 1, 8}, {3, 16, 1, 3},
        {1, 8, 1, 1},  {7, 1, 7, 1}, {INT_MAX, 16, 134217728, 16},
    };
    for (const auto& c : cases) {
        const ChunkLayout l = chunkLayout(c.n, c.threads);
        EXPECT_EQ(l.chunk, c.chunk) << c.n << " on " << c.threads;
        EXPECT_EQ(l.chunks, c.chunks) << c.n << " on " << c.threads;
    }
}

TEST(ChunkLayout, CoversTheRangeInAtMostOneChunkPerThread)
{
    for (int n = 1; n <= 300; ++n) {
        for (int t = 1; t <= 33; ++t) {
            const ChunkLayout l = chunkLayout(n, t);
            ASSERT_GE(l.chunks, 1) << n << " on " << t;
            ASSERT_LE(l.chunks, t) << n << " on " << t;
            // The last chunk must start inside the range. For n = 10 and t = 4 it starts at 3 * 3
            // = 9, and the check below sees that 4 * 3 = 12 covers all 10.
            ASSERT_LT((l.chunks - 1) * l.chunk, n) << n << " on " << t << ": a chunk would be empty";
            ASSERT_GE(l.chunks * l.chunk, n) << n << " on " << t << ": indices left over";
            // A single chunk is allowed only for one index or one thread; already n = 2 on t = 2
            // must be split.
            ASSERT_EQ(l.chunks == 1, std::min(n, t) == 1) << n << " on " << t;
        }
    }
}

// The last chunk is cut at end: 10 indices in chunks of 3 finish with {9, 10}. In the last case
// the final chunk starts at INT_MAX - 1, where adding the chunk size would overflow an int.
TEST(ParallelPoolRun, HandsEachChunkItsSubRangeOnAWorker)
{
    const struct {
        int hc, begin, end;
        std::vector<Range> ranges;
    } cases[] = {
        {4, 0, 10, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {8, 0, 9, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 9}}},
        {8, 5, 14, {{5, 7}, {7, 9}, {9, 11}, {11, 13}, {13, 14}}},
        {4, -7, -1, {{-7, -5}, {-5, -3}, {-3, -1}}},
        {4, INT_MAX - 10, INT_MAX, {{INT_MAX - 10, INT_MAX - 7}, {INT_MAX - 7, INT_MAX - 4}, {INT_MAX - 4, INT_MAX - 1}, {INT_MAX - 1, INT_MAX}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        ParallelPool pool(c.hc);
        const ChunkLayout l = chunkLayout(c.end - c.begin, pool.threadCount());
        RangeLog log;
        pool.run(c.begin, c.end, l.chunk, l.chunks, log.fn());
        EXPECT_EQ(log.sorted(), c.ranges);
        for (const std::thread::id id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(ParallelFor, HandlesEveryIndexExactlyOnce)
{
    for (const Range& r : {Range{0, 10007}, Range{-50, 50}, Range{0, 2}, Range{7, 24}}) {
        std::vector<std::atomic<int>> hits(size_t(r.second - r.first));
        parallelFor(r.first, r.second, [&](int b, int e) {
            // Subtracting r.first maps a range such as [-50, 50) onto slots 0 to 99. The slots are
            // atomic so that an index handed out twice is counted reliably.
            for (int i = b; i < e; ++i) ++hits[size_t(i - r.first)];
        });
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](const auto& h) { return h == 1; }))
            << "[" << r.first << ", " << r.second << ")";
    }
}

TEST(ParallelFor, EmptyOrReversedRangeCallsNothing)
{
    // For {INT_MAX, INT_MIN} even end - begin overflows an int, so the bounds have to be compared
    // before they are subtracted.
    for (const Range& r : {Range{5, 5}, Range{5, 4}, Range{0, -1}, Range{INT_MAX, INT_MIN}}) {
        int calls = 0;
        parallelFor(r.first, r.second, [&](int, int) { ++calls; });
        EXPECT_EQ(calls, 0) << "[" << r.first << ", " << r.second << ")";
    }
}

TEST(ParallelFor, SingleIndexRunsOnceOnTheCaller)
{
    RangeLog log;
    parallelFor(3, 4, log.fn());
    EXPECT_EQ(log.ranges, (std::vector<Range>{{3, 4}}));
    EXPECT_EQ(log.threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

// A worker that queued nested work and waited for it could block the very pool that must run it,
// so nested loops stay on the worker.
TEST(ParallelFor, NestedRangeRunsInlineOnTheWorker)
{
    ParallelPool pool(4);
    std::mutex mu;
    std::vector<std::pair<Range, std::thread::id>> outer;
    RangeLog viaParallelFor;
    RangeLog viaRun;
    pool.run(0, 4, 1, 4, [&](int b, int e) {
        {
            std::lock_guard<std::mutex> lock(mu);
            outer.emplace_back(Range{b, e}, std::this_thread::get_id());
        }
        // Nested ranges start at 100 * b, so each logged range tells its outer chunk: [200, 250)
        // belongs to chunk 2. The call to run asks for 5 chunks of 10 and must still make one
        // call.
        parallelFor(100 * b, 100 * b + 50, viaParallelFor.fn());
        pool.run(100 * b, 100 * b + 50, 10, 5, viaRun.fn());
    });
    ASSERT_EQ(outer.size(), 4u);
    for (RangeLog* nested : {&viaParallelFor, &viaRun}) {
        ASSERT_EQ(nested->ranges.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            const auto it = std::find_if(outer.begin(), outer.end(), [&](const auto& o) {
                return 100 * o.first.first == nested->ranges[k].first;
            });
            ASSERT_NE(it, outer.end());
            EXPECT_EQ(nested->ranges[k].second, nested->ranges[k].first + 50) << "one call with the whole range";
            EXPECT_EQ(nested->threads[k], it->second) << "on the worker running the outer chunk";
        }
    }
}

// Chunk 0 throws only once chunk 1 has started, because a chunk not yet started would be skipped.
// Chunk 1 is then held until release, so run has a failure to report while a chunk is still busy.
TEST(ParallelPoolRun, FirstExceptionIsRethrownOnlyAfterRunningChunksFinish)
{
    ParallelPool pool(2);
    Counter started;
    Counter thrown;
    Counter release;
    Counter returned;
    std::atomic<bool> secondFinished{false};
    std::string caught;
    bool secondFinishedAtReturn = false;

    std::thread caller([&] {
        try {
            pool.run(0, 2, 1, 2, [&](int b, int) {
                if (b == 0) {
                    started.reaches(1);
                    thrown.add();
                    throw std::runtime_error("first");
                }
                started.add();
                release.reaches(1);
                // Set before the second throw, so it shows that this chunk got to its end. The
                // second exception must not replace the first.
                secondFinished = true;
                throw std::runtime_error("second");
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // Read directly after run returns, before the test thread can do anything that would hide
        // an early return.
        secondFinishedAtReturn = secondFinished;
        returned.add();
    });
    ASSERT_TRUE(thrown.reaches(1));
    EXPECT_FALSE(returned.reachesWithin(1, 100ms)) << "returned while a chunk was still running";
    release.add();
    caller.join();
    EXPECT_EQ(caught, "first");
    EXPECT_TRUE(secondFinishedAtReturn);
}

TEST(ParallelPoolRun, ChunksNotStartedAfterAFailureAreSkipped)
{
    // One worker takes the chunks in index order, so chunks 1 to 4 have surely not started when
    // chunk 0 throws.
    ParallelPool pool(1);
    RangeLog log;
    EXPECT_THROW(pool.run(0, 5, 1, 5,
                          [&](int b, int e) {
                              log.add(b, e);
                              if (b == 0) throw std::runtime_error("chunk 0");
                          }),
                 std::runtime_error);
    EXPECT_EQ(log.ranges, (std::vector<Range>{{0, 1}}));

    RangeLog after;
    pool.run(0, 5, 1, 5, after.fn());
    EXPECT_EQ(after.sorted(), (std::vector<Range>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}})) << "pool usable after a failure";
}

TEST(ParallelFor, ExceptionReachesTheCallerAndThePoolStaysUsable)
{
    const auto throwAt500 = [](int b, int e) {
        if (b <= 500 && 500 < e) throw std::out_of_range("index 500");
    };
    EXPECT_THROW(parallelFor(0, 1000, throwAt500), std::out_of_range);
    // A single index is run by the calling thread, so this covers the exception path that involves
    // no worker.
    EXPECT_THROW(parallelFor(500, 501, throwAt500), std::out_of_range) << "inline on the caller";

    std::atomic<int> handled{0};
    parallelFor(0, 1000, [&](int b, int e) { handled += e - b; });
    EXPECT_EQ(handled, 1000);
}

TEST(ParallelPoolRun, EmptyCallableRaisesBadFunctionCall)
{
    ParallelPool pool(4);
    const std::function<void(int, int)> empty;
    EXPECT_THROW(pool.run(0, 8, 2, 4, empty), std::bad_function_call) << "through a worker";
    EXPECT_THROW(parallelFor(0, 1, empty), std::bad_function_call) << "inline";
}

TEST(ParallelPoolRun, ConcurrentCallersEachGetTheirWholeRange)
{
    ParallelPool pool(4);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            // Each caller has its own length, 37 to 44, so chunks mixed up between jobs would
            // show. For 37 on 4 workers the chunks are 10, 10, 10 and 7.
            const int n = 37 + t;
            const ChunkLayout l = chunkLayout(n, pool.threadCount());
            std::vector<int> hits(static_cast<size_t>(n));
            for (int k = 0; k < 200; ++k) {
                std::fill(hits.begin(), hits.end(), 0);
                pool.run(0, n, l.chunk, l.chunks, [&](int b, int e) {
                    // Plain ints are enough: chunks of one job do not overlap, and run returns
                    // only after they are done.
                    for (int i = b; i < e; ++i) ++hits[size_t(i)];
                });
                if (std::count(hits.begin(), hits.end(), 1) != n) ++wrong;
            }
        });
    }
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(wrong, 0);
}

using Claim = std::pair<char, int>;

// The only order a FIFO queue allows on one worker when the first job ran
// `firstOnly` chunks before the second job's first chunk: from then on the
// two take turns, the first job going next.
std::vector<Claim> turnTaking(int firstOnly, int firstChunks, int secondChunks)
{
    // For turnTaking(2, 6, 4) the order is A0 A1 B0 A2 B1 A3 B2 A4 B3 A5: once one job has no
    // chunks left, the other finishes alone. With firstOnly = 6 all of A comes before B.
    std::vector<Claim> order;
    for (int a = 0; a < firstOnly; ++a) order.emplace_back('A', a);
    order.emplace_back('B', 0);
    int a = firstOnly;
    int b = 1;
    while (a < firstChunks || b < secondChunks) {
        if (a < firstChunks) order.emplace_back('A', a++);
        if (b < secondChunks) order.emplace_back('B', b++);
    }
    return order;
}

// With one worker the claim order is visible: each job's chunks in index
// order, and once both jobs are queued they take turns chunk by chunk.
TEST(ParallelPoolRun, QueuedJobsTakeTurnsChunkByChunk)
{
    ParallelPool pool(1);
    bool tookTurns = false;
    // Slower chunks give the second job more time to arrive while the first
    // still has chunks left; no pause is needed for the order to hold.
    for (const auto pause : {5ms, 20ms, 80ms, 320ms}) {
        std::mutex mu;
        std::vector<Claim> order;
        const auto record = [&](char job, int b) {
            std::lock_guard<std::mutex> lock(mu);
            order.emplace_back(job, b);
        };
        Counter secondComing;
        std::thread second;
        pool.run(0, 6, 1, 6, [&](int b, int) {
            if (b == 0) {
                // Started from inside chunk 0, so the first job is already under way. The new
                // thread is not a worker, so its run is queued rather than executed inline.
                second = std::thread([&] {
                    secondComing.add();
                    pool.run(0, 4, 1, 4, [&](int b2, int) { record('B', b2); });
                });
                // Shows only that the second thread is running, not that its job is queued yet;
                // the pause below gives it time for that.
                secondComing.reaches(1);
            }
            std::this_thread::sleep_for(pause);
            record('A', b);
        });
        // The first run can return while chunks of the second job are left, so order must not be
        // read before this join.
        second.join();

        // The position of B0 equals the number of A chunks before it. If B0 were missing, the
        // position would be the length of the whole log.
        const int firstOnly = int(std::find(order.begin(), order.end(), Claim{'B', 0}) - order.begin());
        ASSERT_LE(firstOnly, 6);
        ASSERT_EQ(order, turnTaking(firstOnly, 6, 4));
        // With 6 the second job came too late to share the worker. That order is valid but proves
        // no turn taking, so the next round uses a longer pause.
        if (firstOnly < 6) {
            tookTurns = true;
            break;
        }
    }
    EXPECT_TRUE(tookTurns) << "the second job never ran before the first one had finished";
}

TEST(ParallelPoolRun, AllocatesOnlyTheJobPerCall)
{
    ParallelPool pool(4);
    std::atomic<int> handled{0};
    // Built once outside the loops; passing a lambda would build a std::function per call and
    // could add allocations that are not the pool's.
    const std::function<void(int, int)> fn = [&handled](int b, int e) { handled += e - b; };
    const ChunkLayout l = chunkLayout(64, pool.threadCount());
    ASSERT_EQ(l.chunks, 4);
    // Uncounted calls first, so that one-time allocations at the start do not enter the
    // measurement.
    for (int k = 0; k < 100; ++k) pool.run(0, 64, l.chunk, l.chunks, fn);

    constexpr int kCalls = 1000;
    gAllocations = 0;
    gCountAllocations = true;
    for (int k = 0; k < kCalls; ++k) pool.run(0, 64, l.chunk, l.chunks, fn);
    gCountAllocations = false;
    EXPECT_EQ(handled, 64 * (100 + kCalls));
    // The job itself, plus a share of the queue's occasional growth.
    EXPECT_GE(gAllocations, kCalls);
    // The limit is 1500 for 1000 calls. One allocation per chunk would give at least 4000, as each
    // call has 4 chunks.
    EXPECT_LE(gAllocations, kCalls * 3 / 2);
}

TEST(ParallelPoolShutdown, JoinsTheWorkersAndLaterRunsAreInlineOnTheCaller)
{
    ParallelPool pool(4);
    std::atomic<int> exited{0};
    // Sets the probe on all 4 workers; one that never ran a chunk would end uncounted.
    touchEveryWorker(pool, exited);
    pool.shutdown();
    EXPECT_EQ(exited, 4) << "every worker has ended when shutdown returns";
    // A repeated shutdown must return without harm.
    pool.shutdown();

    RangeLog log;
    // Asks for 4 chunks of 3, but a stopped pool ignores the layout and makes one call with the
    // whole range.
    pool.run(0, 10, 3, 4, log.fn());
    EXPECT_EQ(log.ranges, (std::vector<Range>{{0, 10}}));
    EXPECT_EQ(log.threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

TEST(ParallelPoolShutdown, FromAWorkerStopsWithoutJoiningAndDrainsTheQueue)
{
    ParallelPool pool(2);
    std::atomic<int> exited{0};
    Counter arrived;
    RangeLog log;
    pool.run(0, 6, 1, 6, [&](int b, int e) {
        // Chunks 0 and 1 wait for each other, so both workers have set their probes before one
        // calls shutdown. That worker cannot join itself, and chunks 2 to 5 are still queued and
        // must run.
        if (b < 2) {
            exitProbe.exited = &exited;
            arrived.meet(2);
            if (b == 0) pool.shutdown();
        }
        log.add(b, e);
    });
    EXPECT_EQ(log.sorted(), (std::vector<Range>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}));

    RangeLog after;
    pool.run(0, 6, 1, 6, after.fn());
    EXPECT_EQ(after.threads, (std::vector<std::thread::id>{std::this_thread::get_id()})) << "stopped: inline";

    // The earlier shutdown came from a worker and joined nobody, so this call has to wait for both
    // threads to end before exited is read.
    pool.shutdown();
    EXPECT_EQ(exited, 2) << "the first non-worker caller joins";
}

TEST(ParallelPoolShutdown, ConcurrentCallersBothWaitForTheJoin)
{
    ParallelPool pool(3);
    std::atomic<int> exited{0};
    touchEveryWorker(pool, exited);

    Counter running;
    Counter release;
    std::thread job([&] {
        pool.run(0, 1, 1, 1, [&](int, int) {
            running.add();
            release.reaches(1);
        });
    });
    // The chunk must be on a worker before the stoppers start. If the pool stopped first, the job
    // would run inline on its caller and keep no worker busy.
    ASSERT_TRUE(running.reaches(1));

    Counter returned;
    int exitedAtReturn[2] = {-1, -1};
    std::thread stoppers[2];
    for (int k = 0; k < 2; ++k) {
        stoppers[k] = std::thread([&, k] {
            pool.shutdown();
            // Each stopper notes the count as soon as its own shutdown returns, so one that
            // returned without waiting for the join would record fewer than 3.
            exitedAtReturn[k] = exited;
            returned.add();
        });
    }
    EXPECT_FALSE(returned.reachesWithin(1, 100ms)) << "returned while a worker was still busy";
    release.add();
    for (std::thread& s : stoppers) s.join();
    job.join();
    EXPECT_EQ(exitedAtReturn[0], 3);
    EXPECT_EQ(exitedAtReturn[1], 3);
}

TEST(ParallelPoolShutdown, CallersRunningMeanwhileStillCompleteTheirRanges)
{
    ParallelPool pool(4);
    std::atomic<int> wrong{0};
    Counter calls;
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            const ChunkLayout l = chunkLayout(64, pool.threadCount());
            std::vector<int> hits(64);
            for (int k = 0; k < 300; ++k) {
                std::fill(hits.begin(), hits.end(), 0);
                // Whether a call goes through the workers or runs inline after the stop, each
                // index must be hit exactly once.
                pool.run(0, 64, l.chunk, l.chunks, [&](int b, int e) {
                    for (int i = b; i < e; ++i) ++hits[size_t(i)];
                });
                if (std::count(hits.begin(), hits.end(), 1) != 64) ++wrong;
                calls.add();
            }
        });
    }
    // Waits for 100 of the 1800 calls, so the pool has been in real use before it is stopped with
    // callers still at work.
    ASSERT_TRUE(calls.reaches(100));
    pool.shutdown();
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace sorvel

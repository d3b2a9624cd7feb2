// The process-wide worker pool and the parallel-for every CPU stage runs on.
// The pool knows nothing about images: it runs a callable on half-open
// integer sub-ranges, in at most one chunk per worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel {

namespace detail_par {
// True for the whole life of a worker's loop; nested ranges run inline then.
extern thread_local bool inPoolWorker;
// Scratch row of the separable blur, one per thread, so blur passes neither
// allocate per row nor share memory.
extern thread_local std::vector<double> blurAccumulator;
}  // namespace detail_par

// Workers for a reported hardware concurrency: 0 (not reported) gives 4,
// 1 or negative gives 1, otherwise one worker per hardware thread.
int poolThreadCount(int hardwareConcurrency);

// The CPUs this process may run on: those of its affinity mask (a host or
// `taskset` may pin it to a few), or the hardware concurrency where the mask
// cannot be read; 0 when neither is known. The process-wide pool takes one
// worker per such CPU, so a pinned process does not time-slice a worker per
// core of the machine on the cores it has.
int usableCpuCount();

struct ChunkLayout {
    int chunk = 0;   // indices per chunk; the last chunk may be shorter
    int chunks = 0;  // 1 means: run the range inline on the caller
};

// How parallelFor cuts n >= 1 indices for a pool of threadCount workers:
// min(threadCount, n) equal chunks, rounded up, and only as many as needed.
ChunkLayout chunkLayout(int n, int threadCount);

// Runs fn over [begin, end) in sub-ranges that partition it, possibly on
// several threads at once, and returns when all are done; rethrows the first
// exception of fn. end - begin must fit in an int. Called from inside fn on a
// worker, it runs the nested range inline as one call.
void parallelFor(int begin, int end, const std::function<void(int, int)>& fn);

class ParallelPool {
public:
    // The process-wide pool, sized by usableCpuCount(); published in
    // live_ once all its workers have started.
    ParallelPool();
    // A private pool sized as for the given hardware concurrency; not
    // published in live_.
    explicit ParallelPool(int hardwareConcurrency);
    ~ParallelPool();
    ParallelPool(const ParallelPool&) = delete;
    ParallelPool& operator=(const ParallelPool&) = delete;

    // Created on first call; only parallelFor calls it, never from a worker.
    static ParallelPool& instance();

    // Queues one job of `chunks` chunks of `chunk` indices over [begin, end)
    // and blocks until every chunk has run or been skipped after a failure;
    // then rethrows the first exception of any chunk. The caller runs no
    // chunk itself. From a worker, or once stopped, fn(begin, end) runs
    // inline as one call.
    void run(int begin, int end, int chunk, int chunks, const std::function<void(int, int)>& fn);

    // Stops the pool for good and joins its workers after they drained the
    // queue. Any number of calls from any threads; every non-worker caller
    // returns only once the workers are joined, a worker returns at once.
    // A failure to lock or join terminates the process.
    void shutdown() noexcept;

    int threadCount() const { return threadCount_; }

    // The process-wide pool once constructed, so unloading can stop it
    // without creating one.
    static std::atomic<ParallelPool*> live_;

private:
    struct Job;
    struct Sleeper;

    void workerLoop(Sleeper& self);
    // Takes up to n sleepers off the idle stack; wake() then wakes them.
    // The caller holds queueMutex_ for the first and must not for the second.
    Sleeper* takeIdle(int n);
    static void wake(Sleeper* chain);

    std::mutex queueMutex_;  // guards queue_, idle_ and stopping_; chunks are claimed under it
    std::mutex joinMutex_;   // guards joining_ and joined_
    std::condition_variable joinCv_;
    // Each worker sleeps on a wake slot of its own, so a job wakes just the
    // workers it has chunks for, and they do not all race for queueMutex_
    // as they would when woken together on one condition variable.
    std::unique_ptr<Sleeper[]> sleepers_;
    Sleeper* idle_ = nullptr;  // stack of sleeping workers, the last to sleep on top
    std::vector<std::thread> workers_;
    std::deque<std::shared_ptr<Job>> queue_;  // jobs with unclaimed chunks, each at most once
    int threadCount_ = 1;
    bool stopping_ = false;
    bool joining_ = false;
    bool joined_ = false;
};

}  // namespace sorvel

#include "parallel/parallel_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

namespace sorvel {

namespace detail_par {
thread_local bool inPoolWorker = false;
thread_local std::vector<double> blurAccumulator;
}  // namespace detail_par

std::atomic<ParallelPool*> ParallelPool::live_{nullptr};

// One per run(): shared by the caller, the queue and the worker running one
// of its chunks, so whoever lets go last frees it.
struct ParallelPool::Job {
    Job(const std::function<void(int, int)>& f, int b, int e, int c, int n)
        : fn(f), begin(b), end(e), chunk(c), chunks(n), remaining(n)
    {
    }

    std::function<void(int, int)> fn;
    int begin;
    int end;
    int chunk;
    int chunks;
    std::atomic<int> next{0};
    std::atomic<int> remaining;  // chunks not yet run or skipped
    std::atomic<bool> failed{false};
    std::mutex doneMutex;
    std::condition_variable doneCv;
    std::mutex errorMutex;
    std::exception_ptr error;  // first exception of any chunk
};

// A worker's wake slot. From being taken off the idle stack until it is
// woken, a sleeper belongs to the thread that took it, which links the ones
// it took through nextIdle.
struct alignas(64) ParallelPool::Sleeper {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;            // under mutex
    Sleeper* handOn = nullptr;     // under mutex: sleepers this one wakes once woken
    Sleeper* nextIdle = nullptr;  // under queueMutex_ while on the idle stack
};

// A waker wakes at most this many sleepers itself and hands each a share of
// the rest to wake in turn: the wake-ups of a job spread over a tree of
// threads instead of queueing behind the one that queued it.
constexpr int kWakeFanOut = 2;

int poolThreadCount(int hardwareConcurrency)
{
    if (hardwareConcurrency == 0) return 4;
    return std::max(hardwareConcurrency, 1);
}

int usableCpuCount()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    return int(std::thread::hardware_concurrency());
}

ChunkLayout chunkLayout(int n, int threadCount)
{
    const int t = std::min(threadCount, n);
    if (t <= 1) return {n, 1};
    // 64-bit so that n - 1 + t cannot overflow near INT_MAX.
    const int64_t chunk = (int64_t(n) - 1 + t) / t;
    const int64_t chunks = (int64_t(n) - 1 + chunk) / chunk;
    return {int(chunk), int(chunks)};
}

void parallelFor(int begin, int end, const std::function<void(int, int)>& fn)
{
    if (end <= begin) return;
    // A worker must never wait for work that only workers could run.
    if (detail_par::inPoolWorker) {
        fn(begin, end);
        return;
    }
    ParallelPool& pool = ParallelPool::instance();
    const ChunkLayout layout = chunkLayout(end - begin, pool.threadCount());
    if (layout.chunks <= 1) {
        fn(begin, end);
        return;
    }
    pool.run(begin, end, layout.chunk, layout.chunks, fn);
}

ParallelPool::ParallelPool() : ParallelPool(usableCpuCount())
{
    live_.store(this);
}

ParallelPool::ParallelPool(int hardwareConcurrency)
{
    threadCount_ = poolThreadCount(hardwareConcurrency);
    sleepers_ = std::make_unique<Sleeper[]>(size_t(threadCount_));
    workers_.reserve(size_t(threadCount_));
    try {
        for (int i = 0; i < threadCount_; ++i) {
            Sleeper& self = sleepers_[size_t(i)];
            workers_.emplace_back([this, &self] { workerLoop(self); });
        }
    } catch (...) {
        Sleeper* all = nullptr;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            stopping_ = true;
            all = takeIdle(threadCount_);
        }
        wake(all);
        for (std::thread& w : workers_) w.join();
        throw;
    }
}

ParallelPool::~ParallelPool()
{
    shutdown();
    // Private pools were never published and must not unpublish the process pool.
    ParallelPool* self = this;
    live_.compare_exchange_strong(self, nullptr);
}

ParallelPool& ParallelPool::instance()
{
    static ParallelPool pool;
    return pool;
}

void ParallelPool::run(int begin, int end, int chunk, int chunks, const std::function<void(int, int)>& fn)
{
    if (detail_par::inPoolWorker) {
        fn(begin, end);
        return;
    }
    // A job without chunks would be counted done before a worker claimed it,
    // letting fn run after its caller returned.
    if (chunks < 1) return;
    const auto job = std::make_shared<Job>(fn, begin, end, chunk, chunks);
    Sleeper* woken = nullptr;
    {
        std::unique_lock<std::mutex> lock(queueMutex_);
        if (stopping_) {
            lock.unlock();
            fn(begin, end);
            return;
        }
        queue_.push_back(job);
        // Workers that are awake come back to the queue before they sleep,
        // so only sleepers need waking, one per chunk at most.
        woken = takeIdle(chunks);
    }
    wake(woken);
    {
        std::unique_lock<std::mutex> lock(job->doneMutex);
        job->doneCv.wait(lock, [&] { return job->remaining.load(std::memory_order_acquire) == 0; });
    }
    // Taken rather than copied, so the exception ends on this thread and not
    // on whichever worker happens to drop the job last.
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(job->errorMutex);
        error = std::move(job->error);
    }
    if (error) std::rethrow_exception(error);
}

ParallelPool::Sleeper* ParallelPool::takeIdle(int n)
{
    Sleeper* const first = idle_;
    Sleeper* last = nullptr;
    for (int k = 0; k < n && idle_ != nullptr; ++k) {
        last = idle_;
        idle_ = idle_->nextIdle;
    }
    if (last == nullptr) return nullptr;
    last->nextIdle = nullptr;
    return first;
}

void ParallelPool::wake(Sleeper* chain)
{
    int n = 0;
    for (const Sleeper* s = chain; s != nullptr; s = s->nextIdle) ++n;
    for (int groups = std::min(kWakeFanOut, n); chain != nullptr; --groups) {
        // The next group: its head is woken here and wakes the others.
        const int size = (n + groups - 1) / groups;
        Sleeper* const head = chain;
        Sleeper* last = head;
        for (int k = 1; k < size; ++k) last = last->nextIdle;
        chain = last->nextIdle;
        last->nextIdle = nullptr;
        n -= size;
        // Nothing of the group is touched after the wake: the woken worker
        // may go back on the stack at once.
        {
            std::lock_guard<std::mutex> lock(head->mutex);
            head->woken = true;
            head->handOn = head->nextIdle;
        }
        head->cv.notify_one();
    }
}

void ParallelPool::workerLoop(Sleeper& self)
{
    detail_par::inPoolWorker = true;
    for (;;) {
        std::shared_ptr<Job> job;
        int i = 0;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            // Queued jobs are served even once stopping, so they drain before the workers end.
            while (queue_.empty() && !stopping_) {
                self.nextIdle = idle_;
                idle_ = &self;
                lock.unlock();
                Sleeper* handOn = nullptr;
                {
                    std::unique_lock<std::mutex> sleep(self.mutex);
                    self.cv.wait(sleep, [&self] { return self.woken; });
                    self.woken = false;
                    handOn = std::exchange(self.handOn, nullptr);
                }
                wake(handOn);
                lock.lock();
            }
            if (queue_.empty()) break;
            job = queue_.front();
            i = job->next.fetch_add(1, std::memory_order_relaxed);
            if (i + 1 < job->chunks) {
                // Front to back in place: concurrent jobs alternate chunk by
                // chunk, and re-queuing never allocates.
                std::rotate(queue_.begin(), queue_.begin() + 1, queue_.end());
            } else {
                queue_.pop_front();
            }
        }

        if (!job->failed.load(std::memory_order_acquire)) {
            const int b = job->begin + i * job->chunk;
            const int e = b + std::min(job->chunk, job->end - b);  // b + chunk may overflow near INT_MAX
            if (b < e) {
                try {
                    job->fn(b, e);
                } catch (...) {
                    {
                        std::lock_guard<std::mutex> lock(job->errorMutex);
                        if (!job->error) job->error = std::current_exception();
                    }
                    job->failed.store(true);
                }
            }
        }

        if (job->remaining.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(job->doneMutex);
            job->doneCv.notify_one();
        }
    }
    detail_par::inPoolWorker = false;
}

// noexcept: a failure to lock or join here leaves threads running against a
// pool that is going away, so it terminates the process.
void ParallelPool::shutdown() noexcept
{
    Sleeper* all = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
        all = takeIdle(threadCount_);
    }
    wake(all);
    // A worker cannot join itself or its siblings from inside a chunk.
    if (detail_par::inPoolWorker) return;

    std::unique_lock<std::mutex> lock(joinMutex_);
    if (joined_) return;
    if (joining_) {
        joinCv_.wait(lock, [this] { return joined_; });
        return;
    }
    joining_ = true;
    lock.unlock();
    for (std::thread& w : workers_) {
        if (w.joinable()) w.join();
    }
    lock.lock();
    joining_ = false;
    joined_ = true;
    lock.unlock();
    joinCv_.notify_all();
}

}  // namespace sorvel

/*
 * Shares a batch of items among threads through one atomic counter, so a slow item holds up only
 * its own thread. The calling thread works too, as worker 0, and one job therefore starts no extra
 * thread. A failure sets a flag that the loops read before taking another item.
 */
#include "tools/halvorn_render/batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace halvorn_render {

int runBatch(int count, int jobs, const std::function<void(int item, int worker)>& work,
             const std::function<bool()>& stopRequested)
{
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMu;
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard lock(errorMu);
        if (!error) error = std::move(e);
        failed = true;
    };

    auto run = [&](int worker) {
        while (!failed.load() && !stopRequested()) {
            // The counter can run past count, by at most one per thread, so completed items are
            // counted separately.
            const int item = next.fetch_add(1);
            if (item >= count) return;
            try {
                work(item, worker);
                finished.fetch_add(1);
            } catch (...) {
                fail(std::current_exception());
            }
        }
    };

    // With 8 jobs and 3 items, 3 threads work. With count 0 one worker remains, draws item 0,
    // finds it out of range and returns.
    const int threads = std::clamp(jobs, 1, std::max(1, count));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    // A thread that cannot start (no memory for its stack, a thread limit)
    // ends the batch like a failed item: the threads already running finish
    // the items they hold and take no more.
    for (int w = 1; w < threads && !failed.load(); ++w) {
        try {
            pool.emplace_back(run, w);
        } catch (const std::system_error& e) {
            fail(std::make_exception_ptr(std::runtime_error("cannot start render thread " + std::to_string(w + 1) +
                                                            " of " + std::to_string(threads) + ": " + e.what() +
                                                            " (give fewer --jobs)")));
        }
    }
    run(0);
    for (std::thread& t : pool) t.join();
    // No lock is needed here, as every thread that could write error has been joined.
    if (error) std::rethrow_exception(error);
    return finished.load();
}

}  // namespace halvorn_render

#include "tools/halvorn_render/batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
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

    auto run = [&](int worker) {
        while (!failed.load() && !stopRequested()) {
            const int item = next.fetch_add(1);
            if (item >= count) return;
            try {
                work(item, worker);
                finished.fetch_add(1);
            } catch (...) {
                std::lock_guard lock(errorMu);
                if (!error) error = std::current_exception();
                failed = true;
            }
        }
    };

    const int threads = std::clamp(jobs, 1, std::max(1, count));
    std::vector<std::thread> pool;
    for (int w = 1; w < threads; ++w) pool.emplace_back(run, w);
    run(0);
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
    return finished.load();
}

}  // namespace halvorn_render

// halvorn-render's batch of items in flight at once, in-process: items run
// once each, a failure stops new items, and a thread that cannot be started
// ends the batch as cleanly as a failed item.
#include "tools/halvorn_render/batch.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using halvorn_render::runBatch;

TEST(Batch, EveryItemRunsOnceOnAWorkerOfItsOwnIndexRange)
{
    constexpr int kItems = 500, kJobs = 6;
    std::vector<std::atomic<int>> runs(kItems);
    std::atomic<bool> badWorker{false};
    const int done = runBatch(
        kItems, kJobs,
        [&](int item, int worker) {
            runs[static_cast<std::size_t>(item)].fetch_add(1);
            if (worker < 0 || worker >= kJobs) badWorker = true;
        },
        [] { return false; });
    EXPECT_EQ(done, kItems);
    EXPECT_FALSE(badWorker.load());
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << i;
}

TEST(Batch, FirstFailureStopsNewItemsAndIsRethrownAfterTheItemsInFlight)
{
    std::atomic<int> started{0}, ended{0};
    try {
        runBatch(
            1000, 4,
            [&](int item, int) {
                ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++ended;
                if (item == 10) throw std::runtime_error("frame 10 failed");
            },
            [] { return false; });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "frame 10 failed");
    }
    EXPECT_EQ(started.load(), ended.load());
    EXPECT_LT(started.load(), 30);
}

std::size_t mappedBytes()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    std::size_t kb = 0;
    while (in >> key)
        if (key == "VmSize:" && in >> kb) return kb * 1024;
    return 0;
}

std::size_t defaultStackBytes()
{
    pthread_attr_t attr;
    std::size_t size = 0;
    pthread_getattr_default_np(&attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// In a child process whose address space holds the stacks of about three
// more threads: the batch asks for 64, so a thread fails to start while the
// first ones run items. The child reports on standard error and exits 0;
// before, it aborted (std::terminate on joinable threads).
void batchUnderAddressSpaceLimit()
{
    const rlim_t limit = mappedBytes() + defaultStackBytes() * 7 / 2;
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
    std::atomic<int> started{0}, ended{0};
    std::string message = "no exception";
    int done = -1;
    try {
        done = runBatch(
            1000, 64,
            [&](int, int) {
                ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++ended;
            },
            [] { return false; });
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    std::fprintf(stderr, "%s; done %d, started %d, ended %d\n", message.c_str(), done, started.load(), ended.load());
    std::_Exit(started.load() == ended.load() && started.load() < 1000 ? 0 : 1);
}

TEST(Batch, ThreadThatCannotStartEndsTheBatchAfterTheItemsInFlight)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes treat a mapping refused under an address-space limit as fatal";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(batchUnderAddressSpaceLimit(), ::testing::ExitedWithCode(0),
                "cannot start render thread [0-9]+ of 64: .*\\(give fewer --jobs\\); done -1");
}

}  // namespace

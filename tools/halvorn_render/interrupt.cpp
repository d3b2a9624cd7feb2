/*
 * Turns the first SIGINT or SIGTERM into a flag that other threads can poll, and a second one into
 * an immediate exit. The watching thread takes signals with sigwait, so it may lock and print
 * freely, and a mutex guards the set of temporary paths it shares with the writers.
 */
#include "tools/halvorn_render/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace halvorn_render {

namespace {

std::atomic<int> gStopSignal{0};
std::atomic<bool> gWatchEnding{false};
std::mutex gTemporariesMu;
std::set<std::string> gTemporaries;

sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void removeTemporaries()
{
    std::lock_guard lock(gTemporariesMu);
    for (const std::string& path : gTemporaries) ::unlink(path.c_str());
}

void watch()
{
    const sigset_t set = watchedSignals();
    while (true) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (gWatchEnding.load()) return;
        if (gStopSignal.exchange(sig) == 0) {
            std::fputs("\nhalvorn-render: stopping after the frames in flight (again to quit at once)\n", stderr);
            continue;
        }
        removeTemporaries();
        std::fputs("\nhalvorn-render: interrupted\n", stderr);
        // _Exit runs no atexit handlers, hence the explicit removal above. The status follows the
        // latest signal: SIGINT and then SIGTERM gives 128 + 15 = 143.
        std::_Exit(128 + sig);
    }
}

}  // namespace

InterruptWatch::InterruptWatch()
{
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::atexit(removeTemporaries);
    watcher_ = std::thread(watch);
}

InterruptWatch::~InterruptWatch()
{
    // Set before the signal is sent: the watcher wakes from sigwait, sees the flag and returns,
    // instead of taking this SIGTERM for a stop request.
    gWatchEnding = true;
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
}

bool stopRequested() noexcept
{
    return gStopSignal.load(std::memory_order_relaxed) != 0;
}

int stopSignal() noexcept
{
    return gStopSignal.load(std::memory_order_relaxed);
}

void trackTemporary(const std::string& path)
{
    std::lock_guard lock(gTemporariesMu);
    gTemporaries.insert(path);
}

void untrackTemporary(const std::string& path)
{
    std::lock_guard lock(gTemporariesMu);
    gTemporaries.erase(path);
}

}  // namespace halvorn_render

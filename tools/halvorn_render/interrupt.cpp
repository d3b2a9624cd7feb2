#include "tools/halvorn_render/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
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

TemporaryFile::TemporaryFile(const std::filesystem::path& finalPath)
    : final_(finalPath),
      path_((finalPath.parent_path() / std::string(".")
                                           .append(finalPath.filename().string())
                                           .append(".partial-")
                                           .append(std::to_string(::getpid())))
                .string())
{
    std::lock_guard lock(gTemporariesMu);
    gTemporaries.insert(path_);
}

TemporaryFile::~TemporaryFile()
{
    std::lock_guard lock(gTemporariesMu);
    if (live_) ::unlink(path_.c_str());
    gTemporaries.erase(path_);
}

void TemporaryFile::commit()
{
    std::error_code ec;
    std::filesystem::rename(path_, final_, ec);
    if (ec) throw std::runtime_error("cannot write \"" + final_.string() + "\": " + ec.message());
    std::lock_guard lock(gTemporariesMu);
    live_ = false;
    gTemporaries.erase(path_);
}

}  // namespace halvorn_render

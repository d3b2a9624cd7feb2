/*
 * Follows each piece of GPU work by two separate records: a count, ended by the completion
 * callback, and a list entry, removed later by reaping. The order is register, enqueue,
 * attachLastEvent and endWhenFinished, or unregister if nothing was enqueued. gCtxMu guards the
 * list, the count and the ids.
 */
#include "gpu/async_work.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <new>

namespace sorvel::gpu {

using namespace sorvel::cl;

namespace {

// Incremented before use, so the first id is 1 and 0 stays free to mean refusal.
uint64_t gNextWorkId = 0;

// Heap record handed to the callback, which frees it. `failure` is kept as a bare pointer, so its
// text must outlive the work.
struct Completion {
    DeviceCtx* ctx;
    PlaneSet* set;
    const char* failure;
};

void onFinished(cl_event, cl_int status, void* user)
{
    const Completion c = *static_cast<Completion*>(user);
    delete static_cast<Completion*>(user);
    if (status < 0) std::fprintf(stderr, "%s%s\n", c.failure, errorName(status).c_str());
    releasePlanes(c.ctx, c.set, true);
}

// Completion callbacks run our code on driver threads, possibly a moment
// after the last count has ended. Once such work exists the module stays
// mapped for the life of the process, so a host that unloads the bundle
// cannot pull the code from under a callback.
void keepModuleLoaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        // RTLD_NOLOAD only reopens the module already mapped, and RTLD_NODELETE pins it.
        if (dladdr(reinterpret_cast<void*>(&onFinished), &info) != 0 && info.dli_fname != nullptr)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

}  // namespace

uint64_t registerAsyncCommandBuffer(bool refuseWhenShuttingDown)
{
    keepModuleLoaded();
    std::lock_guard lock(gCtxMu);
    if (refuseWhenShuttingDown && gShuttingDown) return 0;
    try {
        const uint64_t id = ++gNextWorkId;
        // The only step that can run out of memory comes before the count, so a failure leaves
        // gAsyncOps unchanged and merely skips an id.
        gInFlightCommandBuffers.push_back({id, {}});
        ++gAsyncOps;
        return id;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void unregisterAsyncCommandBuffer(uint64_t id)
{
    {
        std::lock_guard lock(gCtxMu);
        for (auto it = gInFlightCommandBuffers.begin(); it != gInFlightCommandBuffers.end(); ++it)
            if (it->id == id) {
                gInFlightCommandBuffers.erase(it);
                break;
            }
        // The count drops even if the id is not listed, so call this at most once per successful
        // registration.
        if (gAsyncOps > 0) --gAsyncOps;
    }
    gCtxCv.notify_all();
}

void attachLastEvent(uint64_t id, const EventRef& last)
{
    std::lock_guard lock(gCtxMu);
    for (InFlight& w : gInFlightCommandBuffers)
        if (w.id == id) w.last = last;
}

void endWhenFinished(const EventRef& last, DeviceCtx* ctx, PlaneSet* set, const char* failure)
{
    auto* c = new Completion{ctx, set, failure};
    // Once registered, the callback owns c and may already have freed it, so c must not be touched
    // after success.
    if (whenFinished(last.get(), onFinished, c) == CL_SUCCESS) return;
    waitFor(last.get());
    onFinished(last.get(), executionStatus(last.get()), c);
}

void reapFinishedCommandBuffers()
{
    std::vector<InFlight> finished;
    {
        std::lock_guard lock(gCtxMu);
        for (const InFlight& w : gInFlightCommandBuffers)
            if (w.last) {
                const cl_int status = executionStatus(w.last.get());
                // A failed command never reaches CL_COMPLETE; without the negative case its entry
                // would stay listed.
                if (status == CL_COMPLETE || status < 0) finished.push_back(w);
            }
    }
    if (finished.empty()) return;
    // Waiting happens outside the lock, so the list may change meanwhile and entries are looked up
    // again by id.
    for (const InFlight& w : finished) waitFor(w.last.get());
    std::vector<InFlight> released;
    {
        std::lock_guard lock(gCtxMu);
        for (const InFlight& f : finished)
            for (auto it = gInFlightCommandBuffers.begin(); it != gInFlightCommandBuffers.end(); ++it)
                if (it->id == f.id) {
                    // Moved out so that the event references are released after the lock is gone.
                    released.push_back(std::move(*it));
                    gInFlightCommandBuffers.erase(it);
                    break;
                }
    }
}

}  // namespace sorvel::gpu

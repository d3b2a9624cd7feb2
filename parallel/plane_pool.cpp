#include "parallel/plane_pool.h"

#include <unistd.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <new>

namespace sorvel {
namespace {

std::mutex gPlanePoolMu;
std::list<std::vector<float>> gIdlePlanes;  // oldest release first
size_t gIdleBytes = 0;
// Planes handed out and not yet given back, and the most seen at once.
size_t gLentBytes = 0;
size_t gLentPlanes = 0;
size_t gPeakLentBytes = 0;
size_t gPeakLentPlanes = 0;

size_t bytesOf(const std::vector<float>& p) { return p.size() * sizeof(float); }

size_t physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? size_t(pages) * size_t(pageSize) : 0;
}

void lend(size_t bytes)
{
    gLentBytes += bytes;
    ++gLentPlanes;
    gPeakLentBytes = std::max(gPeakLentBytes, gLentBytes);
    gPeakLentPlanes = std::max(gPeakLentPlanes, gLentPlanes);
}

}  // namespace

IdleLimits idleLimits(size_t peakLentBytes, size_t peakLentPlanes, size_t physicalBytes)
{
    const size_t bytes = std::max(kMinIdleBytes, std::min(peakLentBytes, physicalBytes / 4));
    return {bytes, std::max(kMinIdlePlanes, peakLentPlanes)};
}

std::vector<float> acquirePlane(size_t samples)
{
    if (samples == 0) return {};
    {
        std::lock_guard<std::mutex> lock(gPlanePoolMu);
        // The most recently released plane of the size is the warmest in cache.
        for (auto it = gIdlePlanes.end(); it != gIdlePlanes.begin();) {
            --it;
            if (it->size() != samples) continue;
            std::vector<float> plane = std::move(*it);
            gIdleBytes -= bytesOf(plane);
            gIdlePlanes.erase(it);
            lend(bytesOf(plane));
            return plane;
        }
    }
    std::vector<float> plane(samples);
    std::lock_guard<std::mutex> lock(gPlanePoolMu);
    lend(bytesOf(plane));
    return plane;
}

void releasePlane(std::vector<float>&& plane) noexcept
{
    std::vector<float> p = std::move(plane);  // freed on return unless kept
    if (p.empty()) return;
    std::list<std::vector<float>> evicted;  // freed after the lock is dropped
    std::lock_guard<std::mutex> lock(gPlanePoolMu);
    // Saturating: a plane that was never lent is simply taken in.
    gLentBytes -= std::min(gLentBytes, bytesOf(p));
    gLentPlanes -= std::min<size_t>(gLentPlanes, 1);
    static const size_t physical = physicalMemoryBytes();
    const IdleLimits limits = idleLimits(gPeakLentBytes, gPeakLentPlanes, physical);
    if (bytesOf(p) > limits.bytes) return;
    try {
        gIdlePlanes.push_back(std::move(p));
    } catch (const std::bad_alloc&) {
        return;  // no room to keep it: freeing it is the right outcome anyway
    }
    gIdleBytes += bytesOf(gIdlePlanes.back());
    while (gIdleBytes > limits.bytes || gIdlePlanes.size() > limits.planes) {
        gIdleBytes -= bytesOf(gIdlePlanes.front());
        evicted.splice(evicted.end(), gIdlePlanes, gIdlePlanes.begin());
    }
}

void purgePlanes() noexcept
{
    std::list<std::vector<float>> idle;
    std::lock_guard<std::mutex> lock(gPlanePoolMu);
    idle.swap(gIdlePlanes);
    gIdleBytes = 0;
    // What frames borrow from now on sets the limits afresh.
    gPeakLentBytes = gLentBytes;
    gPeakLentPlanes = gLentPlanes;
}

size_t idlePlaneBytes() noexcept
{
    std::lock_guard<std::mutex> lock(gPlanePoolMu);
    return gIdleBytes;
}

}  // namespace sorvel

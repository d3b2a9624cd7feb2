#include "parallel/plane_pool.h"

#include <list>
#include <mutex>
#include <new>

namespace sorvel {
namespace {

// Enough for the working set of two 4K frames in flight (frame planes, noise
// and blur scratch, pyramid levels) without holding on to memory without end.
constexpr size_t kMaxIdleBytes = size_t(1) << 30;
constexpr size_t kMaxIdlePlanes = 64;

std::mutex gPlanePoolMu;
std::list<std::vector<float>> gIdlePlanes;  // oldest release first
size_t gIdleBytes = 0;

size_t bytesOf(const std::vector<float>& p) { return p.size() * sizeof(float); }

}  // namespace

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
            return plane;
        }
    }
    return std::vector<float>(samples);
}

void releasePlane(std::vector<float>&& plane) noexcept
{
    std::vector<float> p = std::move(plane);  // freed on return unless kept
    if (p.empty() || bytesOf(p) > kMaxIdleBytes) return;
    std::list<std::vector<float>> evicted;  // freed after the lock is dropped
    std::lock_guard<std::mutex> lock(gPlanePoolMu);
    try {
        gIdlePlanes.push_back(std::move(p));
    } catch (const std::bad_alloc&) {
        return;  // no room to keep it: freeing it is the right outcome anyway
    }
    gIdleBytes += bytesOf(gIdlePlanes.back());
    while (gIdleBytes > kMaxIdleBytes || gIdlePlanes.size() > kMaxIdlePlanes) {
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
}

size_t idlePlaneBytes() noexcept
{
    std::lock_guard<std::mutex> lock(gPlanePoolMu);
    return gIdleBytes;
}

}  // namespace sorvel

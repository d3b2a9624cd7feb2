#include "plugin/plane_pool.h"

#include <mutex>
#include <new>

namespace sorvel {
namespace {

// Enough for two frames in flight at the pipeline's peak of seven planes.
constexpr size_t kMaxIdlePlanes = 14;

std::mutex gPlanePoolMu;
std::vector<std::vector<float>> gIdlePlanes;

}  // namespace

std::vector<float> acquirePlane(size_t samples)
{
    {
        std::lock_guard<std::mutex> lock(gPlanePoolMu);
        for (size_t i = gIdlePlanes.size(); i-- > 0;) {
            if (gIdlePlanes[i].size() != samples) continue;
            std::vector<float> plane = std::move(gIdlePlanes[i]);
            gIdlePlanes.erase(gIdlePlanes.begin() + std::ptrdiff_t(i));
            return plane;
        }
    }
    return std::vector<float>(samples);
}

void releasePlane(std::vector<float>&& plane) noexcept
{
    std::vector<float> p = std::move(plane);  // freed on return unless kept
    if (p.empty()) return;
    std::vector<std::vector<float>> stale;  // freed after the lock is dropped
    std::lock_guard<std::mutex> lock(gPlanePoolMu);
    // Planes of another size belong to a frame size no longer rendered.
    if (!gIdlePlanes.empty() && gIdlePlanes.front().size() != p.size()) stale.swap(gIdlePlanes);
    if (gIdlePlanes.size() >= kMaxIdlePlanes) return;
    try {
        gIdlePlanes.push_back(std::move(p));
    } catch (const std::bad_alloc&) {
        // No room to keep it: freeing it is the right outcome anyway.
    }
}

void purgePlanes() noexcept
{
    std::vector<std::vector<float>> idle;
    {
        std::lock_guard<std::mutex> lock(gPlanePoolMu);
        idle.swap(gIdlePlanes);
    }
}

}  // namespace sorvel

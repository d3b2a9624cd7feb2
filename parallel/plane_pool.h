// Float planes kept between uses. A 3840x2160 plane is 33 MB: allocating it
// afresh maps new pages, and the page faults and the zero-fill on one thread
// cost more than most stages. Frames and stages borrow their working planes
// here and give them back; the next borrower of the same size takes one as it
// is (every user writes each sample before reading it). Purge and unload
// release the idle planes.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace sorvel {

// Idle planes are kept up to the larger of these and of what frames have
// been seen to borrow at once (several frames in flight would otherwise free
// and fault in their planes on every frame), but never beyond a quarter of
// the machine's memory. Purge forgets what was seen.
inline constexpr size_t kMinIdleBytes = size_t(1) << 30;
inline constexpr size_t kMinIdlePlanes = 64;

struct IdleLimits {
    size_t bytes;
    size_t planes;
};
IdleLimits idleLimits(size_t peakLentBytes, size_t peakLentPlanes, size_t physicalBytes);

// A plane of exactly `samples` floats; its contents are unspecified.
std::vector<float> acquirePlane(size_t samples);
// Hands a plane back for later use; may free it instead.
void releasePlane(std::vector<float>&& plane) noexcept;
// Frees every idle plane.
void purgePlanes() noexcept;
// Bytes held by idle planes.
size_t idlePlaneBytes() noexcept;

// Planes borrowed for one frame or one stage, given back on every way out.
class BorrowedPlanes {
public:
    BorrowedPlanes() = default;
    BorrowedPlanes(const BorrowedPlanes&) = delete;
    BorrowedPlanes& operator=(const BorrowedPlanes&) = delete;
    ~BorrowedPlanes() { giveBack(); }

    std::vector<float>& borrow(size_t samples)
    {
        planes_.push_back(acquirePlane(samples));
        return planes_.back();
    }
    void giveBack() noexcept
    {
        for (auto& p : planes_) releasePlane(std::move(p));
        planes_.clear();
    }

private:
    std::deque<std::vector<float>> planes_;  // a deque keeps borrowed references valid
};

}  // namespace sorvel

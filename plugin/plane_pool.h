// Working planes of the CPU road, kept between frames. A 3840x2160 plane is
// 33 MB: allocating and zero-filling seven of them per frame costs more than
// decoding the frame, so planes return here when a frame ends and the next
// frame of the same size takes them as they are (every stage writes each
// sample before any stage reads it). Purge and unload release them.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace sorvel {

// A plane of exactly `samples` floats; its contents are unspecified.
std::vector<float> acquirePlane(size_t samples);
// Hands a plane back for a later frame; may free it instead.
void releasePlane(std::vector<float>&& plane) noexcept;
// Frees every idle plane.
void purgePlanes() noexcept;

// Planes borrowed for one frame (or one stage), returned on every way out.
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

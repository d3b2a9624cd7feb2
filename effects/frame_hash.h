#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "effects/hash32.h"

// The keys of the time-varying effects (grain, flicker, gate weave): the frame
// number of a render time and the stateless integer hash. The GPU road fills
// its parameter block from these same functions.

namespace sorvel {

// floor(v) as an int, saturated to the int range; 0 for a non-finite v.
inline int saturatingFloor(double v) {
    if (!std::isfinite(v)) return 0;
    const double f = std::floor(v);
    if (f <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (f >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(f);
}

// The frame a render time belongs to: floor(time + 0.5), so 41.5 is frame 42.
inline int frameNumber(double time) { return saturatingFloor(time + 0.5); }

// The low 24 bits of hash32(k) spread over [-1, 1].
constexpr double hashSigned(std::uint32_t k) { return static_cast<double>(hash32(k) & 0xffffffu) / 8388607.5 - 1.0; }

}  // namespace sorvel

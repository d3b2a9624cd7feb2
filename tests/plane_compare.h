// Three channel planes as the CPU stages take them, and the bit-for-bit
// comparison the stage tests hold optimised loops to their references with.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvorn_test {

struct Planes {
    std::vector<float> R, G, B;
};

// Bit for bit, except that any NaN equals any NaN: payloads are not part of
// the result. Reports at most five differing samples.
inline void expectSame(const std::vector<float>& got, const std::vector<float>& want, int W, const char* channel)
{
    ASSERT_EQ(got.size(), want.size()) << channel;
    int reported = 0;
    for (std::size_t i = 0; i < got.size() && reported < 5; ++i) {
        const bool same = (std::isnan(got[i]) && std::isnan(want[i])) ||
                          std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(want[i]);
        if (!same) {
            ADD_FAILURE() << channel << " at (" << i % W << ", " << i / W << "): " << got[i] << " vs " << want[i];
            ++reported;
        }
    }
}

inline void expectSame(const Planes& got, const Planes& want, int W)
{
    expectSame(got.R, want.R, W, "R");
    expectSame(got.G, want.G, W, "G");
    expectSame(got.B, want.B, W, "B");
}

}  // namespace halvorn_test

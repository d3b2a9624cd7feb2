// The output table of the LUT benchmarks: smooth and slightly warm, n points
// per axis over the unit cube.
#pragma once

#include <cstddef>

#include "lut/lut3d.h"

inline sorvel::LUT3D warmOutputTable(int n) {
    sorvel::LUT3D lut = sorvel::unitCubeLut(n, false);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float fr = float(r) / float(n - 1), fg = float(g) / float(n - 1), fb = float(b) / float(n - 1);
                lut.data[(static_cast<std::size_t>(b) * n + g) * n + r] = {0.9f * fr + 0.05f * fg, 0.1f + 0.8f * fg,
                                                                            0.05f + 0.85f * fb * fb};
            }
    return lut;
}

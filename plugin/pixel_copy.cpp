/*
 * Copies source pixels to the destination unchanged, one memcpy per row, with the rows divided
 * among the workers of parallelFor.
 */
#include "plugin/pixel_copy.h"

#include <cstring>

#include "parallel/parallel_pool.h"

namespace sorvel {

void copyRegion(const FrameGeometry& g)
{
    const OfxRectI r = writeRegion(g);
    if (r.x2 <= r.x1 || r.y2 <= r.y1) return;
    const size_t rowLength = size_t(r.x2 - r.x1) * size_t(g.pixelBytes);
    parallelFor(r.y1, r.y2, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::memcpy(dstPixel(g, r.x1, y), srcPixel(g, r.x1, y), rowLength);
    });
}

}  // namespace sorvel

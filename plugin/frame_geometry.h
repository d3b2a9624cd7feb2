// The layout of a frame's two images, as the host handed them over.
#pragma once

#include <cstdint>

#include "openfx/ofx_api.h"

namespace sorvel {

struct FrameGeometry {
    const uint8_t* srcData = nullptr;
    uint8_t* dstData = nullptr;
    int srcRowBytes = 0;  // negative when rows are stored bottom-up
    int dstRowBytes = 0;
    OfxRectI srcBounds{};  // x2, y2 exclusive
    OfxRectI dstBounds{};
    OfxRectI renderWindow{};
    int W = 0;  // source width and height: every working plane is W x H
    int H = 0;
    int depthId = 2;  // 0 byte, 1 16-bit, 2 float
    int componentCount = 4;
    int componentBytes = 4;
    int pixelBytes = 16;
    bool premultiplied = false;
};

// Layout strings to numbers; null or unknown strings fall back as the host
// interface allows (float, RGBA).
int depthId(const char* depth);
int componentCount(const char* components);
int componentBytes(const char* depth);

// Row y of an image starts at data + (y - bounds.y1) * rowBytes.
inline const uint8_t* srcPixel(const FrameGeometry& g, int x, int y)
{
    return g.srcData + int64_t(y - g.srcBounds.y1) * g.srcRowBytes + int64_t(x - g.srcBounds.x1) * g.pixelBytes;
}
inline uint8_t* dstPixel(const FrameGeometry& g, int x, int y)
{
    return g.dstData + int64_t(y - g.dstBounds.y1) * g.dstRowBytes + int64_t(x - g.dstBounds.x1) * g.pixelBytes;
}

// Intersection of the render window with both images' bounds: the only pixels
// a frame writes. May be empty.
OfxRectI writeRegion(const FrameGeometry& g);

}  // namespace sorvel

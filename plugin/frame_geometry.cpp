/*
 * Turns the host's layout strings into numbers, comparing them by content rather than by pointer,
 * and intersects a frame's rectangles.
 */
#include "plugin/frame_geometry.h"

#include <algorithm>
#include <cstring>

namespace sorvel {

int depthId(const char* depth)
{
    if (depth == nullptr) return 0;
    if (std::strcmp(depth, kOfxBitDepthFloat) == 0) return 2;
    if (std::strcmp(depth, kOfxBitDepthShort) == 0) return 1;
    return 0;
}

int componentCount(const char* components)
{
    if (components == nullptr) return 4;
    if (std::strcmp(components, kOfxImageComponentRGB) == 0) return 3;
    if (std::strcmp(components, kOfxImageComponentAlpha) == 0) return 1;
    return 4;
}

int componentBytes(const char* depth)
{
    if (depth == nullptr) return 4;
    if (std::strcmp(depth, kOfxBitDepthByte) == 0) return 1;
    if (std::strcmp(depth, kOfxBitDepthShort) == 0) return 2;
    return 4;
}

OfxRectI writeRegion(const FrameGeometry& g)
{
    OfxRectI r;
    // The upper edges are exclusive, so x ranges 0..100, 10..90 and 20..120 meet in 20..90. Ranges
    // that do not meet leave x2 at or below x1, and x2 - x1 can be negative.
    r.x1 = std::max({g.renderWindow.x1, g.dstBounds.x1, g.srcBounds.x1});
    r.y1 = std::max({g.renderWindow.y1, g.dstBounds.y1, g.srcBounds.y1});
    r.x2 = std::min({g.renderWindow.x2, g.dstBounds.x2, g.srcBounds.x2});
    r.y2 = std::min({g.renderWindow.y2, g.dstBounds.y2, g.srcBounds.y2});
    return r;
}

}  // namespace sorvel

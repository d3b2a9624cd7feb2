/*
 * Renders one frame for the host. onRender first collects time, window, scale and parameters into
 * FrameSettings, then fetches both images and checks their layout before filling FrameGeometry.
 * planFrame turns the two into a plan, which goes to the GPU, to a plain copy or to the CPU
 * pipeline. The checks come first because the later stages index raw memory from these numbers.
 * FrameImages holds the images until the call ends, whichever return is taken.
 */
#include "plugin/render_action.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "lut/output_lut_cache.h"
#include "plugin/cpu_pipeline.h"
#include "plugin/frame_geometry.h"
#include "plugin/frame_plan.h"
#include "plugin/frame_settings.h"
#include "plugin/gpu_road.h"
#include "plugin/param_names.h"
#include "plugin/param_reader.h"
#include "plugin/pixel_copy.h"
#include "plugin/render_limits.h"
#include "plugin/suites.h"

namespace sorvel {
namespace {

// Both limits are inclusive. Zero and negative scales fall below the 1e-6 minimum, and NaN or
// infinity is refused as well.
bool scaleInRange(double s) { return std::isfinite(s) && s >= kMinRenderScale && s <= kMaxRenderScale; }

// Releases the images of one render call on every way out, exceptions
// included.
class FrameImages {
public:
    FrameImages() = default;
    FrameImages(const FrameImages&) = delete;
    FrameImages& operator=(const FrameImages&) = delete;
    ~FrameImages()
    {
        // Relies on onRender resetting a handle to null when its fetch failed, so that only images
        // really obtained are released.
        if (src != nullptr) gEffectSuite->clipReleaseImage(src);
        if (dst != nullptr) gEffectSuite->clipReleaseImage(dst);
    }
    OfxPropertySetHandle src = nullptr;
    OfxPropertySetHandle dst = nullptr;
};

struct ImageProps {
    void* data = nullptr;
    int rowBytes = 0;
    OfxRectI bounds{};
};

// Stops at the first property that can't be read, so out may be partly filled when this returns
// false. The bounds are read as four consecutive ints starting at x1, which relies on the member
// order x1, y1, x2, y2 of OfxRectI.
bool readImageProps(OfxPropertySetHandle image, ImageProps& out)
{
    return gPropSuite->propGetPointer(image, kOfxImagePropData, 0, &out.data) == kOfxStatOK &&
           gPropSuite->propGetInt(image, kOfxImagePropRowBytes, 0, &out.rowBytes) == kOfxStatOK &&
           gPropSuite->propGetIntN(image, kOfxImagePropBounds, 4, &out.bounds.x1) == kOfxStatOK;
}

bool isOneOf(const std::string& s, std::initializer_list<const char*> options)
{
    for (const char* o : options)
        if (s == o) return true;
    return false;
}

}  // namespace

OfxStatus onRender(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs)
{
    if (effect == nullptr || inArgs == nullptr || gEffectSuite == nullptr || gPropSuite == nullptr ||
        gParamSuite == nullptr)
        return kOfxStatErrBadHandle;

    // These settings are filled in stages: time, render scales, parameters, then scaleX once the
    // source's pixel aspect is known. planFrame must not run before the last of them.
    FrameSettings s;
    if (gPropSuite->propGetDouble(inArgs, kOfxPropTime, 0, &s.time) != kOfxStatOK || !std::isfinite(s.time))
        return kOfxStatFailed;

    FrameGeometry g;
    if (gPropSuite->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, &g.renderWindow.x1) != kOfxStatOK)
        return kOfxStatFailed;
    // An empty window counts as success, and returning here avoids fetching any image.
    if (g.renderWindow.x2 <= g.renderWindow.x1 || g.renderWindow.y2 <= g.renderWindow.y1) return kOfxStatOK;

    double renderScale[2] = {0.0, 0.0};
    if (gPropSuite->propGetDoubleN(inArgs, kOfxImageEffectPropRenderScale, 2, renderScale) != kOfxStatOK)
        return kOfxStatFailed;
    if (!scaleInRange(renderScale[0]) || !scaleInRange(renderScale[1])) return kOfxStatFailed;
    s.renderScaleX = renderScale[0];
    s.renderScaleY = renderScale[1];
    // The vertical scale is final here. The horizontal one still has to be divided by the pixel
    // aspect ratio, which is read from the source image.
    s.scaleY = s.renderScaleY;

    applyParams(readRawParams(effect, s.time), s);
    if (outputLutRequested(s)) s.outputLut = loadCachedOutputLut(s.outputLutPath);

    OfxImageClipHandle srcClip = nullptr;
    OfxImageClipHandle dstClip = nullptr;
    if (gEffectSuite->clipGetHandle(effect, kClipSource, &srcClip, nullptr) != kOfxStatOK) return kOfxStatFailed;
    if (gEffectSuite->clipGetHandle(effect, kClipOutput, &dstClip, nullptr) != kOfxStatOK || srcClip == nullptr ||
        dstClip == nullptr)
        return kOfxStatFailed;

    FrameImages images;
    const OfxStatus srcStatus = gEffectSuite->clipGetImage(srcClip, s.time, nullptr, &images.src);
    // Whatever a failed call left in the handle is discarded, otherwise ~FrameImages would release
    // it.
    if (srcStatus != kOfxStatOK) images.src = nullptr;
    const OfxStatus dstStatus = gEffectSuite->clipGetImage(dstClip, s.time, nullptr, &images.dst);
    if (dstStatus != kOfxStatOK) images.dst = nullptr;
    if (images.src == nullptr || images.dst == nullptr) return kOfxStatFailed;

    ImageProps src, dst;
    if (!readImageProps(images.src, src) || !readImageProps(images.dst, dst)) return kOfxStatFailed;
    const std::string srcDepth = getStringProp(images.src, kOfxImageEffectPropPixelDepth);
    const std::string srcComponents = getStringProp(images.src, kOfxImageEffectPropComponents);
    const std::string dstDepth = getStringProp(images.dst, kOfxImageEffectPropPixelDepth);
    const std::string dstComponents = getStringProp(images.dst, kOfxImageEffectPropComponents);
    const std::string srcPremult = getStringProp(images.src, kOfxImageEffectPropPreMultiplication);

    double aspect = 1.0;
    // An unreadable or meaningless aspect ratio falls back to square pixels instead of failing the
    // frame.
    if (gPropSuite->propGetDouble(images.src, kOfxImagePropPixelAspectRatio, 0, &aspect) != kOfxStatOK ||
        !std::isfinite(aspect) || aspect <= 0.0)
        aspect = 1.0;
    // With render scale 0.5 on both axes and aspect 2, scaleX is 0.25 and the shape below is 0.5.
    // The range is tested again because the division can leave it: 1e-6 over 2 is 5e-7, under the
    // minimum.
    s.scaleX = s.renderScaleX / aspect;
    if (!scaleInRange(s.scaleX)) return kOfxStatFailed;
    // Pixels more than 64 times wider than tall, or the reverse, are not rendered.
    const double shape = s.scaleX / s.renderScaleY;
    // An aspect of 100 at equal scales gives a shape of 0.01, below 1/64 = 0.015625, and is
    // refused; exactly 64 still passes.
    if (!std::isfinite(shape) || shape > kMaxPixelShape || shape < 1.0 / kMaxPixelShape) return kOfxStatErrUnsupported;

    // Only the source is compared with the supported formats, since the destination must equal it.
    // That equality lets a single pixelBytes describe both images.
    if (!isOneOf(srcDepth, {kOfxBitDepthFloat, kOfxBitDepthShort, kOfxBitDepthByte}) ||
        !isOneOf(srcComponents, {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha}) ||
        src.data == nullptr || dst.data == nullptr || dstDepth.empty() || dstComponents.empty() ||
        dstDepth != srcDepth || dstComponents != srcComponents)
        return kOfxStatErrUnsupported;

    g.srcData = static_cast<const uint8_t*>(src.data);
    g.dstData = static_cast<uint8_t*>(dst.data);
    g.srcRowBytes = src.rowBytes;
    g.dstRowBytes = dst.rowBytes;
    g.srcBounds = src.bounds;
    g.dstBounds = dst.bounds;
    g.depthId = depthId(srcDepth.c_str());
    g.componentCount = componentCount(srcComponents.c_str());
    g.componentBytes = componentBytes(srcDepth.c_str());
    g.pixelBytes = g.componentBytes * g.componentCount;
    // An unreadable premultiplication property comes back as an empty string and so counts as not
    // premultiplied.
    g.premultiplied = g.componentCount == 4 && srcPremult == kOfxImagePreMultiplied;

    // These bounds make every later index fit: W x H below 2^31 and each row
    // inside its row bytes.
    const int64_t srcW = int64_t(src.bounds.x2) - src.bounds.x1;
    // Widening before the subtraction matters: bounds from -1 to 2^31 - 1 span 2^31, which
    // overflows an int. The loop below then rejects empty or inverted sides and any that the casts
    // to int couldn't hold.
    const int64_t srcH = int64_t(src.bounds.y2) - src.bounds.y1;
    const int64_t dstW = int64_t(dst.bounds.x2) - dst.bounds.x1;
    const int64_t dstH = int64_t(dst.bounds.y2) - dst.bounds.y1;
    for (int64_t d : {srcW, srcH, dstW, dstH})
        if (d < 1 || d > INT32_MAX) return kOfxStatFailed;
    // A 65536 x 32768 source has exactly 2^31 pixels and is refused. A pixelBytes of 0 must stop
    // here, because the row check that follows would accept any stride.
    if (srcW * srcH >= (int64_t(1) << 31) || g.pixelBytes < 1) return kOfxStatFailed;
    // Row bytes may be negative for images stored top row first, so the magnitude is compared. At
    // 16 bytes per pixel, a 1920-pixel row needs at least 30720.
    if (std::abs(int64_t(g.srcRowBytes)) < srcW * g.pixelBytes ||
        std::abs(int64_t(g.dstRowBytes)) < dstW * g.pixelBytes)
        return kOfxStatFailed;
    g.W = static_cast<int>(srcW);
    g.H = static_cast<int>(srcH);

    int metalEnabled = 0, openCLEnabled = 0;
    void* openCLQueue = nullptr;
    // A host that doesn't set these properties is treated as asking for a CPU render.
    if (gPropSuite->propGetInt(inArgs, kOfxImageEffectPropMetalEnabled, 0, &metalEnabled) != kOfxStatOK)
        metalEnabled = 0;
    if (gPropSuite->propGetInt(inArgs, kOfxImageEffectPropOpenCLEnabled, 0, &openCLEnabled) != kOfxStatOK)
        openCLEnabled = 0;
    if (gPropSuite->propGetPointer(inArgs, kOfxImageEffectPropOpenCLCommandQueue, 0, &openCLQueue) != kOfxStatOK)
        openCLQueue = nullptr;
    // There is no Metal road on this platform and none is declared: a host
    // that enables it anyway is told the frame is unsupported.
    if (metalEnabled != 0) return kOfxStatErrUnsupported;

    const FramePlan plan = planFrame(s, g);
    // Must come before the copy test, even for a passthrough plan: with OpenCL enabled the image
    // data pointers refer to OpenCL memory, which memcpy can't read.
    if (openCLEnabled != 0) return renderOnGpu(openCLQueue, plan, g);
    // Alpha-only images carry no colour to process, so they are copied whatever the settings say.
    if (g.componentCount < 3 || plan.passthrough) {
        copyRegion(g);
        return kOfxStatOK;
    }
    renderCpuFrame(plan, g);
    return kOfxStatOK;
}

}  // namespace sorvel

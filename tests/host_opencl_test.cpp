// Our host's side of the OpenCL-buffer protocol, driven with a plug-in record
// defined here: what the in-arguments and the images say on each road, that
// pixels reach the device and come back in OpenFX row order, and that a
// failed render leaves the output alone. Skipped where no OpenCL device exists.
#include "host/device_images.h"
#include "host/host.h"
#include "host/image.h"
#include "host/opencl_device.h"
#include "host/plugin.h"
#include "host/plugin_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ofxhost;

// What the plug-in saw in its last render, and what it answers.
struct Seen {
    // The value -1 stands for a property that was absent, which a test can tell from an explicit 0
    // or 1.
    int enabled = -1;
    void* queue = nullptr;
    void* srcData = nullptr;
    void* dstData = nullptr;
    int srcRowBytes = 0;
    int dstRowBytes = 0;
};

// A minimal OpenFX plug-in. The entry points are plain function pointers without a context
// argument, so everything it shares with the tests is static and outlives a single test. SetUp
// puts the switches back, and each render clears what was seen.
struct Probe {
    static inline OfxHost* host = nullptr;
    static inline const OfxPropertySuiteV1* prop = nullptr;
    static inline const OfxImageEffectSuiteV1* effect = nullptr;
    static inline const OpenCLDevice* device = nullptr;
    static inline Seen seen;
    // Returned at the end of a render, after the pixels have been written, so a failing answer
    // still leaves changed data in the output buffer.
    static inline OfxStatus answer = kOfxStatOK;
    // Only enqueue (the queue may be held by a gate): the output buffer gets
    // `pattern` and nothing waits.
    static inline bool enqueueOnly = false;
    static inline std::vector<float> pattern;

    // Has to run before the load action, which fetches the suites through this pointer. All later
    // actions use those suites.
    static void setHost(OfxHost* h) { host = h; }
    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle)
    {
        const std::string name = action ? action : "";
        const auto effectHandle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
        if (name == kOfxActionLoad) {
            prop = static_cast<const OfxPropertySuiteV1*>(host->fetchSuite(host->host, kOfxPropertySuite, 1));
            effect = static_cast<const OfxImageEffectSuiteV1*>(host->fetchSuite(host->host, kOfxImageEffectSuite, 1));
            return kOfxStatOK;
        }
        if (name == kOfxActionDescribe) {
            OfxPropertySetHandle props = nullptr;
            effect->getPropertySet(effectHandle, &props);
            prop->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
            prop->propSetString(props, kOfxImageEffectPropOpenCLRenderSupported, 0, "true");
            return kOfxStatOK;
        }
        if (name == kOfxImageEffectActionDescribeInContext) {
            // The same two names are used by render and by the fixture's attach calls; a clip not
            // defined here could not be fetched there.
            for (const char* clip : {"Source", "Output"}) {
                OfxPropertySetHandle props = nullptr;
                effect->clipDefine(effectHandle, clip, &props);
            }
            return kOfxStatOK;
        }
        if (name == kOfxImageEffectActionRender) return render(effectHandle, in);
        return kOfxStatReplyDefault;
    }

    // Doubles every float of the source into the output, on the device when
    // the OpenCL road is on.
    static OfxStatus render(OfxImageEffectHandle e, OfxPropertySetHandle in)
    {
        // Cleared first, so that a property missing from this render is not hidden by the value of
        // the one before.
        seen = {};
        if (prop->propGetInt(in, kOfxImageEffectPropOpenCLEnabled, 0, &seen.enabled) != kOfxStatOK) seen.enabled = -1;
        if (prop->propGetPointer(in, kOfxImageEffectPropOpenCLCommandQueue, 0, &seen.queue) != kOfxStatOK)
            seen.queue = nullptr;
        OfxImageClipHandle source = nullptr, output = nullptr;
        effect->clipGetHandle(e, "Source", &source, nullptr);
        effect->clipGetHandle(e, "Output", &output, nullptr);
        OfxPropertySetHandle src = nullptr, dst = nullptr;
        double time = 0;
        prop->propGetDouble(in, kOfxPropTime, 0, &time);
        effect->clipGetImage(source, time, nullptr, &src);
        effect->clipGetImage(output, time, nullptr, &dst);
        int bounds[4] = {};
        // On the OpenCL road this is a buffer handle, not an address the CPU may read; on the CPU
        // road it points at the host's pixels.
        prop->propGetPointer(src, kOfxImagePropData, 0, &seen.srcData);
        prop->propGetPointer(dst, kOfxImagePropData, 0, &seen.dstData);
        prop->propGetInt(src, kOfxImagePropRowBytes, 0, &seen.srcRowBytes);
        prop->propGetInt(dst, kOfxImagePropRowBytes, 0, &seen.dstRowBytes);
        prop->propGetIntN(src, kOfxImagePropBounds, 4, bounds);
        // Counts padding as well, and needs positive row bytes: 140 bytes in 7 rows make 980. A
        // negative value would turn into a huge size.
        const std::size_t bytes = static_cast<std::size_t>(seen.srcRowBytes) * (bounds[3] - bounds[1]);
        // Both are required, so a road enabled without a queue, or switched off with one, touches
        // no buffer. The CPU road writes no pixels at all, and its tests look only at what was
        // seen.
        if (seen.enabled == 1 && seen.queue) {
            if (enqueueOnly) {
                // The pattern is static, so it is still there when the queued write runs after
                // this function has returned.
                device->write(seen.dstData, 0, pattern.data(), pattern.size() * sizeof(float));
            } else {
                std::vector<float> pixels(bytes / sizeof(float));
                device->read(seen.srcData, 0, pixels.data(), bytes);
                // The pixels must have arrived before they are doubled. The second finish
                // completes the write before the local vector is destroyed.
                device->finish();
                for (float& v : pixels) v *= 2.0f;
                device->write(seen.dstData, 0, pixels.data(), bytes);
                device->finish();
            }
        }
        effect->clipReleaseImage(src);
        effect->clipReleaseImage(dst);
        return answer;
    }
};

class HostOpenCL : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies can use device and
        // instance without checking them.
        if (OpenCLDevice::devices().empty()) GTEST_SKIP() << "no OpenCL device on this machine";
        device = OpenCLDevice::open();
        Probe::device = device.get();
        Probe::answer = kOfxStatOK;
        Probe::enqueueOnly = false;
        // The actions follow the order OpenFX lays down: load, describe, describe in context, then
        // the instance. A failed step ends SetUp, and the test body is not run.
        plugin.emplace(host.usePlugin(record));
        ASSERT_EQ(plugin->load(), kOfxStatOK);
        ASSERT_EQ(plugin->describe(), kOfxStatOK);
        ASSERT_EQ(plugin->describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        instance.emplace(plugin->createInstance(kOfxImageEffectContextFilter));
    }

    static ImageLayout layout(int rowBytes)
    {
        // 8 pixels wide and 7 high, starting at (3, -2), so code that takes the origin for (0, 0)
        // reads the wrong pixels. A row of four floats per pixel fills 128 bytes.
        return ImageLayout{.bounds = {3, -2, 11, 5}, .rowBytes = rowBytes};
    }

    static void ramp(Image& image)
    {
        // The values change with x and y, so a shifted or flipped row shows. All are exact in
        // float, also when doubled, which allows comparison without a tolerance: (4, 0) holds 2,
        // 0, 4, 1.
        image.fill([](int x, int y) { return std::array<double, 4>{x * 0.5, y * 0.25, double(x - y), 1.0}; });
    }

    RenderArgs frame(Image& src, Image& dst)
    {
        instance->attach("Source", src);
        instance->attach("Output", dst);
        RenderArgs args;
        args.window = dst.bounds();
        args.openCL = device.get();
        return args;
    }

    // Declared first and so destroyed last: the instance, the plug-in and the host go before the
    // device they work with.
    std::unique_ptr<OpenCLDevice> device;
    Host host;
    OfxPlugin record{kOfxImageEffectPluginApi, 1, "test.OpenCLProbe", 1, 0, &Probe::setHost, &Probe::mainEntry};
    std::optional<Plugin> plugin;
    std::optional<PluginInstance> instance;
};

TEST_F(HostOpenCL, TheOpenCLRoadHandsOverTheQueueAndBuffersAndReadsTheOutputBack)
{
    Image src(layout(0)), dst(layout(0));
    ramp(src);
    const Image before = src;
    ASSERT_EQ(instance->render(frame(src, dst)), kOfxStatOK);

    EXPECT_EQ(Probe::seen.enabled, 1);
    EXPECT_EQ(Probe::seen.queue, device->queue());
    // Different from the image memory: the plug-in must get device buffers, and a separate one for
    // each clip.
    EXPECT_NE(Probe::seen.srcData, static_cast<void*>(src.data()));
    EXPECT_NE(Probe::seen.dstData, static_cast<void*>(dst.data()));
    EXPECT_NE(Probe::seen.srcData, Probe::seen.dstData);
    EXPECT_EQ(Probe::seen.srcRowBytes, src.rowBytes());
    for (int y = src.bounds().y1; y < src.bounds().y2; ++y)
        for (int x = src.bounds().x1; x < src.bounds().x2; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(dst.channel(x, y, c), 2.0 * src.channel(x, y, c)) << x << "," << y;
    EXPECT_TRUE(samePixels(src, before, src.bounds()));
}

TEST_F(HostOpenCL, BottomUpAndPaddedImagesReachTheDeviceRowY1FirstWithPositiveRowBytes)
{
    // 128 bytes are a full row; the padding of 12 and 20 bytes keeps whole floats, giving 35 and
    // 37 per row. Negative values store the rows bottom-up, yet the plug-in must see 128, 140 and
    // 148.
    for (int rowBytes : {-8 * 16, -8 * 16 - 12, 8 * 16 + 20}) {
        SCOPED_TRACE(rowBytes);
        Image src(layout(rowBytes)), dst(layout(rowBytes));
        ramp(src);
        ASSERT_EQ(instance->render(frame(src, dst)), kOfxStatOK);
        EXPECT_EQ(Probe::seen.srcRowBytes, std::abs(rowBytes));
        EXPECT_EQ(Probe::seen.dstRowBytes, std::abs(rowBytes));
        for (int y = src.bounds().y1; y < src.bounds().y2; ++y)
            for (int x = src.bounds().x1; x < src.bounds().x2; ++x)
                ASSERT_EQ(dst.channel(x, y, 2), 2.0 * src.channel(x, y, 2)) << x << "," << y;
    }
}

TEST_F(HostOpenCL, AFailedRenderLeavesTheOutputAsItWas)
{
    Image src(layout(0)), dst(layout(0));
    ramp(src);
    dst.fill([](int, int) { return std::array<double, 4>{7, 7, 7, 7}; });
    const Image before = dst;
    // The probe still writes the doubled source to the device before it answers, so the host must
    // check the status before it reads anything back over the sevens.
    Probe::answer = kOfxStatFailed;
    EXPECT_EQ(instance->render(frame(src, dst)), kOfxStatFailed);
    EXPECT_TRUE(samePixels(dst, before, dst.bounds()));
}

TEST_F(HostOpenCL, TheCpuRoadSaysNothingOfOpenCLUnlessAskedTo)
{
    Image src(layout(0)), dst(layout(0));
    RenderArgs args = frame(src, dst);
    args.openCL = nullptr;
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    // The property has to be missing altogether and not just 0, and the data pointer below is the
    // image's own memory without a copy.
    EXPECT_EQ(Probe::seen.enabled, -1);
    EXPECT_EQ(Probe::seen.queue, nullptr);
    EXPECT_EQ(Probe::seen.srcData, static_cast<void*>(src.data()));

    // A host may enable the road without a queue, or switch it off again.
    args.openCLEnabled = 1;
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(Probe::seen.queue, nullptr);
    args.openCL = device.get();
    // The explicit setting wins over the one implied by the device, while the queue is still
    // handed over.
    args.openCLEnabled = 0;
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(Probe::seen.enabled, 0);
    EXPECT_EQ(Probe::seen.queue, device->queue());
}

TEST_F(HostOpenCL, ResidentImagesStayOnTheDeviceAcrossFramesUntilReadBack)
{
    Image src(layout(0)), dst(layout(0));
    ramp(src);
    RenderArgs args = frame(src, dst);
    DeviceImages resident(*device);
    // Both images need a buffer before the render, which then uses these instead of buffers of its
    // own for the frame.
    resident.upload(src);
    resident.upload(dst);
    args.resident = &resident;
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(Probe::seen.srcData, resident.find(&src)->buffer);
    EXPECT_EQ(Probe::seen.dstData, resident.find(&dst)->buffer);
    // The device already holds 4.0 for this sample, twice the 2.0 of the ramp, but the host image
    // keeps its initial 0 until the download.
    EXPECT_EQ(dst.channel(4, 0, 0), 0.0) << "nothing is read back";
    resident.download(dst, true);
    EXPECT_EQ(dst.channel(4, 0, 0), 2.0 * src.channel(4, 0, 0));
}

TEST_F(HostOpenCL, AGateHoldsEveryCommandQueuedBehindItUntilItOpens)
{
    Image src(layout(0)), dst(layout(0));
    Probe::enqueueOnly = true;
    Probe::pattern.assign(static_cast<std::size_t>(dst.rowBytes() / 4 * dst.height()), 0.5f);
    RenderArgs args = frame(src, dst);
    // With waiting on, render would block behind the closed gate, and the line that opens it would
    // never be reached.
    args.waitForDevice = false;
    // Created before the render, so that the upload, the plug-in's write and the read back all
    // queue up behind it.
    OpenCLDevice::Gate gate(*device);
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(dst.channel(3, -2, 0), 0.0);
    gate.open();
    // Must follow the opening, since it waits for everything queued. After it the first channel of
    // the first pixel and the last channel of the last one, (10, 4), are checked.
    device->finish();
    EXPECT_EQ(dst.channel(3, -2, 0), 0.5);
    EXPECT_EQ(dst.channel(10, 4, 3), 0.5);
}

TEST(OpenCLDevices, DevicesAreChosenByIndexOrNameAndUnknownOnesAreRefused)
{
    const std::vector<OpenCLDeviceInfo> all = OpenCLDevice::devices();
    if (all.empty()) GTEST_SKIP() << "no OpenCL device on this machine";
    for (const OpenCLDeviceInfo& d : all) {
        EXPECT_FALSE(d.name.empty());
        EXPECT_GT(d.computeUnits, 0u);
    }
    EXPECT_EQ(OpenCLDevice::open("0")->info().name, all[0].name);
    // Part of a name is enough. Where several devices share these four characters, the one with
    // the lowest index is expected.
    EXPECT_EQ(OpenCLDevice::open(all[0].name.substr(0, 4))->info().index, 0);
    // Indices start at 0, so the number of devices is the first one out of range.
    EXPECT_THROW(OpenCLDevice::open(std::to_string(all.size())), OpenCLError);
    EXPECT_THROW(OpenCLDevice::open("no such device anywhere"), OpenCLError);
}

}  // namespace

// What the GPU-road tests share. They run in one process (one gtest binary):
// an OpenCL driver such as PoCL compiles the kernel source on the first frame
// of each process, so the agreement table keeps one loaded bundle for all its
// rows, and only the lifecycle tests unload and load it again.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "host/opencl_device.h"
#include "tests/effect_fixture.h"

namespace halvorn_gpu_test {

using halvorn_test::bundlePath;

// The device the tests render on: the one named by HALVORN_TEST_OPENCL_DEVICE
// (an index or a part of the name), else the first GPU, else device 0.
inline ofxhost::OpenCLDevice& device()
{
    static const std::unique_ptr<ofxhost::OpenCLDevice> d = [] {
        const char* which = std::getenv("HALVORN_TEST_OPENCL_DEVICE");
        return ofxhost::OpenCLDevice::open(which ? which : "");
    }();
    return *d;
}

// A loaded, described bundle with a filter context.
struct LoadedBundle {
    explicit LoadedBundle(ofxhost::Host& host) : plugin(host.loadPlugin(bundlePath(), 0))
    {
        EXPECT_EQ(plugin.load(), kOfxStatOK);
        EXPECT_EQ(plugin.describe(), kOfxStatOK);
        EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    }
    ~LoadedBundle()
    {
        if (plugin.loaded()) plugin.unload();
    }
    ofxhost::PluginInstance instance() { return plugin.createInstance(kOfxImageEffectContextFilter); }

    ofxhost::Plugin plugin;
};

using halvorn_test::floatLayout;
using halvorn_test::switchEverythingOff;

// Renders one whole frame of `src` into `dst` on the road asked for.
inline OfxStatus renderFrame(const ofxhost::PluginInstance& inst, ofxhost::Image& src, ofxhost::Image& dst,
                             double time, bool gpu)
{
    inst.attach("Source", src);
    inst.attach("Output", dst);
    ofxhost::RenderArgs args;
    args.time = time;
    args.window = dst.bounds();
    args.openCL = gpu ? &device() : nullptr;
    return inst.render(args);
}

// A call that must finish: waits at most `seconds` for it, so a deadlock
// fails the test instead of hanging the run.
template <class F>
auto within(double seconds, F&& f)
{
    auto result = std::async(std::launch::async, std::forward<F>(f));
    if (result.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << seconds << " s";
        std::fflush(nullptr);
        std::abort();
    }
    return result.get();
}

// Standard error of the process, plug-in threads included, into a file
// while the capture lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything written so far.
    std::string text() const;

private:
    std::string path_;
    int saved_ = -1;
};

// How often `needle` occurs in `text`.
inline int occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace halvorn_gpu_test

// The real built bundle, loaded, described and instantiated through our own
// host, with helpers for images in memory. Each test runs in its own process
// (gtest_discover_tests), so the plug-in's process-wide state starts fresh.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/host.h"
#include "host/image.h"
#include "host/plugin.h"
#include "host/plugin_instance.h"

namespace halvorn_test {

inline const char* bundlePath() { return HALVORN_BUNDLE_DIR; }

// Every effect off, look "Off", no LUT: frames are copies.
inline void switchEverythingOff(const ofxhost::PluginInstance& inst)
{
    inst.setParam("negStock", 16);
    inst.setParam("colorProcess", 15);
    for (const char* name : {"detail", "grainIntensity", "halationIntensity", "colorIntensity", "gateWeave", "flicker",
                             "bloom", "blackWhite"})
        inst.setParam(name, 0.0);
}

class EffectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin.emplace(host.loadPlugin(bundlePath(), 0));
        ASSERT_EQ(plugin->load(), kOfxStatOK);
        ASSERT_EQ(plugin->describe(), kOfxStatOK);
        ASSERT_EQ(plugin->describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        instance.emplace(plugin->createInstance(kOfxImageEffectContextFilter));
        ASSERT_EQ(instance->createStatus(), kOfxStatOK);
    }
    void TearDown() override
    {
        instance.reset();
        if (plugin) plugin->unload();
    }

    const ofxhost::PluginInstance& inst() const { return *instance; }

    // Attaches a source and an output of the same layout and returns the
    // render arguments for the whole frame.
    ofxhost::RenderArgs attachFrame(ofxhost::Image& src, ofxhost::Image& dst, double time = 0.0)
    {
        inst().attach("Source", src);
        inst().attach("Output", dst);
        ofxhost::RenderArgs args;
        args.time = time;
        args.window = dst.bounds();
        return args;
    }

    ofxhost::Host host;
    std::optional<ofxhost::Plugin> plugin;
    std::optional<ofxhost::PluginInstance> instance;
};

// A smooth, varied test picture: every pixel differs, channels differ, and
// values span shadows to above-white highlights.
inline std::array<double, 4> testPixel(int x, int y)
{
    const double r = 0.05 + 0.9 * ((x * 37 + y * 11) % 101) / 100.0;
    const double g = 0.02 + 0.8 * ((x * 13 + y * 29) % 97) / 96.0;
    const double b = 0.1 + 1.2 * ((x * 7 + y * 41) % 89) / 88.0;
    const double a = 0.25 + 0.75 * ((x + y) % 5) / 4.0;
    return {r, g, b, a};
}

inline ofxhost::ImageLayout floatLayout(OfxRectI bounds, ofxhost::Components c = ofxhost::Components::RGBA)
{
    ofxhost::ImageLayout layout;
    layout.bounds = bounds;
    layout.components = c;
    layout.depth = ofxhost::PixelDepth::Float;
    return layout;
}

}  // namespace halvorn_test

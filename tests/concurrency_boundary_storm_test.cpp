// The OpenFX boundary in a storm, as a busy host makes one: 32 threads render
// through the real bundle while the host purges its caches and the user's
// output LUT is replaced on disk every few milliseconds; between bursts the
// host unloads the bundle, closes it and loads it again. Every frame must
// succeed and either carry a whole version of the LUT or equal the serial
// render, and no image may be left behind. CI runs it under AddressSanitizer
// and ThreadSanitizer too.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "effect_fixture.h"
#include "lut_storm.h"

namespace {

namespace fs = std::filesystem;
using halvorn_test::floatLayout;
using ofxhost::Image;
using ofxhost::PluginInstance;

constexpr int kThreads = 32;
constexpr int kBursts = 4;
constexpr int kFramesPerThread = 4;
constexpr OfxRectI kFrame{0, 0, 64, 40};

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "halvorn-storm-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every effect on in a log I/O space; threads of even index add the LUT.
void setUpInstance(const PluginInstance& inst, const std::string& lutPath)
{
    inst.setParam("ioSpace", 8);
    inst.setParam("detail", 0.6);
    inst.setParam("gateWeave", 0.8);
    inst.setParam("flicker", 0.5);
    inst.setParam("bloom", 0.5);
    inst.setParam("blackWhite", 0.2);
    if (!lutPath.empty()) inst.setParam("outputLutPath", lutPath);
}

ofxhost::Plugin loadBundle(ofxhost::Host& host)
{
    ofxhost::Plugin plugin = host.loadPlugin(halvorn_test::bundlePath());
    EXPECT_EQ(plugin.load(), kOfxStatOK);
    EXPECT_EQ(plugin.describe(), kOfxStatOK);
    EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    return plugin;
}

TEST(BoundaryStorm, RendersWithPurgesLutReplacementAndReloadsStayCorrect)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path lut = dir.path() / "grade.cube";
    halvorn_test::LutReplacementStorm storm(lut, 2, std::chrono::milliseconds(2));
    Image src(floatLayout(kFrame));
    src.fill(halvorn_test::testPixel);
    ofxhost::Host host;

    // Only threads of their own render: the main thread keeps no per-thread
    // state of the module, so closing the bundle unmaps it.
    std::vector<Image> reference(kFramesPerThread, Image(floatLayout(kFrame)));
    {
        ofxhost::Plugin plugin = loadBundle(host);
        PluginInstance inst = plugin.createInstance(kOfxImageEffectContextFilter);
        setUpInstance(inst, "");
        std::thread([&] {
            for (int f = 0; f < kFramesPerThread; ++f) {
                Image in = src;
                inst.attach("Source", in);
                inst.attach("Output", reference[f]);
                EXPECT_EQ(inst.render({.time = double(f), .window = kFrame}), kOfxStatOK);
            }
        }).join();
        inst.destroy();
        EXPECT_EQ(plugin.unload(), kOfxStatOK);
    }

    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        std::optional<ofxhost::Plugin> plugin(loadBundle(host));
        std::vector<PluginInstance> instances;
        std::vector<Image> sources(kThreads, src), outputs(kThreads, Image(floatLayout(kFrame)));
        for (int t = 0; t < kThreads; ++t) {
            instances.push_back(plugin->createInstance(kOfxImageEffectContextFilter));
            setUpInstance(instances.back(), t % 2 == 0 ? lut.string() : "");
            instances.back().attach("Source", sources[t]);
            instances.back().attach("Output", outputs[t]);
        }
        PluginInstance purger = plugin->createInstance(kOfxImageEffectContextFilter);

        std::atomic<int> running{kThreads};
        std::atomic<int> failed{0}, withoutLut{0}, wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int f = 0; f < kFramesPerThread; ++f) {
                    if (instances[t].render({.time = double(f), .window = kFrame}) != kOfxStatOK)
                        failed.fetch_add(1);
                    else if (t % 2 == 0 && halvorn_test::lutVersionOf(outputs[t], kFrame) < 0)
                        withoutLut.fetch_add(1);
                    else if (t % 2 != 0 && !ofxhost::samePixels(reference[f], outputs[t], kFrame))
                        wrong.fetch_add(1);
                }
                running.fetch_sub(1);
            });
        threads.emplace_back([&] {
            while (running.load() > 0) {
                EXPECT_EQ(purger.purgeCaches(), kOfxStatOK);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(withoutLut.load(), 0);
        EXPECT_EQ(wrong.load(), 0);

        purger.destroy();
        for (PluginInstance& inst : instances) inst.destroy();
        instances.clear();
        EXPECT_EQ(plugin->unload(), kOfxStatOK);
        plugin.reset();  // the last user: the bundle is closed
        EXPECT_EQ(host.liveImages(), 0u);
    }
    EXPECT_GT(storm.replacements(), 0);
}

}  // namespace

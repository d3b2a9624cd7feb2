// The effect is declared fully thread safe: hosts render several frames and
// instances at once. Concurrent renders must give exactly the serial result.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "effect_fixture.h"

namespace {

using halvorn_test::EffectTest;
using halvorn_test::floatLayout;
using halvorn_test::testPixel;
using ofxhost::Image;

constexpr OfxRectI kFrame{0, 0, 96, 64};

TEST_F(EffectTest, ConcurrentRendersMatchSerialRenders)
{
    constexpr int kThreads = 6;
    constexpr int kFramesEach = 4;
    Image src(floatLayout(kFrame));
    src.fill(testPixel);
    inst().setParam("ioSpace", 8);

    // Serial reference, one output per frame time.
    std::vector<Image> reference;
    for (int f = 0; f < kFramesEach; ++f) {
        Image dst(floatLayout(kFrame));
        auto args = attachFrame(src, dst, f);
        ASSERT_EQ(inst().render(args), kOfxStatOK);
        reference.push_back(dst);
    }

    // One instance per thread, all rendering at once; the same bundle and
    // process-wide pool underneath.
    std::vector<ofxhost::PluginInstance> instances;
    std::vector<std::vector<Image>> outputs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        instances.push_back(plugin->createInstance(kOfxImageEffectContextFilter));
        instances.back().setParam("ioSpace", 8);
        for (int f = 0; f < kFramesEach; ++f) outputs[t].emplace_back(floatLayout(kFrame));
    }
    std::vector<Image> sources(kThreads, src);
    std::vector<OfxStatus> status(kThreads * kFramesEach, kOfxStatFailed);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFramesEach; ++f) {
                instances[t].attach("Source", sources[t]);
                instances[t].attach("Output", outputs[t][f]);
                ofxhost::RenderArgs args;
                args.time = f;
                args.window = kFrame;
                status[t * kFramesEach + f] = instances[t].render(args);
            }
        });
    for (auto& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t)
        for (int f = 0; f < kFramesEach; ++f) {
            ASSERT_EQ(status[t * kFramesEach + f], kOfxStatOK);
            EXPECT_TRUE(ofxhost::samePixels(reference[f], outputs[t][f], kFrame)) << "thread " << t << " frame " << f;
        }
    EXPECT_EQ(host.liveImages(), 0u);
}

// Many threads rendering tiles of one output of one instance at once, as
// hosts that split a frame do.
TEST_F(EffectTest, ConcurrentTilesOfOneFrameMatchAFullRender)
{
    Image src(floatLayout(kFrame));
    src.fill(testPixel);
    Image full(floatLayout(kFrame));
    auto args = attachFrame(src, full, 2.0);
    ASSERT_EQ(inst().render(args), kOfxStatOK);

    Image tiled(floatLayout(kFrame));
    inst().attach("Output", tiled);
    std::vector<std::thread> threads;
    std::vector<OfxStatus> status(8, kOfxStatFailed);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ofxhost::RenderArgs a;
            a.time = 2.0;
            a.window = {0, t * 8, 96, t * 8 + 8};
            status[t] = inst().render(a);
        });
    for (auto& th : threads) th.join();
    for (OfxStatus s : status) EXPECT_EQ(s, kOfxStatOK);
    EXPECT_TRUE(ofxhost::samePixels(full, tiled, kFrame));
}

}  // namespace

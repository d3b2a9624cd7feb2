// The GPU road's lifecycle through the real bundle, as hosts drive it: frames
// in flight from many threads, purges and unloads while frames are queued,
// waiting for a plane set or running, reloads between bursts, and failures
// that answer 1 with one message each and leave no plane set lent out. A
// gate on the host's queue holds committed frames back when a test needs
// them to stay in flight.
#include "tests/gpu/gpu_session.h"

#include <atomic>
#include <thread>
#include <vector>

namespace halvorn_gpu_test {
namespace {

using namespace std::chrono_literals;
using ofxhost::Image;

constexpr OfxRectI kFrame{0, 0, 320, 180};
constexpr int kTimes = 4;  // frames 0 to 3: grain and weave differ between them
constexpr const char* kMessagePrefix = "[Halvorn/OpenCL] ";

// Grain, halation, a look and the weave: blurs, tables and resampling.
void chain(const ofxhost::PluginInstance& inst)
{
    switchEverythingOff(inst);
    inst.setParam("negStock", 10);
    inst.setParam("grainIntensity", 0.5);
    inst.setParam("halationIntensity", 0.6);
    inst.setParam("colorProcess", 8);
    inst.setParam("colorIntensity", 0.8);
    inst.setParam("gateWeave", 0.4);
}

Image picture()
{
    Image image(floatLayout(kFrame));
    image.fill([](int x, int y) {
        return std::array<double, 4>{0.02 + 0.9 * x / kFrame.x2, 0.05 + 0.6 * y / kFrame.y2,
                                     0.1 + 2.0 * ((x * 7 + y * 3) % 53) / 52.0, 1.0};
    });
    return image;
}

// The frames every test compares against, rendered one at a time on the GPU.
const std::vector<Image>& references()
{
    static const std::vector<Image> refs = [] {
        ofxhost::Host host;
        LoadedBundle bundle(host);
        const ofxhost::PluginInstance inst = bundle.instance();
        chain(inst);
        Image src = picture();
        std::vector<Image> out;
        for (int t = 0; t < kTimes; ++t) {
            Image dst(src.layout());
            EXPECT_EQ(renderFrame(inst, src, dst, t, true), kOfxStatOK);
            out.push_back(std::move(dst));
        }
        return out;
    }();
    return refs;
}

bool isReference(const Image& image, int time)
{
    return samePixels(image, references()[static_cast<std::size_t>(time)], kFrame);
}

// One render thread's instance and images.
struct Lane {
    explicit Lane(LoadedBundle& bundle) : inst(bundle.instance()), src(picture()), dst(src.layout()) { chain(inst); }

    // Renders without waiting for the device (the output is complete after
    // the device's finish()).
    OfxStatus commit(int time)
    {
        inst.attach("Source", src);
        inst.attach("Output", dst);
        ofxhost::RenderArgs args;
        args.time = time;
        args.window = kFrame;
        args.openCL = &device();
        args.waitForDevice = false;
        return inst.render(args);
    }

    ofxhost::PluginInstance inst;
    Image src, dst;
};

// `threads` threads rendering `frames` frames each; every frame must answer
// 0 and be its reference.
void burst(LoadedBundle& bundle, int threads, int frames)
{
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int t = 0; t < threads; ++t) lanes.push_back(std::make_unique<Lane>(bundle));
    std::atomic<int> failed{0}, wrong{0};
    within(300, [&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                Lane& lane = *lanes[static_cast<std::size_t>(t)];
                for (int i = 0; i < frames; ++i) {
                    const int time = (t + i) % kTimes;
                    failed += renderFrame(lane.inst, lane.src, lane.dst, time, true) != kOfxStatOK;
                    wrong += !isReference(lane.dst, time);
                }
            });
        for (std::thread& w : workers) w.join();
        return 0;
    });
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

class GpuLifecycle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(references().size(), static_cast<std::size_t>(kTimes)); }
    ofxhost::Host host;
};

TEST_F(GpuLifecycle, ManyFramesInFlightFromManyThreadsEachRenderTheirOwnFrame)
{
    LoadedBundle bundle(host);
    StderrCapture err;
    burst(bundle, 8, 6);
    EXPECT_EQ(occurrences(err.text(), kMessagePrefix), 0) << err.text();
}

TEST_F(GpuLifecycle, PurgesDuringFramesTakeNothingAFrameStillUses)
{
    LoadedBundle bundle(host);
    const ofxhost::PluginInstance purger = bundle.instance();
    std::atomic<bool> done{false};
    std::atomic<int> purges{0};
    std::thread purging([&] {
        while (!done) {
            EXPECT_EQ(purger.purgeCaches(), kOfxStatOK);
            ++purges;
            std::this_thread::sleep_for(1ms);
        }
    });
    burst(bundle, 6, 6);
    done = true;
    purging.join();
    EXPECT_GT(purges.load(), 0);
    // After the purge the same frames render again from fresh caches.
    burst(bundle, 2, 2);
}

TEST_F(GpuLifecycle, AFourthFrameWaitsForOneOfTheThreePlaneSetsAndThenRenders)
{
    LoadedBundle bundle(host);
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < 4; ++i) lanes.push_back(std::make_unique<Lane>(bundle));
    std::optional<ofxhost::OpenCLDevice::Gate> gate(device());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(within(60, [&] { return lanes[i]->commit(i); }), kOfxStatOK);

    auto fourth = std::async(std::launch::async, [&] { return lanes[3]->commit(3); });
    EXPECT_EQ(fourth.wait_for(500ms), std::future_status::timeout) << "the fourth frame took a fourth plane set";
    gate.reset();
    ASSERT_EQ(fourth.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(fourth.get(), kOfxStatOK);
    device().finish();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(isReference(lanes[i]->dst, i)) << i;
}

TEST_F(GpuLifecycle, ShutdownWaitsForQueuedFramesWakesTheWaitingOneAndRefusesEveryEntry)
{
    auto bundle = std::make_unique<LoadedBundle>(host);
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < 5; ++i) lanes.push_back(std::make_unique<Lane>(*bundle));
    std::optional<ofxhost::OpenCLDevice::Gate> gate(device());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(within(60, [&] { return lanes[i]->commit(i); }), kOfxStatOK);
    auto waiting = std::async(std::launch::async, [&] { return lanes[3]->commit(3); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);

    auto unload = std::async(std::launch::async, [&] { return bundle->plugin.unload(); });
    // The waiting frame is woken and refused; the unload waits for the GPU.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), kOfxStatFailed);
    EXPECT_EQ(unload.wait_for(300ms), std::future_status::timeout) << "the unload did not wait for queued frames";

    // Every entry is refused while the shutdown waits: a frame, a GPU copy, a purge.
    Lane& late = *lanes[4];
    EXPECT_EQ(within(30, [&] { return late.commit(1); }), kOfxStatFailed);
    switchEverythingOff(late.inst);
    EXPECT_EQ(within(30, [&] { return late.commit(1); }), kOfxStatFailed);
    within(30, [&] { return late.inst.purgeCaches(); });
    EXPECT_EQ(unload.wait_for(100ms), std::future_status::timeout);

    gate.reset();
    ASSERT_EQ(unload.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(unload.get(), kOfxStatOK);
    device().finish();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isReference(lanes[i]->dst, i)) << "queued frame " << i;
}

TEST_F(GpuLifecycle, ShutdownDuringABurstLetsEveryFrameFinishOrBeRefused)
{
    LoadedBundle bundle(host);
    constexpr int threads = 6;
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int t = 0; t < threads; ++t) lanes.push_back(std::make_unique<Lane>(bundle));
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0}, refused{0}, other{0}, wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            Lane& lane = *lanes[static_cast<std::size_t>(t)];
            for (int i = 0; !stop; ++i) {
                const int time = (t + i) % kTimes;
                const OfxStatus s = renderFrame(lane.inst, lane.src, lane.dst, time, true);
                if (s == kOfxStatOK) {
                    ++rendered;
                    wrong += !isReference(lane.dst, time);
                } else if (s == kOfxStatFailed) {
                    ++refused;
                } else {
                    ++other;
                }
            }
        });
    while (rendered < threads) std::this_thread::sleep_for(1ms);
    stop = true;
    EXPECT_EQ(within(120, [&] { return bundle.plugin.unload(); }), kOfxStatOK);
    within(120, [&] {
        for (std::thread& w : workers) w.join();
        return 0;
    });
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(rendered.load(), threads);
}

TEST_F(GpuLifecycle, UnloadAndReloadBetweenBurstsRenderTheSameFrames)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LoadedBundle bundle(host);
        burst(bundle, 4, 3);
    }
}

TEST_F(GpuLifecycle, EachFailedFrameAnswers1WithOneMessageAndLendsNoPlaneSetForGood)
{
    LoadedBundle bundle(host);
    const ofxhost::PluginInstance inst = bundle.instance();
    switchEverythingOff(inst);
    // Halation's wide blur on a frame a million rows tall needs a radius
    // above the GPU's limit for Gaussian weights: the encoding fails.
    inst.setParam("negStock", 4);
    inst.setParam("halationIntensity", 1.0);
    Image src(floatLayout({0, 0, 2, 1100000})), dst(src.layout());
    constexpr int failures = 5;  // more than the three plane sets
    StderrCapture err;
    for (int i = 0; i < failures; ++i)
        EXPECT_EQ(within(120, [&] { return renderFrame(inst, src, dst, i, true); }), kOfxStatFailed);
    const std::string text = err.text();
    EXPECT_EQ(occurrences(text, kMessagePrefix), failures) << text;
    EXPECT_EQ(occurrences(text, "[Halvorn/OpenCL] Render-Aufbau fehlgeschlagen: "), failures) << text;

    // Every plane set came back: frames on all three still render.
    burst(bundle, 3, 2);
}

}  // namespace
}  // namespace halvorn_gpu_test

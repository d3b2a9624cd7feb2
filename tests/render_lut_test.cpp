// The user's output LUT through the real bundle: a .cube file on disk,
// applied to the encoded output; a file that cannot be read leaves the LUT
// off and the frame renders as if no path were set; a file replaced while
// frames render never leaves a frame without it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "effect_fixture.h"
#include "lut_storm.h"

namespace {

using halvorn_test::EffectTest;
using halvorn_test::floatLayout;
using halvorn_test::switchEverythingOff;
using ofxhost::Image;

constexpr OfxRectI kFrame{0, 0, 12, 9};

class RenderLutTest : public EffectTest {
protected:
    void SetUp() override
    {
        EffectTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("halvorn-lut-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        switchEverythingOff(inst());
        inst().setParam("ioSpace", 1);  // Linear/AWG4: codes are the working values
    }
    void TearDown() override
    {
        EffectTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    // A 2-point table that swaps red and blue and halves green.
    std::string writeSwapLut()
    {
        const auto path = dir / "swap.cube";
        std::ofstream out(path);
        out << "TITLE \"swap\"\nLUT_3D_SIZE 2\n";
        for (int b = 0; b < 2; ++b)
            for (int g = 0; g < 2; ++g)
                for (int r = 0; r < 2; ++r) out << b << " " << 0.5 * g << " " << r << "\n";
        return path.string();
    }
    std::filesystem::path dir;
};

TEST_F(RenderLutTest, EncodedDomainAppliesTheFileToTheOutput)
{
    inst().setParam("outputLutPath", writeSwapLut());
    Image src(floatLayout(kFrame)), dst(floatLayout(kFrame));
    src.fill([](int x, int y) { return std::array<double, 4>{0.05 * x, 0.1 * y, 0.5, 0.75}; });
    auto args = attachFrame(src, dst, 0.0);
    ASSERT_EQ(inst().render(args), kOfxStatOK);
    for (int y = 0; y < kFrame.y2; ++y)
        for (int x = 0; x < kFrame.x2; ++x) {
            EXPECT_NEAR(dst.channel(x, y, 0), src.channel(x, y, 2), 1e-6);
            EXPECT_NEAR(dst.channel(x, y, 1), 0.5 * src.channel(x, y, 1), 1e-6);
            EXPECT_NEAR(dst.channel(x, y, 2), src.channel(x, y, 0), 1e-6);
            EXPECT_EQ(dst.channel(x, y, 3), 0.75);
        }
}

TEST_F(RenderLutTest, UnreadableFilesLeaveTheLutOff)
{
    std::ofstream(dir / "broken.cube") << "LUT_3D_SIZE 2\n0 0 0\n";
    const std::string paths[] = {(dir / "missing.cube").string(), (dir / "broken.cube").string(), dir.string()};
    Image src(floatLayout(kFrame));
    src.fill(halvorn_test::testPixel);
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        inst().setParam("outputLutPath", path);
        Image dst(floatLayout(kFrame));
        auto args = attachFrame(src, dst, 0.0);
        ASSERT_EQ(inst().render(args), kOfxStatOK);
        EXPECT_TRUE(ofxhost::samePixels(src, dst, kFrame));  // the copy road
    }
}

// Savers replace the file by rename every few milliseconds while frames
// render on several threads and the host purges its caches: every frame
// carries a whole version of the table.
TEST_F(RenderLutTest, FramesRenderedWhileTheFileIsReplacedAndPurgedAllCarryALut)
{
    constexpr int kThreads = 8;
    const std::filesystem::path path = dir / "storm.cube";
    halvorn_test::LutReplacementStorm storm(path, 2, std::chrono::milliseconds(2));

    Image src(floatLayout(kFrame));
    src.fill(halvorn_test::testPixel);
    std::vector<ofxhost::PluginInstance> instances;
    std::vector<Image> sources(kThreads, src), outputs(kThreads, Image(floatLayout(kFrame)));
    for (int t = 0; t < kThreads; ++t) {
        instances.push_back(plugin->createInstance(kOfxImageEffectContextFilter));
        switchEverythingOff(instances.back());
        instances.back().setParam("ioSpace", 1);
        instances.back().setParam("outputLutPath", path.string());
        instances.back().attach("Source", sources[t]);
        instances.back().attach("Output", outputs[t]);
    }
    std::atomic<bool> done{false};
    std::atomic<int> frames{0}, failed{0}, withoutLut{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; !done.load(); ++f) {
                if (instances[t].render({.time = double(f), .window = kFrame}) != kOfxStatOK)
                    failed.fetch_add(1);
                else if (halvorn_test::lutVersionOf(outputs[t], kFrame) < 0)
                    withoutLut.fetch_add(1);
                frames.fetch_add(1);
            }
        });
    threads.emplace_back([&] {
        while (!done.load()) {
            EXPECT_EQ(inst().purgeCaches(), kOfxStatOK);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // Enough frames and replacements, however slow the build.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((frames.load() < 200 || storm.replacements() < 100) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_GE(storm.replacements(), 100);
    EXPECT_GE(frames.load(), 200);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(withoutLut.load(), 0) << "of " << frames.load() << " frames";
}

}  // namespace

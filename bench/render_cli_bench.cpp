// What halvorn-render adds to the plug-in's own time, on a 3840 x 2160 EXR
// sequence of 16 frames (half RGBA, zip, made by the program from its test
// scene):
//   - OiioReadWrite: OpenImageIO alone reads every frame as float and writes
//     it again, the floor for any tool that passes frames through;
//   - ToolEverythingOff: the program renders the sequence with every stage
//     off (process start, bundle load and describe included), to hold
//     against OiioReadWrite (at most 20 % more);
//   - PluginSingleFrame: one frame of the default chain rendered in this
//     process through our host, images in memory: the plug-in's frame rate;
//   - ToolDefaults/jobs: the program rendering the sequence with the default
//     chain and N frames in flight, frames per second as items per second.
// Every figure is per frame (items_per_second = frames per second).
#include "host/ofx_host.h"

#include <benchmark/benchmark.h>

#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kFrames = 16;

const fs::path& workDir()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("halvorn_render_bench_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Runs halvorn-render, output discarded; throws when it fails.
void runTool(std::vector<std::string> args)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), HALVORN_RENDER_BINARY);
    args.insert(args.end(), {"--progress", "off"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    const bool started = posix_spawn(&pid, HALVORN_RENDER_BINARY, &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("halvorn-render failed");
}

// The source sequence, made once: the test scene through the default chain
// as half RGBA LogC4 codes, so every frame carries grain and compresses
// like a camera frame rather than like flat synthetic patches.
const std::string& sourcePattern()
{
    static const std::string pattern = [] {
        const std::string p = (workDir() / "src.%04d.exr").string();
        runTool({"--scene-size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--frames",
                 "1-" + std::to_string(kFrames), "--channels", "rgba", "--depth", "half", "-j", "4", "-o", p});
        return p;
    }();
    return pattern;
}

std::string frameFile(const std::string& pattern, int frame)
{
    char buf[4096];
    std::snprintf(buf, sizeof buf, pattern.c_str(), frame);
    return buf;
}

void BM_OiioReadWrite(benchmark::State& state)
{
    const std::string& src = sourcePattern();
    const std::string dst = (workDir() / "oiio.%04d.exr").string();
    std::vector<float> pixels;
    for (auto _ : state) {
        for (int f = 1; f <= kFrames; ++f) {
            auto in = OIIO::ImageInput::open(frameFile(src, f));
            if (!in) throw std::runtime_error(OIIO::geterror());
            const OIIO::ImageSpec spec = in->spec();
            pixels.resize(spec.image_pixels() * spec.nchannels);
            in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data());
            in->close();
            auto out = OIIO::ImageOutput::create(frameFile(dst, f));
            if (!out || !out->open(frameFile(dst, f), spec) ||
                !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
                throw std::runtime_error(OIIO::geterror());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ToolEverythingOff(benchmark::State& state)
{
    const std::string& src = sourcePattern();
    const std::string dst = (workDir() / "off.%04d.exr").string();
    for (auto _ : state)
        runTool({"-i", src, "-o", dst, "--set", "negStock=Off", "--set", "colorProcess=Off", "--set",
                 "halationIntensity=0", "-j", std::to_string(state.range(0))});
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ToolDefaults(benchmark::State& state)
{
    const std::string& src = sourcePattern();
    const std::string dst = (workDir() / "defaults.%04d.exr").string();
    for (auto _ : state) runTool({"-i", src, "-o", dst, "-j", std::to_string(state.range(0))});
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_PluginSingleFrame(benchmark::State& state)
{
    ofxhost::Host host;
    ofxhost::Plugin plugin = host.loadPlugin(HALVORN_BUNDLE_BINARY, 0);
    plugin.load();
    plugin.describe();
    plugin.describeInContext(kOfxImageEffectContextFilter);
    {
        ofxhost::PluginInstance inst = plugin.createInstance(kOfxImageEffectContextFilter);
        ofxhost::ImageLayout layout;
        layout.bounds = {0, 0, kWidth, kHeight};
        layout.premultiplication = kOfxImagePreMultiplied;
        ofxhost::Image src(layout), dst(layout);
        // The first source frame, so the chain sees the same content.
        auto in = OIIO::ImageInput::open(frameFile(sourcePattern(), 1));
        in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, src.pixel(0, kHeight - 1), 16, -src.rowBytes());
        inst.attach("Source", src);
        inst.attach("Output", dst);
        double time = 1.0;
        for (auto _ : state) {
            ofxhost::RenderArgs args;
            args.time = time++;
            args.window = layout.bounds;
            if (inst.render(args) != kOfxStatOK) throw std::runtime_error("render failed");
        }
    }
    plugin.unload();
    state.SetItemsProcessed(state.iterations());
}

const int kJobs[] = {1, 2, 4, 8, 16};

BENCHMARK(BM_OiioReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ToolEverythingOff)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PluginSingleFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ToolDefaults)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int j : kJobs)
            if (j <= static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) b->Arg(j);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(workDir(), ec);
    return 0;
}

// What halvorn-render adds to the plug-in's own time, on a 3840 x 2160 EXR
// sequence of 16 frames (half RGBA, made by the program from its test scene)
// in each of three compressions (the last argument: 0 zip, 1 piz, 2 none):
//   - OiioReadWrite: OpenImageIO alone reads every frame as float and writes
//     it again, the floor for any tool that passes frames through;
//   - ToolEverythingOff/jobs: the program with every stage off (process
//     start, bundle load and describe included); with one job it is held
//     against OiioReadWrite (at most 20 % more), with more it is the ceiling
//     that reading and writing alone leave for the frame rate;
//   - PluginFrames/N: the default chain rendered in this process through our
//     host, images in memory, N frames at once; N = 1 is the plug-in's
//     single-frame rate, larger N what the plug-in gives with no I/O at all;
//   - ToolDefaults/jobs: the program rendering the sequence with the default
//     chain and that many frames in flight, to hold against PluginFrames/1.
// Every figure is per frame: items_per_second is frames per second. The
// machine must be otherwise idle; the figures move with any other load.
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
#include <iterator>
#include <map>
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

// EXR compressions measured: OpenEXR's default (zip), a wavelet one (piz)
// and none, where reading and writing cost least.
const char* const kCompressions[] = {"zip", "piz", "none"};

// The source sequence, made once per compression: the test scene through
// the default chain as half RGBA LogC4 codes, so every frame carries grain
// and compresses like a camera frame rather than like flat patches.
const std::string& sourcePattern(int compression)
{
    static std::map<int, std::string> made;
    auto [it, fresh] = made.try_emplace(compression);
    if (fresh) {
        const char* name = kCompressions[compression];
        it->second = (workDir() / (std::string("src_") + name + ".%04d.exr")).string();
        runTool({"--scene-size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--frames",
                 "1-" + std::to_string(kFrames), "--channels", "rgba", "--depth", "half", "--compression", name, "-j",
                 "4", "-o", it->second});
    }
    return it->second;
}

std::string frameFile(const std::string& pattern, int frame)
{
    char buf[4096];
    std::snprintf(buf, sizeof buf, pattern.c_str(), frame);
    return buf;
}

void BM_OiioReadWrite(benchmark::State& state)
{
    const std::string& src = sourcePattern(static_cast<int>(state.range(0)));
    state.SetLabel(kCompressions[state.range(0)]);
    const std::string dst = (workDir() / "oiio.%04d.exr").string();
    std::vector<float> pixels;
    for (auto _ : state) {
        for (int f = 1; f <= kFrames; ++f) {
            auto in = OIIO::ImageInput::open(frameFile(src, f));
            if (!in) throw std::runtime_error(OIIO::geterror());
            const OIIO::ImageSpec imageSpec = in->spec();
            pixels.resize(imageSpec.image_pixels() * imageSpec.nchannels);
            in->read_image(0, 0, 0, imageSpec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data());
            in->close();
            auto out = OIIO::ImageOutput::create(frameFile(dst, f));
            if (!out || !out->open(frameFile(dst, f), imageSpec) ||
                !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
                throw std::runtime_error(OIIO::geterror());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ToolEverythingOff(benchmark::State& state)
{
    const std::string& src = sourcePattern(static_cast<int>(state.range(1)));
    state.SetLabel(kCompressions[state.range(1)]);
    const std::string dst = (workDir() / "off.%04d.exr").string();
    for (auto _ : state)
        runTool({"-i", src, "-o", dst, "--set", "negStock=Off", "--set", "colorProcess=Off", "--set",
                 "halationIntensity=0", "-j", std::to_string(state.range(0))});
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ToolDefaults(benchmark::State& state)
{
    const std::string& src = sourcePattern(static_cast<int>(state.range(1)));
    state.SetLabel(kCompressions[state.range(1)]);
    const std::string dst = (workDir() / "defaults.%04d.exr").string();
    for (auto _ : state) runTool({"-i", src, "-o", dst, "-j", std::to_string(state.range(0))});
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// N host threads, each rendering its own frames through its own instance,
// images in memory; N = 1 is the plug-in's single-frame rate.
void BM_PluginFrames(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    ofxhost::Host host;
    ofxhost::Plugin plugin = host.loadPlugin(HALVORN_BUNDLE_BINARY, 0);
    plugin.load();
    plugin.describe();
    plugin.describeInContext(kOfxImageEffectContextFilter);
    {
        ofxhost::ImageLayout layout;
        layout.bounds = {0, 0, kWidth, kHeight};
        layout.premultiplication = kOfxImagePreMultiplied;
        ofxhost::Image src(layout);
        // The first source frame, so the chain sees the same content.
        auto in = OIIO::ImageInput::open(frameFile(sourcePattern(0), 1));
        in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, src.pixel(0, kHeight - 1), 16, -src.rowBytes());
        // Reserved: clips hold the address of their attached image.
        std::vector<ofxhost::PluginInstance> instances;
        std::vector<ofxhost::Image> outputs;
        instances.reserve(static_cast<std::size_t>(threads));
        outputs.reserve(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t) {
            instances.push_back(plugin.createInstance(kOfxImageEffectContextFilter));
            outputs.emplace_back(layout);
            instances.back().attach("Source", src);
            instances.back().attach("Output", outputs.back());
        }
        for (auto _ : state) {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    ofxhost::RenderArgs args;
                    args.time = 1.0 + t;
                    args.window = layout.bounds;
                    if (instances[static_cast<std::size_t>(t)].render(args) != kOfxStatOK) std::abort();
                });
            for (std::thread& th : pool) th.join();
        }
    }
    plugin.unload();
    state.SetItemsProcessed(state.iterations() * threads);
}

const int kJobs[] = {1, 2, 4, 8, 16};

void compressions(benchmark::internal::Benchmark* b)
{
    for (int c = 0; c < static_cast<int>(std::size(kCompressions)); ++c) b->Arg(c);
}

void jobsAndCompressions(benchmark::internal::Benchmark* b)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int c = 0; c < static_cast<int>(std::size(kCompressions)); ++c)
        for (int j : kJobs)
            if (j <= cores) b->Args({j, c});
}

BENCHMARK(BM_OiioReadWrite)->Apply(compressions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ToolEverythingOff)->Apply(jobsAndCompressions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PluginFrames)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ToolDefaults)->Apply(jobsAndCompressions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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

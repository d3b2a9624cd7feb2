// What halvorn-render adds to the plug-in's own time, on a 3840 x 2160 EXR
// sequence of 16 frames (half RGBA, made by the program from its test scene)
// in each of three compressions (the last argument: 0 zip, 1 piz, 2 none):
//   - OiioLoop/threads: a plain loop of OpenImageIO alone, that many threads
//     each reading the next frame as float and writing it again, the floor
//     for any tool that passes frames through;
//   - ToolEverythingOff/jobs: the program with every stage off (process
//     start, bundle load and describe included);
//   - PluginFrames/N: the default chain rendered in this process through our
//     host, images in memory, N frames at once; N = 1 is the plug-in's
//     single-frame rate, larger N what the plug-in gives with no I/O at all;
//   - ToolDefaults/jobs: the program rendering the sequence with the default
//     chain and that many frames in flight;
//   - BeforeEverythingOff, BeforeDefaults: the same for another build of the
//     program named by HALVORN_RENDER_BEFORE (the one before a change), so
//     both are measured side by side under the same load.
// Every figure is per frame: items_per_second is frames per second. After
// the run a table sets the rates side by side per compression (medians over
// repetitions, best thread and job counts): every stage off against the
// loop (at most 1.2x its time), the default chain against the lower of the
// loop's and the plug-in's rate (at least 0.8x). On a shared machine run
// the repetitions interleaved, so every figure sees the same load:
//   render_cli_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include "host/ofx_host.h"

#include <benchmark/benchmark.h>

#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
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

// The program measured: the one built beside this benchmark, or another
// build named by HALVORN_RENDER (to measure a change against the program
// before it in the same way).
const char* toolBinary()
{
    const char* other = std::getenv("HALVORN_RENDER");
    return other && *other ? other : HALVORN_RENDER_BINARY;
}

// The build a change is set against, when one is named.
const char* beforeBinary()
{
    const char* before = std::getenv("HALVORN_RENDER_BEFORE");
    return before && *before ? before : nullptr;
}

// Runs halvorn-render (the one measured unless another is given), output
// discarded; throws when it fails.
void runTool(std::vector<std::string> args, const char* binary = toolBinary())
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), binary);
    args.insert(args.end(), {"--progress", "off"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    const bool started = posix_spawn(&pid, binary, &fa, nullptr, argv.data(), environ) == 0;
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

// One thread of the plain loop: the next frame, read as float into this
// thread's buffer and written again as the file was.
void copyFrames(const std::string& src, const std::string& dst, std::atomic<int>& next)
{
    std::vector<float> pixels;
    for (int f = next++; f <= kFrames; f = next++) {
        auto in = OIIO::ImageInput::open(frameFile(src, f));
        if (!in) throw std::runtime_error(OIIO::geterror());
        const OIIO::ImageSpec imageSpec = in->spec();
        pixels.resize(imageSpec.image_pixels() * imageSpec.nchannels);
        if (!in->read_image(0, 0, 0, imageSpec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()))
            throw std::runtime_error(in->geterror());
        in->close();
        auto out = OIIO::ImageOutput::create(frameFile(dst, f));
        if (!out || !out->open(frameFile(dst, f), imageSpec) ||
            !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
            throw std::runtime_error(OIIO::geterror());
    }
}

void BM_OiioLoop(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const std::string& src = sourcePattern(static_cast<int>(state.range(1)));
    state.SetLabel(kCompressions[state.range(1)]);
    const std::string dst = (workDir() / "oiio.%04d.exr").string();
    for (auto _ : state) {
        std::atomic<int> next{1};
        std::exception_ptr error;
        std::mutex errorMu;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                try {
                    copyFrames(src, dst, next);
                } catch (...) {
                    std::lock_guard lock(errorMu);
                    error = std::current_exception();
                }
            });
        for (std::thread& th : pool) th.join();
        if (error) std::rethrow_exception(error);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void everythingOff(benchmark::State& state, const char* binary, const char* name)
{
    const std::string& src = sourcePattern(static_cast<int>(state.range(1)));
    state.SetLabel(kCompressions[state.range(1)]);
    const std::string dst = (workDir() / (std::string(name) + ".%04d.exr")).string();
    for (auto _ : state)
        runTool({"-i", src, "-o", dst, "--set", "negStock=Off", "--set", "colorProcess=Off", "--set",
                 "halationIntensity=0", "-j", std::to_string(state.range(0))},
                binary);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void defaults(benchmark::State& state, const char* binary, const char* name)
{
    const std::string& src = sourcePattern(static_cast<int>(state.range(1)));
    state.SetLabel(kCompressions[state.range(1)]);
    const std::string dst = (workDir() / (std::string(name) + ".%04d.exr")).string();
    for (auto _ : state) runTool({"-i", src, "-o", dst, "-j", std::to_string(state.range(0))}, binary);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ToolEverythingOff(benchmark::State& state) { everythingOff(state, toolBinary(), "off"); }
void BM_ToolDefaults(benchmark::State& state) { defaults(state, toolBinary(), "defaults"); }
void BM_BeforeEverythingOff(benchmark::State& state) { everythingOff(state, beforeBinary(), "before_off"); }
void BM_BeforeDefaults(benchmark::State& state) { defaults(state, beforeBinary(), "before_defaults"); }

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

const int kLoopThreads[] = {1, 4, 8};
const int kOffJobs[] = {1, 4};
const int kDefaultJobs[] = {1, 2, 4};

int cores()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

template <std::size_t N>
void countsAndCompressions(benchmark::internal::Benchmark* b, const int (&counts)[N])
{
    for (int c = 0; c < static_cast<int>(std::size(kCompressions)); ++c)
        for (int n : counts)
            if (n <= cores()) b->Args({n, c});
}

void loopArgs(benchmark::internal::Benchmark* b) { countsAndCompressions(b, kLoopThreads); }
void offArgs(benchmark::internal::Benchmark* b) { countsAndCompressions(b, kOffJobs); }
void defaultArgs(benchmark::internal::Benchmark* b) { countsAndCompressions(b, kDefaultJobs); }

BENCHMARK(BM_OiioLoop)->Apply(loopArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ToolEverythingOff)->Apply(offArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PluginFrames)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ToolDefaults)->Apply(defaultArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void registerBefore()
{
    if (!beforeBinary()) return;
    benchmark::RegisterBenchmark("BM_BeforeEverythingOff", BM_BeforeEverythingOff)
        ->Apply(offArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_BeforeDefaults", BM_BeforeDefaults)
        ->Apply(defaultArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

// The console output, and every run's frame rate kept by benchmark and
// arguments for the table of ratios.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const auto rate = r.counters.find("items_per_second");
            if (rate == r.counters.end()) continue;
            rates_[r.run_name.function_name][r.run_name.args].push_back(rate->second.value);
        }
    }

    // The median over repetitions of the best count (threads, jobs) for one
    // compression; for PluginFrames, N = 1. 0 when it did not run.
    double best(const std::string& name, int compression) const
    {
        const auto runs = rates_.find(name);
        if (runs == rates_.end()) return 0;
        double top = 0;
        for (const auto& [args, values] : runs->second) {
            const std::size_t slash = args.find('/');
            const bool plugin = compression < 0;
            if (plugin ? args != "1" : (slash == std::string::npos || std::stoi(args.substr(slash + 1)) != compression))
                continue;
            std::vector<double> v = values;
            std::sort(v.begin(), v.end());
            top = std::max(top, v[v.size() / 2]);
        }
        return top;
    }

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> rates_;
};

void printRatios(const RateReporter& rates)
{
    const double plugin = rates.best("BM_PluginFrames", -1);
    std::printf("\nframes per second (median of repetitions, best threads/jobs); plug-in alone %.2f\n", plugin);
    const bool before = beforeBinary() != nullptr;
    std::printf("%-6s %8s %8s %8s %10s %12s", "", "loop", "off", "def", "off/loop", "def/min");
    if (before) std::printf(" %8s %8s %10s %12s", "off was", "def was", "off/loop", "def/min");
    std::printf("\n");
    for (int c = 0; c < static_cast<int>(std::size(kCompressions)); ++c) {
        const double loop = rates.best("BM_OiioLoop", c);
        const double floor = plugin > 0 ? std::min(loop, plugin) : loop;
        auto row = [&](const char* off, const char* defaults) {
            const double o = rates.best(off, c), d = rates.best(defaults, c);
            std::printf(" %8.2f %8.2f %10.2f %12.2f", o, d, loop > 0 ? o / loop : 0.0, floor > 0 ? d / floor : 0.0);
        };
        std::printf("%-6s %8.2f", kCompressions[c], loop);
        row("BM_ToolEverythingOff", "BM_ToolDefaults");
        if (before) row("BM_BeforeEverythingOff", "BM_BeforeDefaults");
        std::printf("\n");
    }
    std::printf("goals: off/loop >= %.2f (within 1.2x the loop's time), def/min >= 0.80\n", 1.0 / 1.2);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerBefore();
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(workDir(), ec);
    return 0;
}

// The GPU road against the CPU road on one UHD RGBA float frame with every
// stage on, side by side in one run, both through the real bundle loaded by
// our host. The GPU road's images stay on the device between frames, as a
// GPU host keeps them, so its time is the render action plus the wait for
// the queue; the CPU road renders from and into host memory. The first GPU
// frame (which compiles the kernels) is rendered before timing starts.
//
// BM_EncoderTraffic renders the same frame with the GPU renderer linked into
// this program, on a queue that profiles, and prints per kernel the device
// time and the global-memory bytes its dispatches read and write; the
// counters give the frame's bytes and the time a GPU of 500 GB/s would need
// to move them.

//   build/bench/gpu_road_bench [--benchmark_filter=...]
// HALVORN_BENCH_OPENCL_DEVICE names the device (index or name part).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gpu/gpu_renderer.h"
#include "host/device_images.h"
#include "host/host.h"
#include "host/image.h"
#include "host/opencl_device.h"
#include "host/plugin.h"
#include "host/plugin_instance.h"
#include "lut/output_lut_cache.h"
#include "plugin/frame_plan.h"
#include "plugin/frame_settings.h"

namespace {

constexpr OfxRectI kUhd{0, 0, 3840, 2160};

std::filesystem::path cubePath()
{
    return std::filesystem::temp_directory_path() / ("halvorn_gpu_bench_" + std::to_string(::getpid()) + ".cube");
}

void writeCube(const std::filesystem::path& path)
{
    std::ofstream out(path);
    constexpr int n = 33;
    out << "LUT_3D_SIZE " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                out << std::pow(r / double(n - 1), 0.9) << " " << g / double(n - 1) << " "
                    << std::pow(b / double(n - 1), 1.1) << "\n";
}

// Every stage on: flicker, detail, bloom, halation, grain, the look with the
// scene fit, weave, black and white and the output LUT.
sorvel::RawParams everyStage()
{
    sorvel::RawParams p;
    p.negStock = 10;
    p.ioSpace = 0;
    p.colorProcess = 2;  // "Dure Look Standard"
    p.colorIntensity = 1.0;
    p.detail = 0.7;
    p.grainIntensity = 0.8;
    p.halationIntensity = 0.7;
    p.gateWeave = 0.5;
    p.flicker = 0.5;
    p.bloom = 0.6;
    p.blackWhite = 0.2;
    p.outputLutPath = cubePath().string();
    p.outputLutStrength = 0.8;
    p.outputLutDomain = 1;
    return p;
}

void setParams(const ofxhost::PluginInstance& inst, const sorvel::RawParams& p)
{
    inst.setParam("negStock", p.negStock);
    inst.setParam("ioSpace", p.ioSpace);
    inst.setParam("colorProcess", p.colorProcess);
    inst.setParam("colorIntensity", p.colorIntensity);
    inst.setParam("detail", p.detail);
    inst.setParam("grainIntensity", p.grainIntensity);
    inst.setParam("halationIntensity", p.halationIntensity);
    inst.setParam("gateWeave", p.gateWeave);
    inst.setParam("flicker", p.flicker);
    inst.setParam("bloom", p.bloom);
    inst.setParam("blackWhite", p.blackWhite);
    inst.setParam("outputLutPath", p.outputLutPath);
    inst.setParam("outputLutStrength", p.outputLutStrength);
    inst.setParam("outputLutDomain", p.outputLutDomain);
}

struct Session {
    Session() : plugin(host.loadPlugin(HALVORN_BUNDLE_BINARY, 0))
    {
        writeCube(cubePath());
        plugin.load();
        plugin.describe();
        plugin.describeInContext(kOfxImageEffectContextFilter);
        instance.emplace(plugin.createInstance(kOfxImageEffectContextFilter));
        setParams(*instance, everyStage());
        ofxhost::ImageLayout layout;
        layout.bounds = kUhd;
        src.emplace(layout);
        dst.emplace(layout);
        src->fill([](int x, int y) {
            return std::array<double, 4>{0.1 + 0.8 * x / kUhd.x2, 0.05 + 0.9 * y / kUhd.y2,
                                         0.2 + 1.5 * ((x * 7 + y * 3) % 101) / 100.0, 1.0};
        });
        instance->attach("Source", *src);
        instance->attach("Output", *dst);
        if (!ofxhost::OpenCLDevice::devices().empty()) {
            const char* which = std::getenv("HALVORN_BENCH_OPENCL_DEVICE");
            device = ofxhost::OpenCLDevice::open(which ? which : "");
            resident.emplace(*device);
            resident->upload(*src);
            resident->upload(*dst);
        }
    }
    ~Session()
    {
        instance.reset();
        resident.reset();
        plugin.unload();
        std::filesystem::remove(cubePath());
    }

    OfxStatus render(bool gpu, double time) const
    {
        ofxhost::RenderArgs args;
        args.time = time;
        args.window = kUhd;
        if (gpu) {
            args.openCL = device.get();
            args.resident = &*resident;
        }
        return instance->render(args);
    }

    ofxhost::Host host;
    ofxhost::Plugin plugin;
    std::optional<ofxhost::PluginInstance> instance;
    std::optional<ofxhost::Image> src, dst;
    std::unique_ptr<ofxhost::OpenCLDevice> device;
    std::optional<ofxhost::DeviceImages> resident;
};

Session& session()
{
    static Session s;
    return s;
}

// range(0): 0 the CPU road, 1 the GPU road.
void BM_UhdEveryStage(benchmark::State& state)
{
    Session& s = session();
    const bool gpu = state.range(0) == 1;
    if (gpu && !s.device) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    if (s.render(gpu, 0.0) != kOfxStatOK) {  // the GPU road compiles its kernels here
        state.SkipWithError(gpu ? "the GPU road refused the frame" : "the CPU road failed");
        return;
    }
    double time = 1.0;
    for (auto _ : state) {
        if (s.render(gpu, time) != kOfxStatOK) {
            state.SkipWithError("a frame failed");
            break;
        }
        time += 1.0;
    }
    state.SetLabel(gpu ? "GPU road on " + s.device->info().name : "CPU road");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UhdEveryStage)->ArgName("gpu")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_EncoderTraffic(benchmark::State& state)
{
    Session& s = session();
    if (!s.device || !sorvel::gpuRoadAvailable()) {
        state.SkipWithError("no GPU road in this build or no OpenCL device");
        return;
    }
    sorvel::RawParams raw = everyStage();
    raw.ioSpace = static_cast<int>(state.range(0));
    sorvel::FrameSettings settings;
    sorvel::applyParams(raw, settings);
    settings.time = 1.0;
    if (sorvel::outputLutRequested(settings)) settings.outputLut = sorvel::loadCachedOutputLut(settings.outputLutPath);
    sorvel::FrameGeometry g;
    g.W = kUhd.x2;
    g.H = kUhd.y2;
    g.srcBounds = g.dstBounds = g.renderWindow = kUhd;
    g.srcRowBytes = g.dstRowBytes = s.src->rowBytes();
    const sorvel::FramePlan plan = sorvel::planFrame(settings, g);
    sorvel::GpuFrameParams params;
    params.W = g.W;
    params.H = g.H;
    params.plan = &plan;
    const std::unique_ptr<ofxhost::OpenCLDevice> profiled = ofxhost::OpenCLDevice::open(s.device->info().name, true);
    ofxhost::DeviceImages images(*profiled);
    images.upload(*s.src);
    images.upload(*s.dst);
    void* src = images.find(&*s.src)->buffer;
    void* dst = images.find(&*s.dst)->buffer;
    const auto frame = [&] {
        const bool done = sorvel::gpuRenderFrame(profiled->queue(), src, dst, params);
        profiled->finish();
        return done;
    };
    if (!frame()) {  // a new context: the kernels are built here
        state.SkipWithError("the in-process GPU renderer refused the frame");
        return;
    }
    for (auto _ : state) frame();
    struct Kernel {
        int dispatches = 0;
        std::uint64_t bytes = 0, nanoseconds = 0;
    };
    std::map<std::string, Kernel> perKernel;
    std::uint64_t total = 0, busy = 0;
    for (const sorvel::gpu::DispatchTraffic& t : sorvel::gpuLastFrameTraffic()) {
        Kernel& k = perKernel[t.kernel];
        ++k.dispatches;
        k.bytes += t.readBytes + t.writtenBytes;
        k.nanoseconds += t.nanoseconds;
        total += t.readBytes + t.writtenBytes;
        busy += t.nanoseconds;
    }
    std::printf("  %-22s %10s %10s %12s\n", "kernel", "dispatches", "ms", "MB");
    for (const auto& [name, k] : perKernel)
        std::printf("  %-22s %10d %10.2f %12.1f\n", name.c_str(), k.dispatches, k.nanoseconds / 1e6, k.bytes / 1e6);
    constexpr double kBandwidth = 500e9;
    state.counters["MB/frame"] = double(total) / 1e6;
    state.counters["ms@500GB/s"] = 1e3 * double(total) / kBandwidth;
    state.counters["kernel ms"] = double(busy) / 1e6;
}
// LogC4, the working curve, and S-Log3 with its gamut, whose curves run in
// the decode and encode kernels.
BENCHMARK(BM_EncoderTraffic)->ArgName("io")->Arg(0)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

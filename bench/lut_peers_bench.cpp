// The output-LUT and look stages on UHD float planes beside libavfilter's
// lut3d filter (tetrahedral, planar float, in place) with the same table on
// the same planes: the output table on values in its domain, the look's
// table on the LogC4 codes the look stage looks up. The filter runs on its
// own slice threads, as many as the pool has workers. Every run starts from
// the same planes, restored outside the timing. For one or two cores run the
// binary under taskset.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "colour/colorspace.h"
#include "looks/look_apply.h"
#include "looks/print_catalogue.h"
#include "lut/lut3d.h"
#include "lut/output_lut_cache.h"
#include "output_table.h"
#include "parallel/parallel_pool.h"

namespace {

using namespace sorvel;

constexpr int kW = 3840;
constexpr int kH = 2160;
constexpr std::size_t kN = static_cast<std::size_t>(kW) * kH;
constexpr PrintProcess kLook = kProcessKodak2383;

struct Planes {
    std::vector<float> R, G, B;
};

template <class Distribution>
Planes randomPlanes(unsigned seed, Distribution dist) {
    std::mt19937 rng(seed);
    Planes p{std::vector<float>(kN), std::vector<float>(kN), std::vector<float>(kN)};
    for (std::size_t i = 0; i < kN; ++i) {
        p.R[i] = dist(rng);
        p.G[i] = dist(rng);
        p.B[i] = dist(rng);
    }
    return p;
}

// Values spread over the unit cube, as an output table sees them.
Planes unitPlanes() { return randomPlanes(5, std::uniform_real_distribution<float>(0.0f, 1.0f)); }

// Scene-linear values from deep shadow to bright highlights.
Planes scenePlanes() { return randomPlanes(11, std::lognormal_distribution<float>(-1.7f, 1.6f)); }

Planes logC4Codes(const Planes& scene) {
    Planes p = scene;
    for (std::vector<float>* c : {&p.R, &p.G, &p.B})
        for (float& v : *c) v = static_cast<float>(logc4::encode(v));
    return p;
}

// The table as a .cube file for the filter, removed again at the end.
class CubeFile {
public:
    explicit CubeFile(const LUT3D& lut) {
        char name[] = "/tmp/halvorn-bench-XXXXXX.cube";
        const int fd = mkstemps(name, 5);
        if (fd < 0) return;
        path_ = name;
        FILE* f = fdopen(fd, "w");
        std::fprintf(f, "LUT_3D_SIZE %d\n", lut.size);
        std::fprintf(f, "DOMAIN_MIN %.9g %.9g %.9g\n", lut.domainMin.r, lut.domainMin.g, lut.domainMin.b);
        std::fprintf(f, "DOMAIN_MAX %.9g %.9g %.9g\n", lut.domainMax.r, lut.domainMax.g, lut.domainMax.b);
        for (const RGB& e : lut.data) std::fprintf(f, "%.9g %.9g %.9g\n", e.r, e.g, e.b);
        std::fclose(f);
    }
    ~CubeFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    CubeFile(const CubeFile&) = delete;
    CubeFile& operator=(const CubeFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// buffer -> lut3d -> buffersink on planar float RGB frames that wrap the
// planes, so the filter works in place on them as the stages do.
class Lut3dFilter {
public:
    Lut3dFilter(const std::string& cubePath, int threads) {
        graph_ = avfilter_graph_alloc();
        if (graph_ == nullptr) return;
        graph_->nb_threads = threads;
        const std::string args = "video_size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                                 ":pix_fmt=" + std::to_string(AV_PIX_FMT_GBRPF32LE) + ":time_base=1/24:pixel_aspect=1/1";
        const std::string lut = "file=" + cubePath + ":interp=tetrahedral";
        AVFilterContext* f = nullptr;
        ok_ = avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&f, avfilter_get_by_name("lut3d"), "lut3d", lut.c_str(), nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) >= 0 &&
              avfilter_link(src_, 0, f, 0) >= 0 && avfilter_link(f, 0, sink_, 0) >= 0 &&
              avfilter_graph_config(graph_, nullptr) >= 0 && f->inputs[0]->format == AV_PIX_FMT_GBRPF32LE &&
              f->outputs[0]->format == AV_PIX_FMT_GBRPF32LE;
    }
    ~Lut3dFilter() { avfilter_graph_free(&graph_); }
    Lut3dFilter(const Lut3dFilter&) = delete;
    Lut3dFilter& operator=(const Lut3dFilter&) = delete;

    // Runs the filter over the planes; false unless it ran in place.
    bool run(Planes& p) {
        AVFrame* in = av_frame_alloc();
        in->format = AV_PIX_FMT_GBRPF32LE;
        in->width = kW;
        in->height = kH;
        in->pts = pts_++;
        float* planes[3] = {p.G.data(), p.B.data(), p.R.data()};  // the format's plane order
        for (int c = 0; c < 3; ++c) {
            in->data[c] = reinterpret_cast<uint8_t*>(planes[c]);
            in->linesize[c] = kW * static_cast<int>(sizeof(float));
            in->buf[c] = av_buffer_create(in->data[c], kN * sizeof(float), [](void*, uint8_t*) {}, nullptr, 0);
        }
        // Handed over without a reference kept, so the filter may write in place.
        bool inPlace = av_buffersrc_add_frame_flags(src_, in, 0) >= 0;
        av_frame_free(&in);
        AVFrame* out = av_frame_alloc();
        inPlace = inPlace && av_buffersink_get_frame(sink_, out) >= 0 && out->data[0] == reinterpret_cast<uint8_t*>(planes[0]);
        av_frame_free(&out);
        return inPlace;
    }
    bool ok() const { return ok_; }

private:
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* src_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    bool ok_ = false;
    int64_t pts_ = 0;
};

template <class Stage>
void timeRestoring(benchmark::State& state, const Planes& start, Stage stage) {
    Planes p = start;
    for (auto _ : state) {
        if (!stage(p)) {
            state.SkipWithError("the stage did not run");
            return;
        }
        benchmark::ClobberMemory();
        state.PauseTiming();
        p = start;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kN));
}

void ffmpegOn(benchmark::State& state, const LUT3D& lut, const Planes& start) {
    const CubeFile cube(lut);
    Lut3dFilter filter(cube.path(), ParallelPool::instance().threadCount());
    if (cube.path().empty() || !filter.ok()) {
        state.SkipWithError("no lut3d filter graph for planar float");
        return;
    }
    timeRestoring(state, start, [&](Planes& p) { return filter.run(p); });
}

void ffmpegOutputTable(benchmark::State& state) { ffmpegOn(state, warmOutputTable(33), unitPlanes()); }

void ffmpegLookTable(benchmark::State& state) { ffmpegOn(state, printLut(kLook), logC4Codes(scenePlanes())); }

void outputLutStage(benchmark::State& state) {
    const LUT3D lut = warmOutputTable(33);
    timeRestoring(state, unitPlanes(), [&](Planes& p) {
        applyCubeLut(p.R, p.G, p.B, kW, kH, 1.0, lut);
        return true;
    });
}

void lookStage(benchmark::State& state) {
    printLut(kLook);
    timeRestoring(state, scenePlanes(), [&](Planes& p) {
        applyPrintProcess(p.R.data(), p.G.data(), p.B.data(), kW, kH, 1.0, kLook);
        return true;
    });
}

BENCHMARK(outputLutStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpegOutputTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lookStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpegLookTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

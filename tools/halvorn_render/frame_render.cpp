#include "tools/halvorn_render/frame_render.h"

#include "tools/halvorn_render/frame_pipeline.h"
#include "tools/halvorn_render/compare.h"
#include "tools/halvorn_render/interrupt.h"
#include "tools/halvorn_render/job_limit.h"
#include "tools/halvorn_render/labels.h"
#include "tools/halvorn_render/output_file.h"
#include "tools/halvorn_render/progress.h"
#include "tools/halvorn_render/resume.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace halvorn_render {

std::vector<RenderWorker> makeWorkers(const RunContext& context, int count, bool withBefore)
{
    ParamSettings before = context.settings;
    if (withBefore) {
        const ParamSettings off = everyEffectOff(context.session.description());
        before.insert(before.end(), off.begin(), off.end());
    }
    std::vector<RenderWorker> workers;
    workers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        RenderWorker& w = workers.emplace_back(context.session.createInstance());
        applySettings(w.instance, context.settings);
        if (withBefore) {
            w.beforeInstance.emplace(context.session.createInstance());
            applySettings(*w.beforeInstance, before);
        }
    }
    return workers;
}

SourceImage& atScale(SourceImage& full, double s, SourceImage& store)
{
    if (s == 1.0) return full;
    store.info = full.info;
    store.info.dataWindow = scaled(full.info.dataWindow, s);
    store.info.displayWindow = scaled(full.info.displayWindow, s);
    const ofxhost::ImageLayout& layout = full.pixels.layout();
    ensureLayout(store.pixels, topDownLayout(toOfx(store.info.dataWindow, store.info.displayWindow), layout.components,
                                             layout.premultiplication, layout.pixelAspectRatio));
    OIIO::ImageBuf dst = wrap(store.pixels, store.info.displayWindow);
    const OIIO::ImageBuf src = wrapForReading(full.pixels, full.info.displayWindow);
    if (!OIIO::ImageBufAlgo::resize(dst, src))
        throw std::runtime_error("resizing the source failed: " + dst.geterror());
    return store;
}

OfxRectI renderWindow(const SourceImage& scaledSource, const std::optional<PixelRect>& window, double s)
{
    const OfxRectI bounds = scaledSource.pixels.bounds();
    if (!window) return bounds;
    const PixelRect w = s == 1.0 ? *window : scaled(*window, s);
    const OfxRectI r = intersect(toOfx(w, scaledSource.info.displayWindow), bounds);
    if (isEmpty(r)) throw std::invalid_argument("--window: the region lies outside the image");
    return r;
}

void renderImage(const ofxhost::PluginInstance& instance, ofxhost::Image& source, ofxhost::Image& output,
                 const OfxRectI& outBounds, double time, const OfxRectI& window, double s,
                 const ofxhost::OpenCLDevice* gpu)
{
    const ofxhost::ImageLayout& layout = source.layout();
    ensureLayout(output,
                 topDownLayout(outBounds, layout.components, layout.premultiplication, layout.pixelAspectRatio));
    instance.attach(kSourceClip, source);
    instance.attach(kOutputClip, output);
    renderFrame(instance, time, window, s, gpu);
}

namespace {

// Frames read and written at once beside those rendering. The image
// libraries spread each read and write over their own threads, but each
// read converts its samples to float on the calling thread, and a write's
// encode, file writes and flush to disk leave most of them idle: three of
// each keep the disk and the codecs busy (four gain little more for another
// 500 MB at 4K).
constexpr int kSequenceReaders = 3;
constexpr int kSequenceWriters = 3;
// Files encoded and waiting for the disk before the frame is put in place:
// the flush of one runs while the next ones are encoded, and each holds a
// file descriptor and its dirty pages, no image.
constexpr int kSequenceFinishing = 2 * kSequenceWriters;

// A frame read from disk and, at a render scale below 1, its proxy copy.
struct FrameInput {
    SourceImage read;
    SourceImage scaled;
    SourceImage* source = nullptr;
};

// A rendered frame waiting for its writer, with what the write needs of its
// source (which the next frame may already be read into).
struct FrameOutput {
    ofxhost::Image pixels{ofxhost::ImageLayout{}};
    ImageFileInfo like;
    OfxRectI window{};
};

// Frames are read and written while `jobs` render; a still has nothing to
// read. A frame the effect leaves alone is written from its input buffer,
// so the writers may hold inputs too.
PipelineShape sequenceShape(int jobs, bool still)
{
    PipelineShape shape;
    shape.readers = still ? 0 : kSequenceReaders;
    shape.renderers = jobs;
    shape.writers = kSequenceWriters;
    shape.inputs = still ? 0 : jobs + shape.readers + shape.writers;
    shape.outputs = jobs + shape.writers;
    shape.finishing = kSequenceFinishing;
    return shape;
}

long long pixelsOf(const PixelRect& r)
{
    return static_cast<long long>(r.width) * r.height;
}

}  // namespace

int renderSequence(const RunContext& context, const SequenceJob& job)
{
    const int count = static_cast<int>(job.frames.size());
    const double s = context.renderScale;
    // A still is scaled once for every frame.
    SourceImage scaledStill;
    SourceImage* still = job.still ? &atScale(*job.still, s, scaledStill) : nullptr;

    // What a frame in flight holds of its own: its output (and a split's
    // before image) and, in a sequence, the frame read from disk and its
    // proxy copy; the frames being read and written beside those rendering
    // hold images only.
    const PixelRect read =
        still ? still->info.dataWindow : probeImage(framePath(*job.input, job.frames.front()), context.maxPixels).dataWindow;
    const long long rendered = still ? pixelsOf(read) : pixelsOf(scaled(read, s));
    const long long inputPixels = still ? 0 : pixelsOf(read) + (s == 1.0 ? 0 : rendered);
    const int channels = still ? still->pixels.componentCount() : 4;
    const std::size_t perFrame = frameBytes(rendered * (job.compare ? 2 : 1) + inputPixels, channels, rendered);
    const PipelineShape extra = sequenceShape(0, still != nullptr);
    const std::size_t shared = frameBytes(inputPixels * extra.inputs + rendered * extra.outputs, channels, 0);
    int jobs = boundJobs(context.jobs, count, perFrame, shared);

    const std::vector<int> frames = job.skipExisting ? framesToRender(job.output, job.frames, jobs, context.maxPixels) : job.frames;
    const int left = static_cast<int>(frames.size());
    jobs = std::min(jobs, std::max(1, left));
    const PipelineShape shape = sequenceShape(jobs, still != nullptr);
    std::vector<RenderWorker> workers = makeWorkers(context, jobs, job.compare);
    std::vector<FrameInput> inputs(static_cast<std::size_t>(shape.inputs));
    std::vector<FrameOutput> outputs(static_cast<std::size_t>(shape.outputs));
    std::optional<LabelFont> font;
    if (job.compare) font.emplace(job.font);

    Progress progress(left, "frame", context.progress);
    // Files encoded and not yet in place; those a failure leaves behind are
    // removed when this goes.
    std::vector<std::unique_ptr<OutputFile>> encoded(static_cast<std::size_t>(left));
    // Files put in place whose replaced files are still to be freed: the
    // writers free them between frames, off the finisher's ordered path.
    std::mutex retiredMu;
    std::vector<std::unique_ptr<OutputFile>> retired;
    auto freeRetired = [&] {
        std::vector<std::unique_ptr<OutputFile>> batch;  // freed after the lock is let go
        std::lock_guard lock(retiredMu);
        batch.swap(retired);
    };
    PipelineWork work;
    work.read = [&](int item, int i) {
        FrameInput& in = inputs[static_cast<std::size_t>(i)];
        readImage(framePath(*job.input, frames[static_cast<std::size_t>(item)]), in.read, context.maxPixels,
                  context.pixelAspect);
        in.source = &atScale(in.read, s, in.scaled);
    };
    auto renderOne = [&](int item, int i, int o, int w) {
        RenderWorker& worker = workers[static_cast<std::size_t>(w)];
        const int frame = frames[static_cast<std::size_t>(item)];
        SourceImage& source = i < 0 ? *still : *inputs[static_cast<std::size_t>(i)].source;
        const OfxRectI bounds = source.pixels.bounds();
        const OfxRectI window = renderWindow(source, context.window, s);
        // As hosts do, a frame the effect leaves alone is not rendered.
        if (!job.compare && isIdentity(worker.instance, frame, window, s)) return Written::Input;
        FrameOutput& out = outputs[static_cast<std::size_t>(o)];
        const ofxhost::OpenCLDevice* gpu = context.session.gpu();
        renderImage(worker.instance, source.pixels, out.pixels, bounds, frame, window, s, gpu);
        if (job.compare) {
            renderImage(*worker.beforeInstance, source.pixels, worker.before, bounds, frame, window, s, gpu);
            composeSplit(out.pixels, worker.before, source.info.displayWindow, window, job.split, *font);
        }
        out.like = source.info;
        out.window = window;
        return Written::Output;
    };
    // The last frame rendered (no other still rendering) gives the plug-in's
    // idle working planes back before its writer's encoder takes buffers of
    // its own: one frame's peak is its render, not render and encode.
    std::atomic<int> framesRendered{0};
    work.render = [&](int item, int i, int o, int w) {
        const Written what = renderOne(item, i, o, w);
        if (framesRendered.fetch_add(1) + 1 == left) workers.front().instance.purgeCaches();
        return what;
    };
    work.write = [&](int item, Written what, int b) {
        const std::string path = framePath(job.output, frames[static_cast<std::size_t>(item)]);
        freeRetired();
        std::unique_ptr<OutputFile>& file = encoded[static_cast<std::size_t>(item)];
        if (what == Written::Input) {
            const SourceImage& source = b < 0 ? *still : *inputs[static_cast<std::size_t>(b)].source;
            file = encodeImage(path, source.pixels, renderWindow(source, context.window, s), source.info, job.format);
        } else {
            const FrameOutput& out = outputs[static_cast<std::size_t>(b)];
            file = encodeImage(path, out.pixels, out.window, out.like, job.format);
        }
    };
    work.finish = [&](int item) {
        std::unique_ptr<OutputFile> file = std::move(encoded[static_cast<std::size_t>(item)]);
        file->commit();
        progress.itemDone(framePath(job.output, frames[static_cast<std::size_t>(item)]));
        std::lock_guard lock(retiredMu);
        retired.push_back(std::move(file));
    };
    const int written = runPipeline(left, shape, work, [] { return stopRequested(); });
    progress.finish();
    return written;
}

}  // namespace halvorn_render

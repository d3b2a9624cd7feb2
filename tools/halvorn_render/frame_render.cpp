#include "tools/halvorn_render/frame_render.h"

#include "tools/halvorn_render/batch.h"
#include "tools/halvorn_render/compare.h"
#include "tools/halvorn_render/interrupt.h"
#include "tools/halvorn_render/job_limit.h"
#include "tools/halvorn_render/labels.h"
#include "tools/halvorn_render/progress.h"
#include "tools/halvorn_render/resume.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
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

// What a frame in flight holds of its own: its output (and a split's before
// image) and, in a sequence, the frame read from disk and its proxy copy.
std::size_t sequenceFrameBytes(const SequenceJob& job, const SourceImage* still, double s, std::int64_t maxPixels)
{
    auto pixels = [](const PixelRect& r) { return static_cast<long long>(r.width) * r.height; };
    const PixelRect read = still ? still->info.dataWindow : probeImage(framePath(*job.input, job.frames.front()), maxPixels).dataWindow;
    const long long rendered = still ? pixels(read) : pixels(scaled(read, s));
    long long images = rendered * (job.compare ? 2 : 1);
    if (!still) images += pixels(read) + (s == 1.0 ? 0 : rendered);
    return frameBytes(images, still ? still->pixels.componentCount() : 4, rendered);
}

}  // namespace

int renderSequence(const RunContext& context, const SequenceJob& job)
{
    const int count = static_cast<int>(job.frames.size());
    const double s = context.renderScale;
    // A still is scaled once for every frame.
    SourceImage scaledStill;
    SourceImage* still = job.still ? &atScale(*job.still, s, scaledStill) : nullptr;
    int jobs = boundJobs(context.jobs, count, sequenceFrameBytes(job, still, s, context.maxPixels));
    const std::vector<int> frames = job.skipExisting ? framesToRender(job.output, job.frames, jobs, context.maxPixels) : job.frames;
    const int left = static_cast<int>(frames.size());
    jobs = std::min(jobs, std::max(1, left));
    std::vector<RenderWorker> workers = makeWorkers(context, jobs, job.compare);
    std::optional<LabelFont> font;
    if (job.compare) font.emplace(job.font);

    Progress progress(left, "frame", context.progress);
    const int written = runBatch(
        left, jobs,
        [&](int item, int w) {
            RenderWorker& worker = workers[static_cast<std::size_t>(w)];
            const int frame = frames[static_cast<std::size_t>(item)];
            SourceImage* source = still;
            if (!source) {
                readImage(framePath(*job.input, frame), worker.source, context.maxPixels, context.pixelAspect);
                source = &atScale(worker.source, s, worker.scaled);
            }
            const OfxRectI bounds = source->pixels.bounds();
            const OfxRectI window = renderWindow(*source, context.window, s);
            const std::string path = framePath(job.output, frame);
            // As hosts do, a frame the effect leaves alone is not rendered.
            if (!job.compare && isIdentity(worker.instance, frame, window, s)) {
                writeImage(path, source->pixels, window, source->info, job.format);
                progress.itemDone(path);
                return;
            }
            const ofxhost::OpenCLDevice* gpu = context.session.gpu();
            renderImage(worker.instance, source->pixels, worker.output, bounds, frame, window, s, gpu);
            if (job.compare) {
                renderImage(*worker.beforeInstance, source->pixels, worker.before, bounds, frame, window, s, gpu);
                composeSplit(worker.output, worker.before, source->info.displayWindow, window, job.split, *font);
            }
            writeImage(path, worker.output, window, source->info, job.format);
            progress.itemDone(path);
        },
        [] { return stopRequested(); });
    progress.finish();
    return written;
}

}  // namespace halvorn_render

// halvorn-render: renders stills, sequences, before/after splits and contact
// sheets through the Halvorn OpenFX bundle. Exit status: 0 done, 1 a file or
// render failed, 2 the command line asked for something invalid, 128 + the
// signal when stopped by Ctrl-C or SIGTERM.
#include "tools/halvorn_render/contact_sheet.h"
#include "tools/halvorn_render/effect_session.h"
#include "tools/halvorn_render/frame_render.h"
#include "tools/halvorn_render/image_io.h"
#include "tools/halvorn_render/interrupt.h"
#include "tools/halvorn_render/job_limit.h"
#include "tools/halvorn_render/options.h"
#include "tools/halvorn_render/output_file.h"
#include "tools/halvorn_render/param_settings.h"
#include "tools/halvorn_render/sequence.h"
#include "tools/halvorn_render/test_scene.h"
#include "tools/halvorn_render/view_lut.h"

#include <malloc.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvorn_render {

namespace {

// The I/O space whose code values are already display-referred.
constexpr const char* kDisplaySpaceLabel = "Rec709 G2.4";
constexpr const char* kLogC4DomainLabel = "LogC4";

bool wantsView(const Options& o, const OutputFormat& format, const ofxhost::ParamSet& description,
               const ParamSettings& settings)
{
    if (o.view != ViewMode::Auto) return o.view == ViewMode::On;
    if (format.format != "png" && format.format != "jpeg") return false;
    if (!stringValue(description, settings, kLutPathParam).empty()) return false;
    const auto spaces = menuLabels(description, kIOSpaceParam);
    const int io = choiceIndex(description, settings, kIOSpaceParam);
    return !(io >= 0 && static_cast<std::size_t>(io) < spaces.size() &&
             spaces[static_cast<std::size_t>(io)] == kDisplaySpaceLabel);
}

std::vector<int> chooseFrames(const Options& o, const std::optional<FramePattern>& input)
{
    if (!o.frames.empty()) return parseFrameRange(o.frames);
    if (input && input->numbered) {
        std::vector<int> frames = framesOnDisk(*input);
        if (frames.empty()) throw std::runtime_error("no frames of \"" + input->text + "\" on disk (or give --frames)");
        return frames;
    }
    return {1};
}

PixelRect defaultCrop(const Options& o, const SourceImage& source)
{
    if (o.input.empty()) return sceneLampCrop(o.sceneWidth, o.sceneHeight);
    const PixelRect& d = source.info.dataWindow;
    const int w = std::min(d.width, std::max(1, o.tileWidth / o.zoom));
    const int h = std::min(d.height, std::max(1, w * 10 / 16));
    return {d.x + (d.width - w) / 2, d.y + (d.height - h) / 2, w, h};
}

int run(int argc, const char* const* argv)
{
    InterruptWatch watch;
    const Options o = parseOptions(argc, argv);
    if (o.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!o.writeViewLut.empty()) {
        writeViewLut(o.writeViewLut);
        std::fprintf(stderr, "wrote %s\n", o.writeViewLut.c_str());
        if (!o.list && o.output.empty()) return 0;
    }

    if (o.listDevices) {
        std::fputs(describeDevices().c_str(), stdout);
        return 0;
    }

    // The libraries would size their pools by the machine, not by the cores
    // this process may use (a farm job's CPU set).
    limitImageThreads(usableCores());
    EffectSession session(locateBundle(o.bundle));
    if (o.gpu) session.useGpu(*o.gpu);
    const ofxhost::ParamSet& description = session.description();
    if (o.list) {
        std::fputs(describeParams(description).c_str(), stdout);
        return 0;
    }
    if (o.output.empty()) throw std::invalid_argument("no output given: -o FILE (see --help)");

    ParamSettings settings = resolveSettings(description, o.sets);
    checkOutputLut(description, settings);
    const FramePattern output = parseFramePattern(o.output);
    std::optional<FramePattern> input;
    if (!o.input.empty()) input = parseFramePattern(o.input);
    const std::vector<int> frames = chooseFrames(o, input);
    const bool sheet = o.sheet != SheetKind::None;
    if (sheet && frames.size() != 1)
        throw std::invalid_argument("--contact-sheet renders one image: give a single frame with --frames");
    if (!output.numbered && frames.size() > 1)
        throw std::invalid_argument("the output \"" + o.output + "\" has no frame number for " +
                                    std::to_string(frames.size()) + " frames (write it as e.g. out.%04d.exr)");

    if (input) {
        std::vector<std::string> inputs, outputs;
        for (int f : frames) {
            inputs.push_back(framePath(*input, f));
            outputs.push_back(framePath(output, f));
        }
        refuseOutputsOverInputs(inputs, outputs);
    }

    // A still (file or built-in scene) is read once; a sequence frame by frame.
    SourceImage still;
    const std::int64_t maxPixels = o.maxPixels.value_or(defaultMaxPixels());
    const bool perFrame = input && input->numbered && !sheet;
    ImageFileInfo sourceInfo;
    if (o.input.empty()) {
        const auto space = static_cast<sorvel::IOSpace>(choiceIndex(description, settings, kIOSpaceParam));
        encodeScene(makeTestScene(o.sceneWidth, o.sceneHeight), space, still, o.pixelAspect.value_or(1.0));
        sourceInfo = still.info;
    } else if (perFrame) {
        sourceInfo = probeImage(framePath(*input, frames.front()), maxPixels);
    } else {
        readImage(framePath(*input, frames.front()), still, maxPixels, o.pixelAspect);
        sourceInfo = still.info;
    }
    const OutputFormat format =
        chooseOutputFormat(framePath(output, frames.front()), o.depth, o.channels, o.compression, sourceInfo);

    std::optional<ViewLutMemory> view;
    if (wantsView(o, format, description, settings)) {
        view.emplace();
        settings.push_back({kLutPathParam, view->path()});
        settings.push_back({kLutStrengthParam, std::vector<double>{1.0}});
        settings.push_back(choiceSetting(description, kLutDomainParam, kLogC4DomainLabel));
    }

    const RunContext context{session, settings, o.renderScale, o.window, o.pixelAspect, o.jobs, o.progress, maxPixels};
    if (sheet) {
        SheetJob job;
        job.kind = o.sheet;
        job.source = &still;
        job.output = framePath(output, frames.front());
        job.format = format;
        job.tileWidth = o.tileWidth;
        job.columns = o.columns;
        job.zoom = o.zoom;
        job.crop = o.crop.value_or(defaultCrop(o, still));
        job.font = o.font;
        job.time = frames.front();
        renderContactSheet(context, job);
    } else {
        SequenceJob job;
        if (perFrame)
            job.input = input;
        else
            job.still = &still;
        job.output = output;
        job.frames = frames;
        job.format = format;
        job.compare = o.compare;
        job.split = o.split;
        job.font = o.font;
        job.skipExisting = o.skipExisting;
        renderSequence(context, job);
    }
    return stopRequested() ? 128 + stopSignal() : 0;
}

}  // namespace

}  // namespace halvorn_render

// Every frame allocates and frees buffers of its own size (the plug-in's
// images here, OpenImageIO's conversion buffers), far above malloc's mapping
// threshold: left alone, each is mapped afresh and faulted in page by page for
// every frame, on every thread at once. One heap that is never mapped around
// or trimmed hands the same memory back frame after frame. Must run before
// any thread starts.
static void keepFrameBuffers()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

int main(int argc, char** argv)
{
    keepFrameBuffers();
    try {
        return halvorn_render::run(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "halvorn-render: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvorn-render: %s\n", e.what());
        return 1;
    }
}

// Rendering frames as a host does: the source at render scale, the render
// window, the images attached to the instance's clips, the render action at
// the frame's time; and a whole run of frames (a still, a sequence, or
// before/after splits) written as they finish, several in flight.
#pragma once

#include "host/image.h"
#include "host/plugin_instance.h"
#include "tools/halvorn_render/effect_session.h"
#include "tools/halvorn_render/geometry.h"
#include "tools/halvorn_render/image_io.h"
#include "tools/halvorn_render/options.h"
#include "tools/halvorn_render/param_settings.h"
#include "tools/halvorn_render/sequence.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace halvorn_render {

// What every frame or tile of a run shares.
struct RunContext {
    EffectSession& session;
    ParamSettings settings;  // --set values, then the view
    double renderScale = 1.0;
    std::optional<PixelRect> window;  // full-resolution file coordinates
    std::optional<double> pixelAspect;
    int jobs = 1;
    ProgressMode progress = ProgressMode::Auto;
    std::int64_t maxPixels = 0;  // the largest input image
};

// The instances and the buffers one render thread reuses: `instance` has
// the run's settings, `beforeInstance` (for splits) every effect off too.
struct RenderWorker {
    explicit RenderWorker(ofxhost::PluginInstance i) : instance(std::move(i)) {}

    ofxhost::PluginInstance instance;
    std::optional<ofxhost::PluginInstance> beforeInstance;
    ofxhost::Image output{ofxhost::ImageLayout{}};
    ofxhost::Image before{ofxhost::ImageLayout{}};
};

std::vector<RenderWorker> makeWorkers(const RunContext& context, int count, bool withBefore);

// The source as the host hands it over at render scale s: the image itself
// at 1, else resized (windows scaled, corners rounded) into `store`.
SourceImage& atScale(SourceImage& full, double s, SourceImage& store);

// The render window for a full-resolution file window (the whole image
// when none) at the source's scale. Throws std::invalid_argument when it
// misses the image.
OfxRectI renderWindow(const SourceImage& scaledSource, const std::optional<PixelRect>& window, double s);

// Attaches the source and an output of the source's layout with `outBounds`
// and runs the render action (on the GPU road when `gpu` is given); throws
// std::runtime_error on a failed status.
void renderImage(const ofxhost::PluginInstance& instance, ofxhost::Image& source, ofxhost::Image& output,
                 const OfxRectI& outBounds, double time, const OfxRectI& window, double s,
                 const ofxhost::OpenCLDevice* gpu);

struct SequenceJob {
    std::optional<FramePattern> input;  // numbered input; else `still`
    SourceImage* still = nullptr;       // a still file or the test scene
    FramePattern output;
    std::vector<int> frames;
    OutputFormat format;
    bool compare = false;
    double split = 0.5;
    std::string font;
    bool skipExisting = false;  // leave frames whose file is there and complete
};

// Renders and writes every frame (with skipExisting, those still missing);
// returns how many were written (fewer when a stop was requested). Throws on
// the first failed frame.
int renderSequence(const RunContext& context, const SequenceJob& job);

}  // namespace halvorn_render

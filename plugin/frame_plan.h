// The plan of one frame: which stages of the film chain run, and every value
// they derive from the frame's settings and layout, worked out once. The
// identity test, the pass-through rule, the CPU road and the GPU parameter
// block all read it; whether a stage runs is decided here and nowhere else.
#pragma once

#include <cstdint>
#include <memory>

#include "colour/colorspace.h"
#include "effects/blur_sigmas.h"
#include "effects/flicker.h"
#include "effects/gate_weave.h"
#include "effects/halation.h"
#include "effects/stock_profiles.h"
#include "looks/print_process.h"
#include "lut/lut3d.h"
#include "plugin/frame_geometry.h"
#include "plugin/frame_settings.h"

namespace sorvel {

// The stages that run, in the order of the chain. Decode and encode always
// run and are not listed.
struct ActiveStages {
    bool flicker = false;
    bool detail = false;
    bool bloom = false;
    bool halation = false;
    bool grain = false;
    bool look = false;
    bool gateWeave = false;
    bool blackWhite = false;
    bool sceneFit = false;
    bool outputLut = false;

    bool any() const;
    // A stage that needs whole planes: the frame cannot go row by row.
    bool spatial() const;
};

// From the settings alone. The output LUT counts only with its table loaded
// (more than one point per axis) and a strength above 0.
ActiveStages activeStages(const FrameSettings& s);

// A path is set and the strength is above 0: the render action loads the
// table, and the identity test answers "render" without loading it.
bool outputLutRequested(const FrameSettings& s);

struct DetailChannelPlan {
    BlurSigmas soften;  // pixels: the profile's blurSigma times the scales
    BlurSigmas broad;   // pixels: broadSigma times the scales, on LogC4 codes
    double adjacency;   // sharpening strength: amount * the profile's adjacency
};

struct DetailPlan {
    NegativeStock stock{};
    double amount = 0.0;  // the detail value, at most 1
    double mix = 0.0;     // share of the softening blur: amount * blurMix
    DetailChannelPlan channel[3] = {};  // R, G, B
};

struct BloomPlan {
    double amount = 0.0;
    BlurSigmas wide = {};    // pixels
    BlurSigmas narrow = {};  // pixels: kBloomNarrowSigmaFactor * wide
    double knee = 0.0;
    double spillGain = 0.0;  // kBloomSpillGain * amount
    double diffusion = 0.0;  // kBloomDiffusion * amount
};

struct HalationPlan {
    NegativeStock stock{};
    double amount = 0.0;     // the intensity squared: the parameter acts on its square
    BlurSigmas base = {};    // pixels, before the profile's factors
    BlurSigmas narrow = {};  // pixels: base * narrowSigma
    BlurSigmas wide = {};    // pixels: base * wideSigma
    double knee = 0.0;
    HalationWeights weights = {};  // narrow and wide weights, gain per channel
};

struct GrainPlan {
    NegativeStock stock{};  // never Off while grain runs
    double amount = 0.0;    // intensity times the look's grain scale
    int frame = 0;
    std::uint32_t seed = 0;
    bool mono = false;
    double corrRG = 0.0, corrGB = 0.0, corrBR = 0.0;
    const double* sigma[3] = {};  // R, G, B sigma tables over GRAIN_NODE_Y
    BlurSigmas size[3] = {};      // pixels: the grain size blur of each channel
    // Noise cells: column x of the planes falls in cell floor((x + originX) /
    // cellX), rows likewise, so the grain stays anchored to the full frame.
    double cellX = 1.0, cellY = 1.0;
    int originX = 0, originY = 0;
};

struct LookPlan {
    PrintProcess process = kProcessOff;
    double intensity = 0.0;         // clamped to [0, 1]
    const LUT3D* table = nullptr;   // the look's table, kept for the process lifetime
    bool logDomain = false;         // looked up and blended on LogC4 codes, else on linear values
    // The weave follows, so the look needs a pass of its own before it;
    // otherwise it joins the pass that writes the frame.
    bool beforeWeave = false;
};

struct WeavePlan {
    double amount = 0.0;
    // The picture is resampled: planes of at least 2 x 2. A smaller frame
    // still takes the weave's alpha plane, but nothing moves.
    bool warps = false;
    int frame = 0;
    double scaleX = 1.0, scaleY = 1.0;  // sanitised render scales of the motion
    WeaveMotion motion = {};            // dx, dy in rendered pixels, angle in radians
    WeaveRotation rotation = {};        // cos, sinX, sinY of the angle
};

struct OutputLutPlan {
    std::shared_ptr<const LUT3D> table;  // held for the frame
    bool logC4Domain = false;            // looked up on LogC4 codes, else on the I/O codes
    double strength = 0.0;               // in (0, 1] while the stage runs
};

struct FramePlan {
    ActiveStages stages;
    bool passthrough = true;  // no stage runs: the pixels are copied
    IOSpace io{};
    double time = 0.0;
    double scaleX = 1.0, scaleY = 1.0;  // render scale over pixel aspect, render scale
    double renderScaleX = 1.0, renderScaleY = 1.0;
    int frame = 0;  // floor(time + 0.5), saturated

    FlickerGains flicker;  // 1 each when flicker does not run
    DetailPlan detail;
    BloomPlan bloom;
    HalationPlan halation;
    GrainPlan grain;
    LookPlan look;
    WeavePlan weave;
    double blackWhite = 0.0;      // amount
    double sceneFitStrength = 0.0;
    OutputLutPlan outputLut;
};

// The plan of a frame of these settings over these images. Only the values
// of the stages that run are filled in; the others keep their defaults. Builds
// the look's table on its first use (which may throw).
FramePlan planFrame(const FrameSettings& s, const FrameGeometry& g);

}  // namespace sorvel

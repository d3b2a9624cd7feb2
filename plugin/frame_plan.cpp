/*
 * Turns one frame's settings and layout into its plan. activeStages reads the settings alone;
 * planFrame stores its flags, the scales and the frame number, then runs one builder for each
 * active stage that derives values. The builders read those shared fields back from the
 * half-filled plan, so the fields must be set before the first builder is called. Stages that do
 * not run cost no derivation, and their fields keep the defaults.
 */
#include "plugin/frame_plan.h"

#include <algorithm>

#include "effects/bloom.h"
#include "effects/frame_hash.h"
#include "effects/grain.h"
#include "looks/look_apply.h"
#include "looks/print_catalogue.h"

namespace sorvel {

// planFrame negates this to get passthrough, so a stage flag left out of the list would have no
// effect when that stage runs alone.
bool ActiveStages::any() const
{
    return flicker || detail || bloom || halation || grain || look || gateWeave || blackWhite || sceneFit ||
           outputLut;
}

bool ActiveStages::spatial() const { return detail || bloom || halation || grain || gateWeave; }

ActiveStages activeStages(const FrameSettings& s)
{
    ActiveStages a;
    a.flicker = s.flicker > 0.0;
    a.detail = s.detail > 0.0;
    a.bloom = s.bloom > 0.0;
    a.halation = s.halationIntensity > 0.0;
    // "Off" turns grain off but keeps detail and halation on stock 0's profiles.
    a.grain = grainActive(s.grainIntensity, NegativeStock(s.stockIndex));
    a.look = printProcessActive(s.colorIntensity, s.process);
    a.gateWeave = s.gateWeave > 0.0;
    a.blackWhite = s.blackWhite > 0.0;
    a.sceneFit = s.colorIntensity > 0.0 && s.process == kProcessDureLookStandard;
    // The pointer test comes first because the table may not be loaded. applyParams leaves it
    // empty, so in the identity test this flag is false and outputLutRequested answers for the
    // LUT.
    a.outputLut = s.outputLut != nullptr && s.outputLut->size > 1 && s.outputLutStrength > 0.0;
    return a;
}

bool outputLutRequested(const FrameSettings& s) { return !s.outputLutPath.empty() && s.outputLutStrength > 0.0; }

namespace {

BlurSigmas scaled(double sigma, const FramePlan& p) { return {sigma * p.scaleX, sigma * p.scaleY}; }

DetailPlan detailPlan(const FrameSettings& s, const FramePlan& p)
{
    const DetailProfile profile = detailProfile(s.profileStock);
    DetailPlan d;
    d.stock = s.profileStock;
    // applyParams already limits detail to 1; the min keeps that bound for settings filled in
    // another way.
    d.amount = std::min(s.detail, 1.0);
    d.mix = d.amount * profile.blurMix;
    const ChannelDetail* channels[3] = {&profile.r, &profile.g, &profile.b};
    for (int c = 0; c < 3; ++c)
        d.channel[c] = {scaled(channels[c]->blurSigma, p), scaled(channels[c]->broadSigma, p),
                        d.amount * channels[c]->adjacency};
    return d;
}

BloomPlan bloomPlan(const FrameSettings& s, const FramePlan& p, int H)
{
    const BloomSigmas wide = bloomSigmas(H, p.scaleX, p.scaleY);
    BloomPlan b;
    // The amount scales the strengths and leaves the blur widths alone: going from 1 to 0.5 halves
    // spillGain and diffusion, while wide and narrow still follow the frame height and the scales.
    b.amount = s.bloom;
    b.wide = {wide.x, wide.y};
    b.narrow = {kBloomNarrowSigmaFactor * wide.x, kBloomNarrowSigmaFactor * wide.y};
    b.knee = kBloomKnee;
    b.spillGain = kBloomSpillGain * s.bloom;
    b.diffusion = kBloomDiffusion * s.bloom;
    return b;
}

HalationPlan halationPlan(const FrameSettings& s, const FramePlan& p, int H)
{
    const HalationProfile profile = halationProfile(s.profileStock);
    const HalationSigmas base = halationSigmas(H, p.scaleX, p.scaleY);
    HalationPlan h;
    h.stock = s.profileStock;
    // An intensity of 0.5 gives an amount of 0.25. halationWeights below takes this squared value,
    // not the setting.
    h.amount = s.halationIntensity * s.halationIntensity;
    h.base = {base.x, base.y};
    h.narrow = {profile.narrowSigma * base.x, profile.narrowSigma * base.y};
    h.wide = {profile.wideSigma * base.x, profile.wideSigma * base.y};
    h.knee = profile.knee;
    h.weights = halationWeights(profile, h.amount);
    return h;
}

GrainPlan grainPlan(const FrameSettings& s, const FramePlan& p, const FrameGeometry& g)
{
    GrainPlan r;
    // Taken from stockIndex, because profileStock turns "Off" into stock 0 and would hide that
    // grain is switched off.
    r.stock = NegativeStock(s.stockIndex);
    // The look pushes or pulls grain only while it runs.
    r.amount = s.grainIntensity * processGrainScale(s.process, p.stages.look ? s.colorIntensity : 0.0);
    r.frame = p.frame;
    const GrainProfile profile = grainProfile(r.stock);
    r.seed = profile.seed;
    r.mono = profile.mono;
    r.corrRG = profile.corrRG;
    r.corrGB = profile.corrGB;
    r.corrBR = profile.corrBR;
    r.sigma[0] = profile.sigR;
    r.sigma[1] = profile.sigG;
    r.sigma[2] = profile.sigB;
    r.size[0] = scaled(profile.sizeR, p);
    r.size[1] = scaled(profile.sizeG, p);
    r.size[2] = scaled(profile.sizeB, p);
    // Cells follow the plain render scale, whereas the size blurs above use scales that include
    // the pixel aspect.
    r.cellX = grainCellSize(p.renderScaleX);
    r.cellY = grainCellSize(p.renderScaleY);
    // With a cell of 1 and a source starting at x = 100, plane column 0 falls in cell 100, the
    // same cell as in a source starting at 0.
    r.originX = g.srcBounds.x1;
    r.originY = g.srcBounds.y1;
    return r;
}

LookPlan lookPlan(const FrameSettings& s, const FramePlan& p)
{
    LookPlan l;
    l.process = s.process;
    l.intensity = clampColourIntensity(s.colorIntensity);
    // The plan keeps the table's address without owning it, so the table must outlive the plan.
    l.table = &printLut(s.process);
    l.logDomain = l.table->logDomain;
    l.beforeWeave = p.stages.gateWeave;
    return l;
}

WeavePlan weavePlan(const FrameSettings& s, const FramePlan& p, const FrameGeometry& g)
{
    WeavePlan w;
    w.amount = s.gateWeave;
    w.warps = gateWeaveActive(s.gateWeave, g.W, g.H);
    w.frame = p.frame;
    w.scaleX = weaveScale(p.scaleX);
    w.scaleY = weaveScale(p.scaleY);
    // Each step feeds the next: the motion needs the frame, amount and scales set above, and the
    // rotation needs the motion's angle.
    w.motion = gateWeaveMotion(w.frame, w.amount, w.scaleX, w.scaleY);
    w.rotation = weaveRotation(w.motion.angle, w.scaleX, w.scaleY);
    return w;
}

}  // namespace

FramePlan planFrame(const FrameSettings& s, const FrameGeometry& g)
{
    FramePlan p;
    // Set before any builder runs: grainPlan reads the look flag and lookPlan reads the gateWeave
    // flag. With the defaults still in place, grain would miss the look's scale and the look would
    // not know that a weave follows.
    p.stages = activeStages(s);
    p.passthrough = !p.stages.any();
    p.io = s.io;
    p.time = s.time;
    p.scaleX = s.scaleX;
    p.scaleY = s.scaleY;
    p.renderScaleX = s.renderScaleX;
    p.renderScaleY = s.renderScaleY;
    // Grain and weave share this rounded number, so times 10.5 and 11.2 both give frame 11.
    // Flicker takes the unrounded time instead.
    p.frame = frameNumber(s.time);
    if (p.stages.flicker) p.flicker = flickerGains(s.flicker, s.time);
    if (p.stages.detail) p.detail = detailPlan(s, p);
    if (p.stages.bloom) p.bloom = bloomPlan(s, p, g.H);
    if (p.stages.halation) p.halation = halationPlan(s, p, g.H);
    if (p.stages.grain) p.grain = grainPlan(s, p, g);
    if (p.stages.look) p.look = lookPlan(s, p);
    if (p.stages.gateWeave) p.weave = weavePlan(s, p, g);
    if (p.stages.blackWhite) p.blackWhite = s.blackWhite;
    if (p.stages.sceneFit) p.sceneFitStrength = s.colorIntensity;
    // Copying the shared pointer keeps the table alive as long as the plan, even if the cache
    // drops its own reference meanwhile.
    if (p.stages.outputLut) p.outputLut = {s.outputLut, s.outputLutLogC4, s.outputLutStrength};
    return p;
}

}  // namespace sorvel

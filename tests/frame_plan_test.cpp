// The frame plan: which stages a frame's parameters switch on, and the values
// the plan hands the stages, in pixels of the render.
#include "plugin/frame_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "effects/flicker.h"
#include "effects/stock_profiles.h"
#include "looks/print_catalogue.h"
#include "plugin/menus.h"

namespace {

using namespace sorvel;

std::string names(const ActiveStages& a)
{
    std::string s;
    const auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!s.empty()) s += ' ';
        s += name;
    };
    add(a.flicker, "flicker");
    add(a.detail, "detail");
    add(a.bloom, "bloom");
    add(a.halation, "halation");
    add(a.grain, "grain");
    add(a.look, "look");
    add(a.gateWeave, "gateWeave");
    add(a.blackWhite, "blackWhite");
    add(a.sceneFit, "sceneFit");
    add(a.outputLut, "outputLut");
    return s;
}

// Parameters as the host stores them, every effect off.
RawParams allOff()
{
    RawParams r;
    r.negStock = kStockOffIndex;
    r.colorProcess = kProcessMenuCount - 1;
    return r;
}

// The settings the render action and the identity test derive from them.
FrameSettings settingsOf(const RawParams& raw)
{
    FrameSettings s;
    applyParams(raw, s);
    return s;
}

std::shared_ptr<const LUT3D> tableOfSize(int n) { return std::make_shared<LUT3D>(unitCubeLut(n, false)); }

struct StageCase {
    const char* name;
    std::function<void(RawParams&)> params;
    std::shared_ptr<const LUT3D> outputLut;  // as the render action loaded it
    const char* stages;
    bool lutRequested;
};

TEST(FramePlan, ParametersSwitchTheStagesOnAsTheChainReadsThem)
{
    const auto lut = tableOfSize(5);
    const StageCase cases[] = {
        {"everything off", [](RawParams&) {}, nullptr, "", false},
        {"grain on a stock", [](RawParams& r) { r.negStock = 3; r.grainIntensity = 0.1; }, nullptr,
         "grain", false},
        {"stock Off ignores grain", [](RawParams& r) { r.grainIntensity = 1.0; }, nullptr, "", false},
        {"stock beyond the menu is Off", [](RawParams& r) { r.negStock = 40; r.grainIntensity = 1.0; }, nullptr, "",
         false},
        {"negative stock index is the first stock", [](RawParams& r) { r.negStock = -3; r.grainIntensity = 1.0; },
         nullptr, "grain", false},
        {"halation without a stock", [](RawParams& r) { r.halationIntensity = 0.5; }, nullptr, "halation", false},
        {"look at intensity 0", [](RawParams& r) { r.colorProcess = 14; }, nullptr, "", false},
        {"look", [](RawParams& r) { r.colorProcess = 8; r.colorIntensity = 0.5; }, nullptr, "look", false},
        {"look menu index out of range", [](RawParams& r) { r.colorProcess = 99; r.colorIntensity = 1.0; }, nullptr,
         "", false},
        {"Dure Look Standard fits the scene", [](RawParams& r) { r.colorProcess = 2; r.colorIntensity = 0.6; },
         nullptr, "look sceneFit", false},
        {"NaN amounts count as 0",
         [](RawParams& r) { r.detail = r.bloom = r.flicker = r.gateWeave = r.blackWhite = NAN; }, nullptr, "", false},
        {"texture and motion",
         [](RawParams& r) { r.detail = r.bloom = r.flicker = r.gateWeave = r.blackWhite = INFINITY; }, nullptr,
         "flicker detail bloom gateWeave blackWhite", false},
        {"output LUT loaded", [](RawParams& r) { r.outputLutPath = "a.cube"; r.outputLutStrength = 0.5; }, lut,
         "outputLut", true},
        {"output LUT that did not load", [](RawParams& r) { r.outputLutPath = "a.cube"; r.outputLutStrength = 0.5; },
         nullptr, "", true},
        {"output LUT of one point", [](RawParams& r) { r.outputLutPath = "a.cube"; r.outputLutStrength = 1.0; },
         tableOfSize(1), "", true},
        {"output LUT at strength 0", [](RawParams& r) { r.outputLutPath = "a.cube"; }, lut, "", false},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawParams raw = allOff();
        c.params(raw);
        FrameSettings s = settingsOf(raw);
        s.outputLut = c.outputLut;
        const FramePlan plan = planFrame(s, FrameGeometry{});
        EXPECT_EQ(names(plan.stages), c.stages);
        EXPECT_EQ(names(activeStages(s)), c.stages);
        EXPECT_EQ(plan.passthrough, std::string(c.stages).empty());
        EXPECT_EQ(outputLutRequested(s), c.lutRequested);
    }
}

// "Off" turns grain off only: detail and halation take the first stock's
// profiles.
TEST(FramePlan, StockOffKeepsDetailAndHalationOnTheFirstStock)
{
    RawParams raw = allOff();
    raw.detail = 0.4;
    raw.halationIntensity = 0.5;
    const FramePlan plan = planFrame(settingsOf(raw), FrameGeometry{});
    EXPECT_EQ(plan.detail.stock, NegativeStock::Vision3_500T);
    EXPECT_EQ(plan.halation.stock, NegativeStock::Vision3_500T);
    EXPECT_DOUBLE_EQ(plan.halation.amount, 0.25);  // the intensity squared
    const HalationProfile p = halationProfile(NegativeStock::Vision3_500T);
    EXPECT_DOUBLE_EQ(plan.halation.weights.gain[0], 0.25 * p.strength * p.tintR);
}

// Push and Pull scale grain only while the look runs.
TEST(FramePlan, GrainAmountFollowsTheLookOnlyWhileItRuns)
{
    struct Case {
        int colorProcess;
        double colorIntensity;
        double amount;
    };
    const Case cases[] = {{12, 1.0, 0.6}, {12, 0.0, 0.5}, {11, 1.0, 0.425}, {15, 1.0, 0.5}, {8, 1.0, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colorProcess);
        RawParams raw = allOff();
        raw.negStock = 2;
        raw.grainIntensity = 0.5;
        raw.colorProcess = c.colorProcess;
        raw.colorIntensity = c.colorIntensity;
        const FramePlan plan = planFrame(settingsOf(raw), FrameGeometry{});
        EXPECT_NEAR(plan.grain.amount, c.amount, 1e-15);
        EXPECT_EQ(plan.grain.stock, NegativeStock::Vision3_200T);
        EXPECT_EQ(plan.grain.seed, grainProfile(NegativeStock::Vision3_200T).seed);
    }
}

// Sigmas are pixels of the render: x and y follow their own scales, and the
// frame number rounds half up, for every stage that keys on it.
TEST(FramePlan, ValuesInPixelsAndFramesOfTheRender)
{
    RawParams raw = allOff();
    raw.negStock = 0;
    raw.detail = raw.bloom = raw.halationIntensity = raw.grainIntensity = raw.gateWeave = raw.flicker = 1.0;
    FrameSettings s = settingsOf(raw);
    s.time = 41.5;
    s.scaleX = 0.25;
    s.scaleY = 0.5;
    s.renderScaleX = s.renderScaleY = 0.5;
    FrameGeometry g;
    g.W = 400;
    g.H = 1000;
    g.srcBounds = {-3, 7, 397, 1007};
    const FramePlan p = planFrame(s, g);

    EXPECT_EQ(p.frame, 42);
    EXPECT_EQ(p.grain.frame, 42);
    EXPECT_EQ(p.weave.frame, 42);
    EXPECT_DOUBLE_EQ(p.flicker.g, flickerGain(42, 1.0, 1));
    // Bloom: 2.4 % of the height beats 6 pixels at scale 0.5; x at half of y.
    EXPECT_DOUBLE_EQ(p.bloom.wide.y, 24.0);
    EXPECT_DOUBLE_EQ(p.bloom.wide.x, 12.0);
    EXPECT_DOUBLE_EQ(p.bloom.narrow.x, 3.0);
    // Halation: 0.4 % of the height (4) beats 4 pixels at scale 0.5 (2).
    const HalationProfile h = halationProfile(NegativeStock::Vision3_500T);
    EXPECT_DOUBLE_EQ(p.halation.base.y, 4.0);
    EXPECT_DOUBLE_EQ(p.halation.wide.x, 2.0 * h.wideSigma);
    const DetailProfile d = detailProfile(NegativeStock::Vision3_500T);
    EXPECT_DOUBLE_EQ(p.detail.channel[2].broad.x, 0.25 * d.b.broadSigma);
    EXPECT_DOUBLE_EQ(p.detail.channel[2].broad.y, 0.5 * d.b.broadSigma);
    const GrainProfile gr = grainProfile(NegativeStock::Vision3_500T);
    EXPECT_DOUBLE_EQ(p.grain.size[1].x, 0.25 * gr.sizeG);
    EXPECT_DOUBLE_EQ(p.grain.cellX, 0.5);
    EXPECT_EQ(p.grain.originX, -3);
    EXPECT_EQ(p.grain.originY, 7);
    EXPECT_TRUE(p.weave.warps);
    EXPECT_DOUBLE_EQ(p.weave.rotation.sinX, std::sin(p.weave.motion.angle) * 0.5);
}

// The look runs before the weave, in a pass of its own, only when the weave
// follows; a frame too small to resample keeps the weave's alpha but moves
// nothing.
TEST(FramePlan, WhereTheLookAndTheWeaveRun)
{
    RawParams raw = allOff();
    raw.colorProcess = 8;
    raw.colorIntensity = 1.0;
    FrameSettings s = settingsOf(raw);
    FrameGeometry g;
    g.W = g.H = 2;
    FramePlan p = planFrame(s, g);
    EXPECT_FALSE(p.look.beforeWeave);
    EXPECT_EQ(p.look.table, &printLut(kProcessKodak2383));
    EXPECT_EQ(p.look.logDomain, p.look.table->logDomain);

    s.gateWeave = 0.5;
    p = planFrame(s, g);
    EXPECT_TRUE(p.look.beforeWeave);
    EXPECT_TRUE(p.weave.warps);
    g.W = 1;
    p = planFrame(s, g);
    EXPECT_TRUE(p.stages.gateWeave);
    EXPECT_FALSE(p.weave.warps);
}

}  // namespace

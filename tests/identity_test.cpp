// Clip preferences and the identity test through the real bundle.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "effect_fixture.h"

namespace {

using halvorn_test::EffectTest;
using halvorn_test::switchEverythingOff;
using Setup = std::function<void(const ofxhost::PluginInstance&)>;

// One row of the table below. setup runs on the fixture's instance after its parameters are reset;
// identity true expects kOfxStatOK with the Source clip at the requested time, false expects
// kOfxStatReplyDefault.
struct IdentityCase {
    const char* name;
    Setup setup;
    bool identity;
};

class IdentityTest : public EffectTest {};

TEST_F(IdentityTest, AnswersIdentityOnlyWhenNothingWouldChange)
{
    using I = const ofxhost::PluginInstance&;
    // Except for the defaults row, each setup first switches everything off, so only the
    // parameters it sets afterwards can turn the answer towards rendering.
    const IdentityCase cases[] = {
        {"defaults", [](I) {}, false},
        {"everything off", [](I i) { switchEverythingOff(i); }, true},
        {"stock Off ignores grain intensity",
         [](I i) {
             switchEverythingOff(i);
             i.setParam("grainIntensity", 1.0);
         },
         true},
        {"stock index beyond the menu counts as Off",
         [](I i) {
             switchEverythingOff(i);
             // An index past the end of the menu selects no stock, so full grain intensity has
             // nothing to act on.
             i.setParam("negStock", 40);
             i.setParam("grainIntensity", 1.0);
         },
         true},
        {"grain on a stock",
         [](I i) {
             switchEverythingOff(i);
             i.setParam("negStock", 3);
             i.setParam("grainIntensity", 0.1);
         },
         false},
        {"halation still renders without a stock",
         [](I i) {
             switchEverythingOff(i);
             // Unlike grain, halation is not tied to a stock: the amount alone is enough to need a
             // render.
             i.setParam("halationIntensity", 0.5);
         },
         false},
        {"look at intensity 0",
         [](I i) {
             switchEverythingOff(i);
             i.setParam("colorProcess", 14);
         },
         true},
        {"look on",
         [](I i) {
             switchEverythingOff(i);
             i.setParam("colorProcess", 14);
             i.setParam("colorIntensity", 0.3);
         },
         false},
        {"negative look index is Off",
         [](I i) {
             switchEverythingOff(i);
             // Full intensity is set here so that the index alone decides the answer.
             i.setParam("colorProcess", -3);
             i.setParam("colorIntensity", 1.0);
         },
         true},
        {"LUT path to a missing file still counts",
         [](I i) {
             switchEverythingOff(i);
             // The answer depends on a path being set, not on the file loading: nothing is opened
             // successfully here, yet the effect must still ask for a render.
             i.setParam("outputLutPath", "/nonexistent/look.cube");
         },
         false},
        {"LUT at strength 0",
         [](I i) {
             switchEverythingOff(i);
             i.setParam("outputLutPath", "/nonexistent/look.cube");
             // Strength 0 cancels the path, so the same path as in the row above now gives
             // identity.
             i.setParam("outputLutStrength", 0.0);
         },
         true},
        {"I/O space alone changes nothing",
         [](I i) {
             switchEverythingOff(i);
             i.setParam("ioSpace", 8);
         },
         true},
    };
    // Each of these amounts must prevent identity by itself, even at 0.01. Everything is switched
    // off again on each pass, so that the amount from the pass before cannot be what decides.
    for (const char* amount : {"detail", "gateWeave", "flicker", "bloom", "blackWhite"}) {
        switchEverythingOff(inst());
        inst().setParam(amount, 0.01);
        ofxhost::IdentityArgs args;
        args.time = 3;
        EXPECT_EQ(inst().identity(args).status, kOfxStatReplyDefault) << amount;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start each case from the defaults.
        for (const auto& name : inst().effect().params().names()) {
            // The cases share one instance, so without this reset a LUT path or stock from one row
            // would leak into the next. Only double, choice and string parameters are restored;
            // those of other types keep their values.
            auto& p = inst().param(name);
            // The default is read from the parameter's own properties, so the first row follows
            // the effect's declared defaults without repeating them here.
            if (p.type() == kOfxParamTypeDouble) p.set(p.properties().getDouble(kOfxParamPropDefault));
            if (p.type() == kOfxParamTypeChoice) p.set(p.properties().getInt(kOfxParamPropDefault));
            if (p.type() == kOfxParamTypeString) p.set(std::string());
        }
        c.setup(inst());
        ofxhost::IdentityArgs args;
        // A fractional time shows that the frame is passed on unrounded. 7.25 is exact in binary,
        // so it can be compared with EXPECT_EQ.
        args.time = 7.25;
        const auto result = inst().identity(args);
        if (c.identity) {
            EXPECT_EQ(result.status, kOfxStatOK);
            EXPECT_EQ(result.clip, "Source");
            EXPECT_EQ(result.time, 7.25);
        } else {
            EXPECT_EQ(result.status, kOfxStatReplyDefault);
        }
    }
}

TEST_F(IdentityTest, UnreadableOrNonFiniteTimeFails)
{
    // With everything off, a readable time would give identity, so the failures below can come
    // only from the time.
    switchEverythingOff(inst());
    ofxhost::IdentityArgs args;
    args.time = std::nan("");
    EXPECT_EQ(inst().identity(args).status, kOfxStatFailed);
    // A finite time goes back in first, so the second failure is due to the erased property and
    // not to the NaN.
    args.time = 1;
    args.editInArgs = [](ofxhost::PropertySet& in) { in.erase(kOfxPropTime); };
    EXPECT_EQ(inst().identity(args).status, kOfxStatFailed);
}

// Parameters stay at their defaults, which the table above expects to render. An OK here therefore
// shows that the failed reads were taken as zeros and not as defaults.
TEST_F(IdentityTest, FailingParameterReadsCountAsZero)
{
    // Every read fails: stock 0 with grain 0, look index 0 at intensity 0.
    host.failFunction("paramGetValueAtTime");
    ofxhost::IdentityArgs args;
    args.time = 1;
    EXPECT_EQ(inst().identity(args).status, kOfxStatOK);
}

TEST_F(IdentityTest, ClipPreferencesPassTheSourceLayoutOn)
{
    ofxhost::Image src(halvorn_test::floatLayout({0, 0, 4, 4}));
    inst().attach("Source", src);
    auto& clipProps = inst().clip("Source").properties();
    // Set after the image is attached, so that these are the values the clip holds when the action
    // runs. RGB and short also differ from the float image, which tells a copied value from an
    // assumed one.
    clipProps.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    clipProps.setString(kOfxImageEffectPropComponents, kOfxImageComponentRGB);
    clipProps.setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthShort);

    const auto result = inst().clipPreferences();
    ASSERT_EQ(result.status, kOfxStatOK);
    EXPECT_EQ(result.outArgs.getInt(kOfxImageEffectFrameVarying), 1);
    EXPECT_EQ(result.outArgs.getString(kOfxImageEffectPropPreMultiplication), kOfxImagePreMultiplied);
    EXPECT_EQ(result.outArgs.getString("OfxImageClipPropComponents_Output"), kOfxImageComponentRGB);
    EXPECT_EQ(result.outArgs.getString("OfxImageClipPropDepth_Output"), kOfxBitDepthShort);

    // A property missing on the source must be left out of the answer, not filled with a guess,
    // and must not stop the depth from being passed on.
    clipProps.erase(kOfxImageEffectPropPreMultiplication);
    const auto without = inst().clipPreferences();
    ASSERT_EQ(without.status, kOfxStatOK);
    EXPECT_FALSE(without.outArgs.has(kOfxImageEffectPropPreMultiplication));
    EXPECT_EQ(without.outArgs.getString("OfxImageClipPropDepth_Output"), kOfxBitDepthShort);
}

TEST_F(IdentityTest, ClipPreferencesWithoutTheSourceClipSetOnlyFrameVarying)
{
    // Without a clip handle there is no layout to copy, but the action still succeeds and still
    // reports that frames vary.
    host.failFunction("clipGetHandle");
    const auto result = inst().clipPreferences();
    ASSERT_EQ(result.status, kOfxStatOK);
    EXPECT_EQ(result.outArgs.getInt(kOfxImageEffectFrameVarying), 1);
    EXPECT_FALSE(result.outArgs.has("OfxImageClipPropDepth_Output"));
}

}  // namespace

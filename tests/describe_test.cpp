// What a host learns before the first frame, read back from the real bundle's
// descriptors: one table of every parameter, the menus, the effect and clips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_fixture.h"
#include "gpu/gpu_renderer.h"
#include "plugin/build_config.h"

namespace {

using halvorn_test::EffectTest;
using Strings = std::vector<std::string>;

// A choice is held as an index into its menu, so the order binds as much as the text. Index 0 is
// the default, and "Off" is last at index 16, the number switchEverythingOff sets for negStock.
const Strings kStocks = {"500T (Vision3 5219)",
                         "250D (Vision3 5207)",
                         "200T (Vision3 5213)",
                         "50D (Vision3 5203)",
                         "800T (Tungsten, no rem-jet)",
                         "Eastman 5254 (ECN-1)",
                         "Eterna 500T",
                         "Eterna 250D",
                         "Eterna Vivid",
                         "Portra 160",
                         "Portra 400",
                         "Portra 800",
                         "Gold 200",
                         "UltraMax 400",
                         "Tri-X 400 (B&W)",
                         "T-Max 100 (B&W)",
                         "Off"};
// Sixteen looks with "Off" at index 15, which switchEverythingOff relies on. A look inserted ahead
// of it moves that index, so the helper has to change along with this list.
const Strings kLooks = {"A Dure Classic P0", "Dure A35 Modern", "Dure Look Standard", "Bleach Bypass",
                        "Classic",           "Cross Processing", "Fuji 3510",         "Fuji 3513",
                        "Kodak 2383",        "Live",             "Premiere",          "Pull (-1)",
                        "Push (+1)",         "Reversal",         "Teal & Orange",     "Off"};
// ioSpace defaults to index 0, so LogC4/AWG4 has to stay first. A new space leaves the existing
// indices alone only when it goes at the end.
const Strings kSpaces = {"LogC4/AWG4",
                         "Linear/AWG4",
                         "LogC3/AWG3",
                         "Linear/AWG3",
                         "DaVinci Intermediate/DWG",
                         "Linear/DWG",
                         "ACEScct/AP1",
                         "Rec709 G2.4",
                         "S-Log3/S-Gamut3.Cine",
                         "V-Log/V-Gamut",
                         "C-Log2/Cinema Gamut",
                         "C-Log3/Cinema Gamut",
                         "F-Log/F-Gamut",
                         "Log3G10/RWG",
                         "BMD Film Gen5",
                         "Cineon (Rec709)",
                         "Apple Log"};

// One expected parameter. Only the fields that fit the type are checked: options for choices,
// defaultValue for doubles and for choices, where it is cast to a menu index. For strings, groups
// and buttons the number is a filler; a string's default is compared with "" instead.
struct ParamRow {
    const char* name;
    const char* type;
    const char* label;
    std::string hint;  // empty: no hint
    double defaultValue;
    Strings options;
};

// Rows stand in the order in which the plug-in must define its parameters. A changed number of
// rows also changes the 16 in the reload test.
std::vector<ParamRow> expectedParams()
{
    return {
        {"negStock", kOfxParamTypeChoice, "Grain (Negative Stock)",
         "Negativ-Stock fuer Korn/Detail/Halation. B&W-Stocks nutzen Mono-Silberkorn (fuer echtes S/W zusaetzlich "
         "Black & White auf 1.0).",
         0, kStocks},
        {"detail", kOfxParamTypeDouble, "Detail", "Scales emulsion blur and chemical adjacency detail.", 0.0, {}},
        {"grainIntensity", kOfxParamTypeDouble, "Grain Intensity", "Scales the grain intensity.", 0.803, {}},
        {"halationIntensity", kOfxParamTypeDouble, "Halation Intensity",
         "Scales the red/orange film halation intensity.", 0.655, {}},
        {"colorProcess", kOfxParamTypeChoice, "Color (Print+Process)",
         "Print/Process-Look (eigene Modelle, clean-room). Push/Pull koppeln leicht ans Korn (x1.20 / x0.85).", 0,
         kLooks},
        {"colorIntensity", kOfxParamTypeDouble, "Color Intensity", "Blends the print/process color strength.", 0.777,
         {}},
        {"gateWeave", kOfxParamTypeDouble, "Gate Weave", "Scales the film weave intensity.", 0.0, {}},
        {"flicker", kOfxParamTypeDouble, "Flicker",
         "Deterministische Belichtungs-Schwankung (Print-/Projektor-Charakter).", 0.0, {}},
        {"bloom", kOfxParamTypeDouble, "Bloom / Diffusion",
         "Neutraler Highlight-Glow + sanfte Diffusion (Pro-Mist-Charakter), vor Halation.", 0.0, {}},
        {"ioSpace", kOfxParamTypeChoice, "I/O Space",
         "Eingangs-/Ausgangs-Farbraum. Intern arbeitet Sorvel immer in LogC4/AWG4 (Textur-Kalibrierung). Rec709 G2.4 "
         "ist display-referred.",
         0, kSpaces},
        {"outputLutPath", kOfxParamTypeString, "Output LUT (.cube)",
         "Pfad zu einer 3D-.cube-LUT, angewendet auf den encodierten Output (z.B. ARRI LogC4->Rec709). Leer = aus.", 0,
         {}},
        {"outputLutStrength", kOfxParamTypeDouble, "Output LUT Strength", "Blend der Output-LUT (1.0 = voll).", 1.0,
         {}},
        {"outputLutDomain", kOfxParamTypeChoice, "Output LUT Input",
         "Encoded I/O: LUT sieht den I/O-Space-Output (wie bisher). LogC4: LUT sieht LogC4 unabhaengig vom I/O Space "
         "(fuer ARRI-/Sorvel-Look-LUTs).",
         0, {"Encoded I/O", "LogC4"}},
        {"blackWhite", kOfxParamTypeDouble, "Black & White", "Blends toward luminance-preserving black and white.", 0.0,
         {}},
        {"grpAbout", kOfxParamTypeGroup, "About", "", 0, {}},
        {"support_paypal", kOfxParamTypePushButton, "☕ Support this tool (PayPal)",
         std::string("Free tool — if it earns its keep, you can support it: ") + HALVORN_DONATION_URL, 0, {}},
    };
}

// SetUp has already loaded the bundle, described it for the filter context alone and made one
// instance.
class DescribeTest : public EffectTest {};

TEST_F(DescribeTest, EveryParameterIsDescribedAsListedInOrder)
{
    const auto& params = plugin->contextDescriptor(kOfxImageEffectContextFilter).params();
    const auto rows = expectedParams();
    std::vector<std::string> expectedNames;
    for (const auto& row : rows) expectedNames.push_back(row.name);
    // Comparing the whole name list catches an extra parameter as well as a missing or misplaced
    // one. It is an ASSERT so that the loop below looks up only names known to exist.
    ASSERT_EQ(params.names(), expectedNames);

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& props = params.param(row.name).properties();
        EXPECT_EQ(params.param(row.name).type(), row.type);
        EXPECT_EQ(props.getString(kOfxPropLabel), row.label);
        // A parameter without a hint may leave the property out or set it to an empty string;
        // has() comes first so that an absent one is not read.
        if (row.hint.empty())
            EXPECT_TRUE(!props.has(kOfxParamPropHint) || props.getString(kOfxParamPropHint).empty());
        else
            EXPECT_EQ(props.getString(kOfxParamPropHint), row.hint);

        // Held as a std::string so that == below compares characters, not pointers.
        const std::string type = row.type;
        if (type == kOfxParamTypeDouble) {
            EXPECT_EQ(props.getString(kOfxParamPropDoubleType), kOfxParamDoubleTypePlain);
            // Exact equality is meant: the plug-in must hand over the same double as the literal
            // in the table, for example 0.803, not one that went through float.
            EXPECT_EQ(props.getDouble(kOfxParamPropDefault), row.defaultValue);
            for (const char* p : {kOfxParamPropMin, kOfxParamPropDisplayMin}) EXPECT_EQ(props.getDouble(p), 0.0) << p;
            for (const char* p : {kOfxParamPropMax, kOfxParamPropDisplayMax}) EXPECT_EQ(props.getDouble(p), 1.0) << p;
        } else if (type == kOfxParamTypeChoice) {
            EXPECT_EQ(props.getInt(kOfxParamPropDefault), int(row.defaultValue));
            EXPECT_EQ(props.getStrings(kOfxParamPropChoiceOption), row.options);
        } else if (type == kOfxParamTypeString) {
            EXPECT_EQ(props.getString(kOfxParamPropDefault), "");
            EXPECT_EQ(props.getString(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
        } else if (type == kOfxParamTypeGroup) {
            EXPECT_EQ(props.getInt(kOfxParamPropGroupOpen), 1);
        }
        // Absent and empty both count as top level. Only the push button sits in a group, so
        // grpAbout itself and the other parameters must give an empty parent.
        const std::string parent = props.has(kOfxParamPropParent) ? props.getString(kOfxParamPropParent) : "";
        EXPECT_EQ(parent, type == kOfxParamTypePushButton ? "grpAbout" : "");
    }
}

TEST_F(DescribeTest, EffectPropertiesDeclareFilmGroupFloatOnlyAndOwnThreading)
{
    const auto& props = plugin->descriptor().properties();
    for (const char* p : {kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel})
        EXPECT_EQ(props.getString(p), "Halvorn") << p;
    EXPECT_EQ(props.getString(kOfxImageEffectPluginPropGrouping), "Film");
    EXPECT_EQ(props.getStrings(kOfxImageEffectPropSupportedContexts),
              (Strings{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(props.getStrings(kOfxImageEffectPropSupportedPixelDepths), Strings{kOfxBitDepthFloat});
    // With these three declared 0, the host has to supply whole frames of one size and one depth.
    EXPECT_EQ(props.getInt(kOfxImageEffectPropSupportsTiles), 0);
    EXPECT_EQ(props.getInt(kOfxImageEffectPropSupportsMultiResolution), 0);
    EXPECT_EQ(props.getInt(kOfxImageEffectPropSupportsMultipleClipDepths), 0);
    // 0 keeps the host from cutting one frame into slices on its own threads, while the thread
    // safety level on the next line still lets it render several frames at once, even on one
    // instance.
    EXPECT_EQ(props.getInt(kOfxImageEffectPluginPropHostFrameThreading), 0);
    EXPECT_EQ(props.getString(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderFullySafe);
    // The OpenCL road is offered where this machine has it; Metal never.
    EXPECT_EQ(props.getString(kOfxImageEffectPropOpenCLRenderSupported), sorvel::gpuRoadAvailable() ? "true" : "false");
    EXPECT_FALSE(props.has(kOfxImageEffectPropMetalRenderSupported));
    // A change to one of these parameters makes the host ask for the clip preferences again. The
    // list is compared in order.
    EXPECT_EQ(props.getStrings(kOfxImageEffectPropClipPreferencesSlaveParam),
              (Strings{"negStock", "grainIntensity", "gateWeave", "flicker"}));
}

TEST_F(DescribeTest, BothContextsDefineTheSameTwoClipsAndParameters)
{
    // SetUp covers only the filter context, so the general one is described here before its
    // descriptor is read.
    ASSERT_EQ(plugin->describeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
    auto& filter = plugin->contextDescriptor(kOfxImageEffectContextFilter);
    auto& general = plugin->contextDescriptor(kOfxImageEffectContextGeneral);
    // The table test checks the filter context in full; this ties the general one to it by names
    // and their order.
    EXPECT_EQ(general.params().names(), filter.params().names());
    for (auto* effect : {&filter, &general}) {
        ASSERT_EQ(effect->clipNames(), (Strings{"Source", "Output"}));
        for (const char* clip : {"Source", "Output"})
            EXPECT_EQ(effect->clip(clip).properties().getStrings(kOfxImageEffectPropSupportedComponents),
                      (Strings{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
    }
}

// Some hosts describe twice on one descriptor, or unload and load again
// while scanning: indexed properties must come out the same, not appended.
TEST_F(DescribeTest, RepeatedDescribeAndReloadGiveTheSameDescription)
{
    // auto without & makes this an object of its own, so the second describe writes to the
    // descriptor and not to the values kept for comparison.
    const auto before = plugin->descriptor().properties();
    ASSERT_EQ(plugin->describe(), kOfxStatOK);
    // Filter and general make 2. Appending on the second describe instead of writing by index
    // would give 4.
    EXPECT_EQ(plugin->descriptor().properties().getStrings(kOfxImageEffectPropSupportedContexts).size(), 2u);
    for (const auto& name : before.names())
        EXPECT_EQ(plugin->descriptor().properties().values(name), before.values(name)) << name;

    // After an unload the calls follow the order of SetUp again: load, describe, then the context.
    ASSERT_EQ(plugin->unload(), kOfxStatOK);
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    ASSERT_EQ(plugin->describe(), kOfxStatOK);
    ASSERT_EQ(plugin->describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    // One per row of expectedParams. A set that kept the parameters from before the unload and
    // added to them would hold 32.
    EXPECT_EQ(plugin->contextDescriptor(kOfxImageEffectContextFilter).params().names().size(), 16u);
}

TEST_F(DescribeTest, FreshInstanceStartsFromTheDefaults)
{
    // Nothing has set a parameter since SetUp made the instance, so these values come from the
    // described defaults. The checks cover each parameter that holds a value; the group and the
    // button have none.
    const auto& i = inst();
    EXPECT_EQ(i.param("negStock").intValue(), 0);
    EXPECT_EQ(i.param("grainIntensity").doubleValue(), 0.803);
    EXPECT_EQ(i.param("halationIntensity").doubleValue(), 0.655);
    EXPECT_EQ(i.param("colorProcess").intValue(), 0);
    EXPECT_EQ(i.param("colorIntensity").doubleValue(), 0.777);
    EXPECT_EQ(i.param("ioSpace").intValue(), 0);
    EXPECT_EQ(i.param("outputLutPath").stringValue(), "");
    EXPECT_EQ(i.param("outputLutStrength").doubleValue(), 1.0);
    EXPECT_EQ(i.param("outputLutDomain").intValue(), 0);
    for (const char* name : {"detail", "gateWeave", "flicker", "bloom", "blackWhite"})
        EXPECT_EQ(i.param(name).doubleValue(), 0.0) << name;
}

}  // namespace

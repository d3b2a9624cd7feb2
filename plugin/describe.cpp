/*
 * Tells the host what the effect is before any instance exists: labels, contexts, pixel depth and
 * render abilities first, then the clips and parameters. Both entry points write through the
 * global suite pointers and return without an error when one they need is null. Parameters come
 * from one table of plain descriptions, and a shared routine turns each row into suite calls,
 * choosing the properties by kind. Labels and hints built at run time live in function statics, so
 * the pointers in the table stay valid.
 */
#include "plugin/describe.h"

#include <array>
#include <span>
#include <string>

#include "gpu/gpu_renderer.h"
#include "plugin/build_config.h"
#include "plugin/menus.h"
#include "plugin/param_names.h"
#include "plugin/suites.h"

namespace sorvel {
namespace {

// Suite statuses are deliberately not checked while describing: a host that
// rejects one property still gets all the others.

enum class ParamKind { Double, Choice, String, Group, PushButton };

// One row of the parameter table. It owns nothing: strings and options are borrowed and must
// outlive the call that defines the parameter.
struct ParamDescription {
    const char* name;
    ParamKind kind;
    const char* label;
    const char* hint;  // null: no hint
    // For a Choice this is the index of the preselected option, cast to int; a Double takes it as
    // it is, and the other kinds ignore it.
    double defaultValue;
    std::span<const char* const> options;
};

// Collects the label column of the process menu into one contiguous array, as a span of options
// needs. Menu order is kept, so option i stands for row i of kProcessMenu.
std::span<const char* const> processLabels()
{
    // Static because the returned span points into it; a local array would leave the span
    // dangling. It is filled once, on the first call.
    static const auto labels = [] {
        std::array<const char*, kProcessMenuCount> out{};
        for (int i = 0; i < kProcessMenuCount; ++i) out[i] = kProcessMenu[i].label;
        return out;
    }();
    return labels;
}

const std::string& supportHint()
{
    static const std::string hint =
        std::string("Free tool — if it earns its keep, you can support it: ") + HALVORN_DONATION_URL;
    return hint;
}

const char* typeName(ParamKind kind)
{
    switch (kind) {
        case ParamKind::Double: return kOfxParamTypeDouble;
        case ParamKind::Choice: return kOfxParamTypeChoice;
        case ParamKind::String: return kOfxParamTypeString;
        case ParamKind::Group: return kOfxParamTypeGroup;
        case ParamKind::PushButton: return kOfxParamTypePushButton;
    }
    // Reached only by a value outside the enum, since every enumerator returns above.
    return kOfxParamTypeDouble;
}

// Defines one parameter and fills its property set. What all kinds share comes first, then the
// defaults and limits of the kind.
void defineParam(OfxParamSetHandle paramSet, const ParamDescription& p)
{
    // Must start null: the status of paramDefine is not read, so a handle still null is the sign
    // that the host defined nothing.
    OfxPropertySetHandle props = nullptr;
    gParamSuite->paramDefine(paramSet, typeName(p.kind), p.name, &props);
    if (props == nullptr) return;
    const OfxPropertySuiteV1& ps = *gPropSuite;

    if (p.kind == ParamKind::Double) ps.propSetString(props, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypePlain);
    ps.propSetString(props, kOfxPropLabel, 0, p.label);
    if (p.hint != nullptr) ps.propSetString(props, kOfxParamPropHint, 0, p.hint);
    // The position in the span is the property index, and also the value a Choice parameter holds.
    // Reordering a list therefore changes what saved values mean. Kinds without options skip the
    // loop.
    for (size_t i = 0; i < p.options.size(); ++i)
        ps.propSetString(props, kOfxParamPropChoiceOption, static_cast<int>(i), p.options[i]);
    switch (p.kind) {
        case ParamKind::Double:
            ps.propSetDouble(props, kOfxParamPropDefault, 0, p.defaultValue);
            // Every Double shares the hard range and slider range 0 to 1, so a table default such
            // as 0.803 has to lie inside it. A parameter with another range would need fields of
            // its own in ParamDescription.
            ps.propSetDouble(props, kOfxParamPropMin, 0, 0.0);
            ps.propSetDouble(props, kOfxParamPropMax, 0, 1.0);
            ps.propSetDouble(props, kOfxParamPropDisplayMin, 0, 0.0);
            ps.propSetDouble(props, kOfxParamPropDisplayMax, 0, 1.0);
            break;
        case ParamKind::Choice:
            ps.propSetInt(props, kOfxParamPropDefault, 0, static_cast<int>(p.defaultValue));
            break;
        case ParamKind::String:
            ps.propSetString(props, kOfxParamPropStringMode, 0, kOfxParamStringIsFilePath);
            ps.propSetString(props, kOfxParamPropDefault, 0, "");
            break;
        case ParamKind::Group:
            ps.propSetInt(props, kOfxParamPropGroupOpen, 0, 1);
            break;
        case ParamKind::PushButton:
            // Every push button goes into this one group, whatever its row says.
            ps.propSetString(props, kOfxParamPropParent, 0, kParamGroupAbout);
            break;
    }
}

}  // namespace

void onDescribe(OfxImageEffectHandle descriptor)
{
    if (gEffectSuite == nullptr || gPropSuite == nullptr) return;
    OfxPropertySetHandle props = nullptr;
    gEffectSuite->getPropertySet(descriptor, &props);
    if (props == nullptr) return;
    const OfxPropertySuiteV1& ps = *gPropSuite;

    ps.propSetString(props, kOfxPropLabel, 0, "Halvorn");
    ps.propSetString(props, kOfxPropShortLabel, 0, "Halvorn");
    ps.propSetString(props, kOfxPropLongLabel, 0, "Halvorn");
    ps.propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Film");
    ps.propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    ps.propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    // Float is the one depth offered to the host, although the CPU pipeline's load and store
    // templates also handle 8-bit and 16-bit integers.
    ps.propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    // Without tile support the host supplies whole images. The spatial stages read neighbouring
    // pixels, and the CPU road decodes the full source even when the render window is smaller.
    ps.propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 0);
    ps.propSetInt(props, kOfxImageEffectPropSupportsMultiResolution, 0, 0);
    // Source and output must share a depth: the CPU row loops use one PixelFormat for both.
    ps.propSetInt(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    // The host is not to split a frame over its own threads; the CPU stages already divide their
    // rows through the worker pool.
    ps.propSetInt(props, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    // Lets the host render several frames at once, even on one instance. State shared between
    // renders must therefore be locked or kept per thread, as the plane pool and the row scratch
    // buffers are.
    ps.propSetString(props, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
    // The OpenCL road when this build has it; no Metal road on this platform.
    ps.propSetString(props, kOfxImageEffectPropOpenCLRenderSupported, 0, gpuRoadAvailable() ? "true" : "false");
    // A change to one of these four parameters makes the host ask for the clip preferences again.
    // The indices must run from 0 without gaps.
    ps.propSetString(props, kOfxImageEffectPropClipPreferencesSlaveParam, 0, kParamNegStock);
    ps.propSetString(props, kOfxImageEffectPropClipPreferencesSlaveParam, 1, kParamGrainIntensity);
    ps.propSetString(props, kOfxImageEffectPropClipPreferencesSlaveParam, 2, kParamGateWeave);
    ps.propSetString(props, kOfxImageEffectPropClipPreferencesSlaveParam, 3, kParamFlicker);
}

// Defines the same clips and parameters for every context, as the context is not passed in. Unlike
// onDescribe it also needs the parameter suite.
void onDescribeInContext(OfxImageEffectHandle descriptor)
{
    if (gEffectSuite == nullptr || gPropSuite == nullptr || gParamSuite == nullptr) return;
    for (const char* clipName : {kClipSource, kClipOutput}) {
        // Declared inside the loop so that a failed define leaves null, not the handle of the
        // previous clip.
        OfxPropertySetHandle clipProps = nullptr;
        gEffectSuite->clipDefine(descriptor, clipName, &clipProps);
        if (clipProps == nullptr) continue;
        gPropSuite->propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
        gPropSuite->propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 1, kOfxImageComponentRGB);
    }

    OfxParamSetHandle paramSet = nullptr;
    gEffectSuite->getParamSet(descriptor, &paramSet);
    if (paramSet == nullptr) return;

    using K = ParamKind;
    // Rows are defined from top to bottom, with the group ahead of the button that names it as
    // parent. Hosts store values under the name, so changing a name detaches saved settings, while
    // labels and hints can change freely.
    const ParamDescription params[] = {
        {kParamNegStock, K::Choice, "Grain (Negative Stock)",
         "Negativ-Stock fuer Korn/Detail/Halation. B&W-Stocks nutzen Mono-Silberkorn (fuer echtes S/W zusaetzlich "
         "Black & White auf 1.0).",
         0, kStockNames},
        {kParamDetail, K::Double, "Detail", "Scales emulsion blur and chemical adjacency detail.", 0.0, {}},
        {kParamGrainIntensity, K::Double, "Grain Intensity", "Scales the grain intensity.", 0.803, {}},
        {kParamHalationIntensity, K::Double, "Halation Intensity", "Scales the red/orange film halation intensity.",
         0.655, {}},
        {kParamColorProcess, K::Choice, "Color (Print+Process)",
         "Print/Process-Look (eigene Modelle, clean-room). Push/Pull koppeln leicht ans Korn (x1.20 / x0.85).", 0,
         processLabels()},
        {kParamColorIntensity, K::Double, "Color Intensity", "Blends the print/process color strength.", 0.777, {}},
        {kParamGateWeave, K::Double, "Gate Weave", "Scales the film weave intensity.", 0.0, {}},
        {kParamFlicker, K::Double, "Flicker", "Deterministische Belichtungs-Schwankung (Print-/Projektor-Charakter).",
         0.0, {}},
        {kParamBloom, K::Double, "Bloom / Diffusion",
         "Neutraler Highlight-Glow + sanfte Diffusion (Pro-Mist-Charakter), vor Halation.", 0.0, {}},
        {kParamIOSpace, K::Choice, "I/O Space",
         "Eingangs-/Ausgangs-Farbraum. Intern arbeitet Sorvel immer in LogC4/AWG4 (Textur-Kalibrierung). Rec709 G2.4 "
         "ist display-referred.",
         0, kIONames},
        {kParamOutputLutPath, K::String, "Output LUT (.cube)",
         "Pfad zu einer 3D-.cube-LUT, angewendet auf den encodierten Output (z.B. ARRI LogC4->Rec709). Leer = aus.", 0,
         {}},
        {kParamOutputLutStrength, K::Double, "Output LUT Strength", "Blend der Output-LUT (1.0 = voll).", 1.0, {}},
        {kParamOutputLutDomain, K::Choice, "Output LUT Input",
         "Encoded I/O: LUT sieht den I/O-Space-Output (wie bisher). LogC4: LUT sieht LogC4 unabhaengig vom I/O Space "
         "(fuer ARRI-/Sorvel-Look-LUTs).",
         0, kLutDomainNames},
        {kParamBlackWhite, K::Double, "Black & White", "Blends toward luminance-preserving black and white.", 0.0, {}},
        {kParamGroupAbout, K::Group, "About", nullptr, 0, {}},
        {kParamSupportButton, K::PushButton, "☕ Support this tool (PayPal)", supportHint().c_str(), 0, {}},
    };
    for (const ParamDescription& p : params) defineParam(paramSet, p);
}

}  // namespace sorvel

// Measures what every look does to the test scene's reference colours as
// halvorn-render's PNGs show them, so a change to a look shows its effect:
//   look_metrics [BUNDLE]
// The colours (a grey wedge, the sky, the skin tones, the 24 chart patches)
// go through the built bundle, loaded by our host, with every effect but the
// look off and halvorn-render's view as the output LUT; the display codes are
// read back as CIELAB (D65 white). For each look at colour intensity 1 and
// 0.777 it prints L*, C*ab and hue of the wedge, hue and C*ab of the sky,
// skin hue and chroma against "Off", the chart's CIEDE2000 against "Off",
// and which of the looks' targets (tools/LOOKS.md) are met; then a summary.
// Exit status 0 when every target is met, 1 when one is not, 2 on failure.
#include "tools/halvorn_render/colour_chart.h"
#include "tools/halvorn_render/effect_session.h"
#include "tools/halvorn_render/param_settings.h"
#include "tools/halvorn_render/scene_colours.h"
#include "tools/halvorn_render/view_lut.h"

#include "colour/colorspace.h"
#include "host/image.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvorn_render {

namespace {

constexpr double kIntensities[] = {1.0, 0.777};
constexpr double kMidGrey = 0.18;
// Stops from mid grey, so the wedge runs from 0.18 / 16 = 0.01125 to 0.18 * 256 = 46.08 in 13
// steps. The targets below name stops -4 to +8 directly, so a narrower range would make them read
// outside the wedge.
constexpr int kWedgeFirst = -4;
constexpr int kWedgeLast = 8;
constexpr int kWedgeCount = kWedgeLast - kWedgeFirst + 1;
// Zenith and the middle of the sky band.
constexpr double kSkyDepths[] = {0.0, 0.5};
// Shadowed side, centre and lit side of each skin sphere; the skin tone
// itself is the centre's, the sides show what the look's shadow and
// highlight tints do to it.
constexpr double kSkinDiffuse[] = {0.3, 0.7, 1.0};
constexpr int kSkinShades = static_cast<int>(std::size(kSkinDiffuse));
// Index of the 0.7 entry in kSkinDiffuse; it has to move with that entry if the list changes.
constexpr int kSkinCentre = 1;
constexpr int kSkinCount = kSkinToneCount * kSkinShades;
constexpr int kChartCount = kChartColumns * kChartRows;
// Just under the L* of 100 that display white has, so that rounding does not make a clipped wedge
// step look like one that failed to rise.
constexpr double kDisplayWhiteL = 99.9;

// The colours measured, in one row of pixels: wedge, sky, skin, chart.
struct Probe {
    // Each group starts where the one before it ends: the wedge fills 0 to 12, the sky 13 and 14,
    // and the skin starts at 15. probeColours has to push its colours in this same order, as
    // nothing else ties an index to a colour.
    static constexpr int wedge = 0;
    static constexpr int sky = wedge + kWedgeCount;
    static constexpr int skin = sky + static_cast<int>(std::size(kSkyDepths));
    static constexpr int chart = skin + kSkinCount;
    static constexpr int count = chart + kChartCount;
};

// The probe row in scene-linear AWG4, in the order of Probe's offsets. The skin goes tone by tone
// with its shades side by side, which lets measure find a shade from the index alone.
std::vector<Rgb> probeColours()
{
    std::vector<Rgb> c;
    for (int s = kWedgeFirst; s <= kWedgeLast; ++s) {
        const double v = kMidGrey * std::exp2(s);
        c.push_back({v, v, v});
    }
    for (double depth : kSkyDepths) c.push_back(skyColour(depth));
    for (const Rgb& tone : skinTones())
        for (double d : kSkinDiffuse) {
            // One factor for all three channels changes the exposure of the tone but not its
            // channel ratios, so a hue shift between shades comes from the rendering.
            const double k = skinShade(d);
            c.push_back({tone[0] * k, tone[1] * k, tone[2] * k});
        }
    for (const ChartPatch& p : colourChart()) c.push_back(p.awg4);
    return c;
}

struct Lch {
    double L, C, h;
};

// Rec.709 display codes (gamma 2.4, D65) to CIELAB relative to the display's white.
class DisplayToLab {
public:
    // Each handle may be null after a failure, so each step tests what it needs and one check at
    // the end reports them all. Profiles and curve are released before that check, which also
    // covers the throwing path; the finished transform does not need them.
    DisplayToLab()
    {
        const cmsCIExyY d65{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE rec709{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.4);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE display = gamma ? cmsCreateRGBProfile(&d65, &rec709, curves) : nullptr;
        // The Lab profile has the display's own white point, so with relative colorimetric intent
        // display code (1, 1, 1) reads as L* 100 without chroma.
        cmsHPROFILE lab = cmsCreateLab4Profile(&d65);
        if (display && lab)
            transform_ = cmsCreateTransform(display, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                            cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        if (display) cmsCloseProfile(display);
        if (lab) cmsCloseProfile(lab);
        if (gamma) cmsFreeToneCurve(gamma);
        if (!transform_) throw std::runtime_error("cannot set up the display-to-CIELAB transform");
    }
    ~DisplayToLab() { cmsDeleteTransform(transform_); }
    DisplayToLab(const DisplayToLab&) = delete;
    DisplayToLab& operator=(const DisplayToLab&) = delete;

    // Codes outside 0 to 1 are clamped first because a display cannot show them; a channel at 1.2
    // measures the same as one at 1.0.
    cmsCIELab operator()(const Rgb& display) const
    {
        const double in[3] = {std::clamp(display[0], 0.0, 1.0), std::clamp(display[1], 0.0, 1.0),
                              std::clamp(display[2], 0.0, 1.0)};
        cmsCIELab lab{};
        cmsDoTransform(transform_, in, &lab, 1);
        return lab;
    }

private:
    // Owned, and never null once the constructor has returned, which is why the destructor deletes
    // it without a test.
    cmsHTRANSFORM transform_ = nullptr;
};

Lch toLch(const cmsCIELab& lab)
{
    cmsCIELCh lch{};
    cmsLab2LCh(&lch, &lab);
    return {lch.L, lch.C, lch.h};
}

// Signed hue difference a - b in (-180, 180].
double hueDifference(double a, double b)
{
    // fmod keeps the sign and leaves d between -360 and 360, so a single turn is enough to correct
    // it: 10 against 350 gives -340, then +20.
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

// Bounds are inclusive and in degrees. When from is greater than to the range runs through 0, so
// 330 to 40 accepts 350 and 20 but not 180.
bool hueWithin(double h, double from, double to)
{
    return from <= to ? h >= from && h <= to : h >= from || h <= to;
}

// Renders the probe row through the bundle with a look and intensity.
class ProbeRenderer {
public:
    // Encodes the probe row once; every later render reads this same source. The session is held
    // by reference and must outlive the renderer.
    explicit ProbeRenderer(EffectSession& session)
        : session_(session),
          source_(layout()),
          output_(layout())
    {
        const std::vector<Rgb> colours = probeColours();
        std::vector<float> r, g, b;
        for (const Rgb& c : colours) {
            r.push_back(static_cast<float>(c[0]));
            g.push_back(static_cast<float>(c[1]));
            b.push_back(static_cast<float>(c[2]));
        }
        // Encodes the three channel arrays in place, to match the LogC4/AWG4 I/O space that render
        // selects.
        sorvel::encodeFromLinearAWG4(r.data(), g.data(), b.data(), 0, Probe::count, sorvel::IOSpace::LogC4AWG4);
        for (int x = 0; x < Probe::count; ++x) source_.setPixel(x, 0, {r[x], g[x], b[x], 1.0});
    }
    ProbeRenderer(const ProbeRenderer&) = delete;
    ProbeRenderer& operator=(const ProbeRenderer&) = delete;

    // Display codes of every probe colour.
    std::vector<Rgb> render(const std::string& look, double intensity)
    {
        // The I/O space and the LUT domain are both set to LogC4 because the view table expects
        // LogC4 codes. Changing either alone would send the table codes it was not built for.
        const ofxhost::ParamSet& description = session_.description();
        ParamSettings settings = everyEffectOff(description);
        settings.push_back(choiceSetting(description, kLookParam, look));
        settings.push_back({"colorIntensity", std::vector<double>{intensity}});
        settings.push_back(choiceSetting(description, kIOSpaceParam, "LogC4/AWG4"));
        settings.push_back({kLutPathParam, view_.path()});
        settings.push_back({kLutStrengthParam, std::vector<double>{1.0}});
        settings.push_back(choiceSetting(description, kLutDomainParam, "LogC4"));
        // A new instance for each call keeps one look's settings out of the next. The two images
        // belong to the renderer and are reused, so the result is copied out before returning.
        const ofxhost::PluginInstance instance = session_.createInstance();
        applySettings(instance, settings);
        instance.attach(kSourceClip, source_);
        instance.attach(kOutputClip, output_);
        renderFrame(instance, 0.0, output_.bounds(), 1.0);
        std::vector<Rgb> out(Probe::count);
        for (int x = 0; x < Probe::count; ++x) {
            const auto p = output_.getPixel(x, 0);
            out[x] = {p[0], p[1], p[2]};
        }
        return out;
    }

private:
    static ofxhost::ImageLayout layout()
    {
        ofxhost::ImageLayout l;
        l.bounds = {0, 0, Probe::count, 1};
        l.components = ofxhost::Components::RGBA;
        l.depth = ofxhost::PixelDepth::Float;
        return l;
    }

    EffectSession& session_;
    // Has to live as long as renders are made, since the path given to the plug-in refers to this
    // object's open descriptor.
    ViewLutMemory view_;
    ofxhost::Image source_;
    ofxhost::Image output_;
};

struct Measure {
    Lch wedge[kWedgeCount];
    Lch sky[std::size(kSkyDepths)];
    double skinHue[kSkinCount];                  // against "Off", tone by tone, shadow to light
    double skinHueLow = 0.0, skinHueHigh = 0.0;  // of the tones at their centres
    double skinChroma = 0.0;                     // mean chroma over mean chroma of "Off"
    double chart[kChartCount];                   // CIEDE2000 against "Off"
    double chartMean = 0.0, chartMax = 0.0;

    // Takes a stop relative to mid grey, so stop(0) is wedge[4]. There is no range check: s must
    // lie within kWedgeFirst to kWedgeLast.
    const Lch& stop(int s) const { return wedge[s - kWedgeFirst]; }
};

// Both lists must hold a full probe row in Probe's order, because the colours are paired by index.
Measure measure(const std::vector<cmsCIELab>& lab, const std::vector<cmsCIELab>& off)
{
    Measure m{};
    for (int i = 0; i < kWedgeCount; ++i) m.wedge[i] = toLch(lab[Probe::wedge + i]);
    for (std::size_t i = 0; i < std::size(kSkyDepths); ++i) m.sky[i] = toLch(lab[Probe::sky + i]);
    double chroma = 0.0, chromaOff = 0.0;
    // Both seeds lie outside the range of hueDifference, so the first centre shade replaces them.
    m.skinHueLow = 360.0;
    m.skinHueHigh = -360.0;
    for (int i = 0; i < kSkinCount; ++i) {
        const Lch s = toLch(lab[Probe::skin + i]), o = toLch(off[Probe::skin + i]);
        const double dh = hueDifference(s.h, o.h);
        m.skinHue[i] = dh;
        // Shades repeat every three entries, so the centres are 1, 4, 7 and so on. Only they set
        // the hue limits, while the chroma sums take in the shadowed and lit sides too.
        if (i % kSkinShades == kSkinCentre) {
            m.skinHueLow = std::min(m.skinHueLow, dh);
            m.skinHueHigh = std::max(m.skinHueHigh, dh);
        }
        chroma += s.C;
        chromaOff += o.C;
    }
    // A ratio of sums lets strongly coloured tones weigh more: chroma 10 to 12 and 30 to 30 gives
    // 42 / 40 = 1.05, where the mean of the single ratios would be 1.1. It needs some skin chroma
    // in "Off".
    m.skinChroma = chroma / chromaOff;
    for (int i = 0; i < kChartCount; ++i) {
        m.chart[i] = cmsCIE2000DeltaE(&lab[Probe::chart + i], &off[Probe::chart + i], 1.0, 1.0, 1.0);
        m.chartMean += m.chart[i] / kChartCount;
        m.chartMax = std::max(m.chartMax, m.chart[i]);
    }
    return m;
}

// ---- Targets

enum class Kind { Free, Print, Stylised };

// Labels are compared exactly with the plug-in's menu text. Any label not listed here, "Off"
// included, becomes Free and has no targets, so a new or renamed look must be entered here to be
// checked.
Kind kindOf(const std::string& look)
{
    for (const char* print : {"Kodak 2383", "Fuji 3510", "Fuji 3513", "Push (+1)", "Pull (-1)", "A Dure Classic P0"})
        if (look == print) return Kind::Print;
    if (look == "Teal & Orange" || look == "Cross Processing") return Kind::Stylised;
    return Kind::Free;
}

// name points at a string literal, so a Check can be copied and kept without owning its text.
struct Check {
    const char* name;
    bool met;
};

double maxChroma(const Measure& m, int from, int to)
{
    double c = 0.0;
    for (int s = from; s <= to; ++s) c = std::max(c, m.stop(s).C);
    return c;
}

std::vector<Check> checks(Kind kind, const Measure& m)
{
    // The view itself clips to the display's white from about +6 stops.
    bool rising = true;
    // A step passes when it is brighter than the one before or already at display white: 99.95
    // after 99.95 passes, 98 after 98 does not.
    for (int i = 1; i < kWedgeCount; ++i)
        rising = rising && (m.wedge[i].L > m.wedge[i - 1].L || m.wedge[i].L >= kDisplayWhiteL);
    // Zenith and mid sky must both pass. The hue test is a plain interval, so from must not exceed
    // to.
    const auto skyIn = [&](double from, double to, double minChroma) {
        return std::all_of(std::begin(m.sky), std::end(m.sky),
                           [&](const Lch& s) { return s.h >= from && s.h <= to && s.C >= minChroma; });
    };
    if (kind == Kind::Stylised)
        return {{"wedge L* rises every stop", rising},
                {"sky hue 150..290", skyIn(150.0, 290.0, 0.0)},
                {"wedge +5..+8 C*ab <= 6", maxChroma(m, 5, 8) <= 6.0}};
    // An empty list means there is nothing to miss, so Free looks cannot affect the exit status.
    if (kind != Kind::Print) return {};
    bool pink = false;
    // Hue says little about a nearly neutral grey, so it counts only above C*ab 3. A step with
    // C*ab 5 at hue 20 keeps within the general limit of 6 but fails here.
    for (int s = -4; s <= 4; ++s) pink = pink || (m.stop(s).C > 3.0 && hueWithin(m.stop(s).h, 330.0, 40.0));
    // Each name spells out its limits for the report, so a changed number has to be changed in the
    // text as well.
    return {{"mid grey C*ab <= 2", m.stop(0).C <= 2.0},
            {"wedge -4..+4 C*ab <= 6", maxChroma(m, -4, 4) <= 6.0},
            {"wedge -4..+4 C*ab <= 3 at hue 330..40", !pink},
            {"wedge +5..+8 C*ab <= 2", maxChroma(m, 5, 8) <= 2.0},
            {"wedge L* rises every stop", rising},
            {"L*(+8) - L*(+3) >= 4", m.stop(8).L - m.stop(3).L >= 4.0},
            {"L*(+8) >= 84", m.stop(8).L >= 84.0},
            {"sky hue 200..290, C*ab >= 3", skyIn(200.0, 290.0, 3.0)},
            {"skin tones' hue -6..+10 of Off", m.skinHueLow >= -6.0 && m.skinHueHigh <= 10.0},
            {"skin chroma 0.9..1.5 x Off", m.skinChroma >= 0.9 && m.skinChroma <= 1.5}};
}

// ---- Printing

void printBlock(const std::string& look, double intensity, const Measure& m, const std::vector<Check>& cs)
{
    // Row labels take 8 characters and each value 6, which keeps every figure under its stop.
    std::printf("%s, intensity %.3f\n  stop  ", look.c_str(), intensity);
    for (int s = kWedgeFirst; s <= kWedgeLast; ++s) std::printf("%6d", s);
    std::printf("\n  L*    ");
    for (const Lch& w : m.wedge) std::printf("%6.1f", w.L);
    std::printf("\n  C*ab  ");
    for (const Lch& w : m.wedge) std::printf("%6.1f", w.C);
    std::printf("\n  hue   ");
    for (const Lch& w : m.wedge) std::printf("%6.0f", w.h);
    std::printf("\n  sky   zenith hue %.0f C*ab %.1f, mid hue %.0f C*ab %.1f\n", m.sky[0].h, m.sky[0].C, m.sky[1].h,
                m.sky[1].C);
    std::printf("  skin  hue %+.1f..%+.1f against Off, chroma x%.2f; each tone's shadow, centre and light:",
                m.skinHueLow, m.skinHueHigh, m.skinChroma);
    for (double dh : m.skinHue) std::printf(" %+.0f", dh);
    std::printf("\n");
    std::printf("  chart dE00 mean %.1f max %.1f:", m.chartMean, m.chartMax);
    for (double d : m.chart) std::printf(" %.1f", d);
    std::printf("\n");
    for (const Check& c : cs) std::printf("  %s  %s\n", c.met ? "met   " : "MISSED", c.name);
    std::printf("\n");
}

// The column widths here repeat those of the format in printSummaryRow; change them together or
// the table no longer lines up.
void printSummaryHeader()
{
    std::printf("%-20s %5s %5s %5s %5s %5s %5s %9s %9s %11s %5s %9s  %s\n", "look", "int", "grey", "C-4+4", "C+5+8",
                "L+3", "L+8", "zenith", "mid-sky", "skin dh", "skin", "chart", "targets missed");
    std::printf("%-20s %5s %5s %5s %5s %5s %5s %9s %9s %11s %5s %9s\n", "", "", "C*ab", "max", "max", "", "", "h/C*ab",
                "h/C*ab", "deg", "xC", "dE mn/mx");
}

void printSummaryRow(const std::string& look, double intensity, const Measure& m, const std::vector<Check>& cs)
{
    std::string missed;
    for (const Check& c : cs)
        if (!c.met) missed += (missed.empty() ? "" : "; ") + std::string(c.name);
    // Tells a look without targets from one that met them all, which prints "none".
    if (cs.empty()) missed = "(no targets)";
    // Hue and chroma are rounded to whole numbers to fit the 9-character column: hue 231.6 with
    // C*ab 12.4 prints as 232/12.
    const std::string zenith = std::to_string(static_cast<int>(std::lround(m.sky[0].h))) + "/" +
                               std::to_string(static_cast<int>(std::lround(m.sky[0].C)));
    const std::string mid = std::to_string(static_cast<int>(std::lround(m.sky[1].h))) + "/" +
                            std::to_string(static_cast<int>(std::lround(m.sky[1].C)));
    char skin[32], chart[32];
    std::snprintf(skin, sizeof skin, "%+.0f..%+.0f", m.skinHueLow, m.skinHueHigh);
    std::snprintf(chart, sizeof chart, "%.1f/%.1f", m.chartMean, m.chartMax);
    std::printf("%-20s %5.3f %5.1f %5.1f %5.1f %5.1f %5.1f %9s %9s %11s %5.2f %9s  %s\n", look.c_str(), intensity,
                m.stop(0).C, maxChroma(m, -4, 4), maxChroma(m, 5, 8), m.stop(3).L, m.stop(8).L, zenith.c_str(),
                mid.c_str(), skin, m.skinChroma, chart, missed.empty() ? "none" : missed.c_str());
}

int run(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: %s [BUNDLE]\n", argv[0]);
        return 2;
    }
    // Declared before the renderer so that it is destroyed after it.
    EffectSession session(locateBundle(argc == 2 ? argv[1] : ""));
    ProbeRenderer renderer(session);
    const DisplayToLab toLab;
    const auto labOf = [&](const std::vector<Rgb>& display) {
        std::vector<cmsCIELab> lab;
        for (const Rgb& d : display) lab.push_back(toLab(d));
        return lab;
    };
    // The reference has to be rendered first, because every measure below is taken against it.
    const std::vector<cmsCIELab> off = labOf(renderer.render(kOffLabel, 1.0));

    // Rows are kept so that the summary can follow all the detailed blocks as one table.
    struct Row {
        std::string look;
        double intensity;
        Measure m;
        std::vector<Check> checks;
    };
    std::vector<Row> rows;
    // The looks come from the plug-in's own menu, so a new entry is measured without a change
    // here.
    for (const std::string& look : menuLabels(session.description(), kLookParam)) {
        for (double c : kIntensities) {
            const Measure m = measure(labOf(renderer.render(look, c)), off);
            rows.push_back({look, c, m, checks(kindOf(look), m)});
            printBlock(look, c, m, rows.back().checks);
            // One "Off" row is enough, and its intensity of 1 is that of the reference, so it
            // shows the view with no look applied. The break leaves only the intensity loop.
            if (look == kOffLabel) break;
        }
    }
    printSummaryHeader();
    bool allMet = true;
    for (const Row& r : rows) {
        printSummaryRow(r.look, r.intensity, r.m, r.checks);
        for (const Check& c : r.checks) allMet = allMet && c.met;
    }
    return allMet ? 0 : 1;
}

}  // namespace

}  // namespace halvorn_render

int main(int argc, char** argv)
{
    // Failures return 2, apart from the 1 of a missed target, and their message goes to stderr so
    // that stdout holds only the report.
    try {
        return halvorn_render::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "look_metrics: %s\n", e.what());
        return 2;
    }
}

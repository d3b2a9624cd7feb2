// The CPU road and the GPU road must render the same pictures. One table:
// every stage alone, every I/O space's transfer functions, every look, and the
// whole chain on three layouts, each row with its tolerance in output code
// values, on ramps over [-1, 2] strewn with NaN and infinite samples. The
// frame plan confirms which stages each row runs, and a stage the plan knows
// without a row of its own fails the table. The rows of the stages that reach
// across pixels also run at sizes whose rows end inside a row run of the
// kernels, down to a single pixel.
#include "tests/gpu/gpu_session.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <vector>

#include "colour/colorspace.h"
#include "lut/output_lut_cache.h"
#include "plugin/frame_plan.h"
#include "plugin/frame_settings.h"
#include "plugin/menus.h"

namespace halvorn_gpu_test {
namespace {

using ofxhost::Components;
using ofxhost::Image;

// The stages of the plan by name. The binding names every member of
// ActiveStages: a stage added there stops this from compiling until it is
// named here, and the table then fails until the stage has a row.
std::vector<std::pair<std::string, bool>> stageFlags(const sorvel::ActiveStages& a)
{
    const auto& [flicker, detail, bloom, halation, grain, look, gateWeave, blackWhite, sceneFit, outputLut] = a;
    return {{"flicker", flicker},   {"detail", detail},         {"bloom", bloom},           {"halation", halation},
            {"grain", grain},       {"look", look},             {"gateWeave", gateWeave},   {"blackWhite", blackWhite},
            {"sceneFit", sceneFit}, {"outputLut", outputLut}};
}

enum class Metric { Max, Percentile999 };
enum class Layout { Straight, Premultiplied, Rgb };
// Colour ramps run each channel along its own direction over [-1, 2], or
// over [0, 1]; a grey ramp gives the three channels one value per pixel.
// Single precision cannot hold one channel at a log code of 2 (linear values
// near 1e6) beside another near 0 through a gamut matrix and back, so the
// transfer rows take grey ramps and the gamut rows colour within [0, 1].
enum class Ramp { Colour, Grey, ColourInRange };
// Alpha along a ramp, or opaque (1) but for a band of the ramp across the
// middle third of the columns, where the weave's alpha meets both opaque
// stretches and varying windows; the strewn samples reach alpha in both.
enum class Alpha { Ramp, OpaqueWithBand };

struct Row {
    std::string name;
    std::string covers;              // the stage this row stands for, "transfer" or "chain"
    std::set<std::string> stages;    // what the plan must say runs
    sorvel::RawParams params;
    double tolerance;                // code values
    Metric metric = Metric::Max;
    Layout layout = Layout::Straight;
    Ramp ramp = Ramp::Colour;
    Alpha alpha = Alpha::Ramp;
};

// Everything off: no stock, no look, every amount 0.
sorvel::RawParams off()
{
    sorvel::RawParams p;
    p.negStock = sorvel::kStockOffIndex;
    p.colorProcess = sorvel::kProcessMenuCount - 1;
    return p;
}

constexpr int kPortra400 = 10;
constexpr int kNoRemJet = 4;
constexpr double kTransferTolerance = 1e-5;
constexpr double kCineonToeTolerance = 2e-4;
// Matrices in single precision, then the toe of pure power curves (Rec.709's
// 1/2.4 power is infinitely steep at black).
constexpr double kGamutTolerance = 5e-4;
constexpr double kLookTolerance = 2e-4;
constexpr double kBlurTolerance = 1e-3;
constexpr double kResampleTolerance = 2e-4;
constexpr double kGrainTolerance = 1e-3;  // at the 99.9th percentile
constexpr double kChainTolerance = 2e-3;  // at the 99.9th percentile

std::filesystem::path cubePath()
{
    return std::filesystem::temp_directory_path() / ("halvorn_gpu_agreement_" + std::to_string(::getpid()) + ".cube");
}

// A smooth, clearly non-identity table.
void writeCube(const std::filesystem::path& path)
{
    std::ofstream out(path);
    constexpr int n = 17;
    out << "LUT_3D_SIZE " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const double R = r / double(n - 1), G = g / double(n - 1), B = b / double(n - 1);
                out << std::pow(R, 0.8) * 0.9 + 0.05 * B << " " << 0.85 * G + 0.1 * R * B << " "
                    << std::pow(B, 1.2) * 0.95 + 0.03 << "\n";
            }
}

int menuIndex(sorvel::PrintProcess process)
{
    for (int i = 0; i < sorvel::kProcessMenuCount; ++i)
        if (sorvel::kProcessMenu[i].value == process) return i;
    return -1;
}

std::vector<Row> table()
{
    std::vector<Row> rows;
    for (int io = 0; io < sorvel::kIOSpaceCount; ++io) {
        sorvel::RawParams p = off();
        p.ioSpace = io;
        // A black-and-white blend too small to see keeps the frame from being a
        // copy, so it runs the decode and encode of the space.
        p.blackWhite = 1e-6;
        // Cineon's decode subtracts its black offset from a far smaller
        // power below code 0; the GPU road keeps linear values in float
        // planes between kernels, where that difference keeps few digits.
        const double tolerance = io == static_cast<int>(sorvel::IOSpace::CineonRec709) ? kCineonToeTolerance
                                                                                       : kTransferTolerance;
        rows.push_back({"transfer ioSpace " + std::to_string(io), "transfer", {"blackWhite"}, p, tolerance,
                        Metric::Max, Layout::Straight, Ramp::Grey});
        rows.push_back({"gamut ioSpace " + std::to_string(io), "gamut", {"blackWhite"}, p, kGamutTolerance,
                        Metric::Max, Layout::Straight, Ramp::ColourInRange});
    }
    const auto one = [&](std::string name, std::string stage, auto set, double tol, Metric m = Metric::Max) {
        sorvel::RawParams p = off();
        set(p);
        rows.push_back({name, stage, {stage}, p, tol, m});
    };
    one("flicker", "flicker", [](auto& p) { p.flicker = 1.0; }, kTransferTolerance);
    one("detail", "detail", [](auto& p) { p.negStock = kPortra400, p.detail = 1.0; }, kBlurTolerance);
    one("bloom", "bloom", [](auto& p) { p.bloom = 1.0; }, kBlurTolerance);
    one("halation", "halation", [](auto& p) { p.negStock = kNoRemJet, p.halationIntensity = 1.0; }, kBlurTolerance);
    one("grain", "grain", [](auto& p) { p.negStock = kPortra400, p.grainIntensity = 1.0; }, kGrainTolerance,
        Metric::Percentile999);
    one("gate weave", "gateWeave", [](auto& p) { p.gateWeave = 1.0; }, kResampleTolerance);
    {
        sorvel::RawParams p = off();
        p.gateWeave = 1.0;
        rows.push_back({"gate weave, opaque with a band", "gateWeave", {"gateWeave"}, p, kResampleTolerance,
                        Metric::Max, Layout::Straight, Ramp::Colour, Alpha::OpaqueWithBand});
    }
    one("black and white", "blackWhite", [](auto& p) { p.blackWhite = 1.0; }, kLookTolerance);
    const std::string cube = cubePath().string();
    for (int domain : {0, 1}) {
        one(domain ? "output LUT (LogC4)" : "output LUT (encoded)", "outputLut",
            [&](auto& p) {
                p.outputLutPath = cube;
                p.outputLutStrength = 0.8;
                p.outputLutDomain = domain;
            },
            kLookTolerance);
    }
    for (int menu = 0; menu < sorvel::kProcessMenuCount - 1; ++menu) {
        sorvel::RawParams p = off();
        p.colorProcess = menu;
        p.colorIntensity = 0.9;
        const bool fit = sorvel::kProcessMenu[menu].value == sorvel::kProcessDureLookStandard;
        rows.push_back({std::string("look ") + sorvel::kProcessMenu[menu].label, fit ? "sceneFit" : "look",
                        fit ? std::set<std::string>{"look", "sceneFit"} : std::set<std::string>{"look"}, p,
                        kLookTolerance});
    }
    sorvel::RawParams all = off();
    all.negStock = kPortra400;
    all.ioSpace = static_cast<int>(sorvel::IOSpace::LogC4AWG4);
    all.colorProcess = menuIndex(sorvel::kProcessDureLookStandard);  // the look and the scene fit
    all.detail = 0.7, all.grainIntensity = 0.6, all.halationIntensity = 0.8, all.colorIntensity = 1.0;
    all.gateWeave = 0.5, all.flicker = 0.6, all.bloom = 0.7, all.blackWhite = 0.3;
    all.outputLutPath = cube, all.outputLutStrength = 0.7, all.outputLutDomain = 1;
    std::set<std::string> every;
    for (const auto& [name, on] : stageFlags(sorvel::ActiveStages{})) every.insert(name);
    for (Layout layout : {Layout::Straight, Layout::Premultiplied, Layout::Rgb}) {
        const char* what = layout == Layout::Straight ? "RGBA" : layout == Layout::Premultiplied ? "premultiplied RGBA"
                                                                                                 : "RGB";
        rows.push_back({std::string("whole chain, ") + what, "chain", every, all, kChainTolerance,
                        Metric::Percentile999, layout});
    }
    return rows;
}

void setParams(const ofxhost::PluginInstance& inst, const sorvel::RawParams& p)
{
    inst.setParam("negStock", p.negStock);
    inst.setParam("ioSpace", p.ioSpace);
    inst.setParam("colorProcess", p.colorProcess);
    inst.setParam("detail", p.detail);
    inst.setParam("grainIntensity", p.grainIntensity);
    inst.setParam("halationIntensity", p.halationIntensity);
    inst.setParam("colorIntensity", p.colorIntensity);
    inst.setParam("gateWeave", p.gateWeave);
    inst.setParam("flicker", p.flicker);
    inst.setParam("bloom", p.bloom);
    inst.setParam("blackWhite", p.blackWhite);
    inst.setParam("outputLutPath", p.outputLutPath);
    inst.setParam("outputLutStrength", p.outputLutStrength);
    inst.setParam("outputLutDomain", p.outputLutDomain);
}

std::set<std::string> plannedStages(const sorvel::RawParams& p)
{
    sorvel::FrameSettings s;
    sorvel::applyParams(p, s);
    if (sorvel::outputLutRequested(s)) s.outputLut = sorvel::loadCachedOutputLut(s.outputLutPath);
    std::set<std::string> on;
    for (const auto& [name, active] : stageFlags(sorvel::activeStages(s)))
        if (active) on.insert(name);
    return on;
}

// Ramps over [-1, 2], each channel along its own direction (premultiplied
// by alpha where the layout says so), with NaN, +inf and -inf samples strewn
// over colour and alpha. Large enough that bloom's blur goes through the
// pyramid.
constexpr OfxRectI kBounds{0, 0, 480, 360};

Image rampImage(Layout layout, Ramp ramp, const OfxRectI& bounds = kBounds, Alpha alpha = Alpha::Ramp)
{
    ofxhost::ImageLayout l = floatLayout(bounds, layout == Layout::Rgb ? Components::RGB : Components::RGBA);
    if (layout == Layout::Premultiplied) l.premultiplication = kOfxImagePreMultiplied;
    Image image(l);
    const double w = std::max(bounds.x2 - 1, 1), h = std::max(bounds.y2 - 1, 1);
    const double special[3] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    image.fill([&](int x, int y) {
        std::array<double, 4> v{-1.0 + 3.0 * x / w, -1.0 + 3.0 * y / h, -1.0 + 3.0 * (x + y) / (w + h),
                                0.1 + 0.9 * (w - x) / w};
        if (alpha == Alpha::OpaqueWithBand && (3 * x < w || 3 * x > 2 * w)) v[3] = 1.0;
        if (ramp == Ramp::Grey) v[0] = v[1] = v[2];
        if (ramp == Ramp::ColourInRange)
            for (int c = 0; c < 3; ++c) v[static_cast<std::size_t>(c)] = (v[static_cast<std::size_t>(c)] + 1.0) / 3.0;
        if (layout == Layout::Premultiplied)
            for (int c = 0; c < 3; ++c) v[static_cast<std::size_t>(c)] *= v[3];
        if ((x * 7 + y * 13) % 61 == 0) {
            const std::size_t c = static_cast<std::size_t>((x + y) % 4);
            const double s = special[(x / 61 + y) % 3];
            // A grey pixel stays grey: the whole colour is not finite.
            if (ramp == Ramp::Grey && c < 3)
                v[0] = v[1] = v[2] = s;
            else
                v[c] = s;
        }
        return v;
    });
    return image;
}

struct Agreement {
    double max = 0.0;
    double p999 = 0.0;
    int nonFinite = 0;  // samples not finite on either road
    int worstX = 0, worstY = 0, worstC = 0;  // where the largest difference is
};

Agreement compare(const Image& cpu, const Image& gpu)
{
    std::vector<double> d;
    Agreement a;
    const OfxRectI b = cpu.bounds();
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int c = 0; c < cpu.componentCount(); ++c) {
                const double u = cpu.channel(x, y, c), v = gpu.channel(x, y, c);
                if (!std::isfinite(u) || !std::isfinite(v)) {
                    // Alpha passes through as it came, infinities and NaN included.
                    const bool same = (std::isnan(u) && std::isnan(v)) || u == v;
                    if (!same) d.push_back(std::numeric_limits<double>::infinity());
                    a.nonFinite += !same;
                    continue;
                }
                // Code values; beyond 1 in size the difference counts relative.
                d.push_back(std::fabs(u - v) / std::max(1.0, std::fabs(u)));
                if (d.back() > a.max) a.max = d.back(), a.worstX = x, a.worstY = y, a.worstC = c;
            }
    if (d.empty()) return a;
    a.max = *std::max_element(d.begin(), d.end());
    const auto at = d.begin() + static_cast<std::ptrdiff_t>(0.999 * (d.size() - 1));
    std::nth_element(d.begin(), at, d.end());
    a.p999 = *at;
    return a;
}

class AgreementTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        writeCube(cubePath());
        host_ = new ofxhost::Host();
        bundle_ = new LoadedBundle(*host_);
    }
    static void TearDownTestSuite()
    {
        delete bundle_;
        delete host_;
        std::filesystem::remove(cubePath());
    }

    static inline ofxhost::Host* host_ = nullptr;
    static inline LoadedBundle* bundle_ = nullptr;
};

// Needs no device: main runs it also where the GPU tests are skipped.
TEST(AgreementTableRows, EveryStageOfThePlanHasARowOfItsOwnAndEverySpaceATransferRow)
{
    writeCube(cubePath());
    const std::vector<Row> rows = table();
    for (const auto& [stage, on] : stageFlags(sorvel::ActiveStages{})) {
        const bool covered = std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.covers == stage; });
        EXPECT_TRUE(covered) << "the stage \"" << stage << "\" has no row in the CPU-vs-GPU table";
    }
    std::set<int> spaces;
    for (const Row& r : rows)
        if (r.covers == "transfer") spaces.insert(r.params.ioSpace);
    EXPECT_EQ(spaces.size(), static_cast<std::size_t>(sorvel::kIOSpaceCount));
    for (const Row& r : rows) EXPECT_EQ(plannedStages(r.params), r.stages) << r.name;
    std::filesystem::remove(cubePath());
}

// Renders the row on both roads and holds the difference to its tolerance.
void checkRow(const ofxhost::PluginInstance& inst, const Row& row, const OfxRectI& bounds)
{
    setParams(inst, row.params);
    Image src = rampImage(row.layout, row.ramp, bounds, row.alpha);
    Image cpu(src.layout()), gpu(src.layout());
    const double time = 7.0;
    ASSERT_EQ(renderFrame(inst, src, cpu, time, false), kOfxStatOK);
    ASSERT_EQ(renderFrame(inst, src, gpu, time, true), kOfxStatOK);
    const Agreement a = compare(cpu, gpu);
    std::printf("%-36s %5dx%-5d %12.3g %12.3g %12.3g%s\n", row.name.c_str(), bounds.x2, bounds.y2, a.max, a.p999,
                row.tolerance, row.metric == Metric::Percentile999 ? " (p99.9)" : "");
    EXPECT_EQ(a.nonFinite, 0);
    EXPECT_LE(row.metric == Metric::Max ? a.max : a.p999, row.tolerance)
        << "largest difference at pixel (" << a.worstX << ", " << a.worstY << ") channel " << a.worstC
        << ": source " << src.getPixel(a.worstX, a.worstY)[0] << " " << src.getPixel(a.worstX, a.worstY)[1] << " "
        << src.getPixel(a.worstX, a.worstY)[2] << " " << src.getPixel(a.worstX, a.worstY)[3] << ", CPU "
        << cpu.channel(a.worstX, a.worstY, a.worstC) << ", GPU " << gpu.channel(a.worstX, a.worstY, a.worstC);
}

TEST_F(AgreementTable, TheGpuRoadRendersWhatTheCpuRoadRendersWithinEachRowsTolerance)
{
    const ofxhost::PluginInstance inst = bundle_->instance();
    std::printf("%-36s %11s %12s %12s %12s\n", "row", "size", "max", "p99.9", "tolerance");
    for (const Row& row : table()) {
        SCOPED_TRACE(row.name);
        checkRow(inst, row, kBounds);
    }
}

// Widths that end inside a row run, or are shorter than one, with heights
// below and above the blurs' reach; 240 x 720 and 483 x 301 go through the
// pyramid with odd levels.
TEST_F(AgreementTable, SpatialStagesAgreeAtSizesThatAreNoMultipleOfARowRun)
{
    const OfxRectI sizes[] = {{0, 0, 1, 1}, {0, 0, 7, 3}, {0, 0, 37, 23}, {0, 0, 1, 90}, {0, 0, 90, 1},
                              {0, 0, 240, 720}, {0, 0, 483, 301}};
    const std::set<std::string> spatial = {"detail", "bloom", "halation", "grain", "gateWeave", "chain"};
    const ofxhost::PluginInstance inst = bundle_->instance();
    std::printf("%-36s %11s %12s %12s %12s\n", "row", "size", "max", "p99.9", "tolerance");
    for (const OfxRectI& bounds : sizes)
        for (const Row& row : table()) {
            if (!spatial.count(row.covers)) continue;
            SCOPED_TRACE(row.name + " at " + std::to_string(bounds.x2) + "x" + std::to_string(bounds.y2));
            checkRow(inst, row, bounds);
        }
}

// The curves of every space run eight samples to a vector: runs that end
// inside a row, and rows shorter than one run, keep each sample its own.
TEST_F(AgreementTable, EverySpaceAgreesAtSizesThatAreNoMultipleOfARowRun)
{
    const OfxRectI sizes[] = {{0, 0, 7, 3}, {0, 0, 483, 301}};
    const ofxhost::PluginInstance inst = bundle_->instance();
    std::printf("%-36s %11s %12s %12s %12s\n", "row", "size", "max", "p99.9", "tolerance");
    for (const OfxRectI& bounds : sizes)
        for (const Row& row : table()) {
            if (row.covers != "transfer" && row.covers != "gamut") continue;
            SCOPED_TRACE(row.name + " at " + std::to_string(bounds.x2) + "x" + std::to_string(bounds.y2));
            checkRow(inst, row, bounds);
        }
}

}  // namespace
}  // namespace halvorn_gpu_test

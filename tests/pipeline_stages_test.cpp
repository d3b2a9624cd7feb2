// The colour stages in their places in the CPU pipeline, called in-process:
// the look before black-and-white and scene fit, and the output LUT last, in
// the domain it is asked for and blended by its strength where the domain
// says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "colour/colorspace.h"
#include "effects/detail.h"
#include "effects/flicker.h"
#include "effects/gate_weave.h"
#include "effects/grain.h"
#include "effects/halation.h"
#include "looks/look_apply.h"
#include "lut/lut3d.h"
#include "lut/output_lut_cache.h"
#include "plugin/cpu_pipeline.h"

namespace {

using namespace sorvel;

constexpr int kW = 17;
constexpr int kH = 5;

// An RGB float frame of varied code values in the chosen space.
struct Frame {
    std::vector<float> src, dst;
    FrameGeometry g;
    FrameSettings s;
    explicit Frame(IOSpace io, int W = kW, int H = kH)
    {
        src.resize(size_t(W) * H * 3);
        dst.assign(src.size(), 0.0f);
        for (size_t i = 0; i < src.size(); ++i) src[i] = 0.08f + 0.8f * float((i * 37) % 101) / 100.0f;
        g.srcData = reinterpret_cast<const uint8_t*>(src.data());
        g.dstData = reinterpret_cast<uint8_t*>(dst.data());
        g.componentCount = 3;
        g.pixelBytes = 12;
        g.srcRowBytes = g.dstRowBytes = W * 12;
        g.srcBounds = g.dstBounds = g.renderWindow = OfxRectI{0, 0, W, H};
        g.W = W;
        g.H = H;
        s.io = io;
    }
    void withOutputLut(std::shared_ptr<const LUT3D> lut, double strength, bool logc4Domain)
    {
        s.outputLut = std::move(lut);
        s.outputLutStrength = strength;
        s.outputLutLogC4 = logc4Domain;
    }
    // The source decoded to the three linear planes, as the pipeline's first
    // step leaves them.
    void decoded(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B) const
    {
        const size_t n = size_t(g.W) * g.H;
        R.resize(n);
        G.resize(n);
        B.resize(n);
        for (size_t i = 0; i < n; ++i) {
            R[i] = src[3 * i];
            G[i] = src[3 * i + 1];
            B[i] = src[3 * i + 2];
        }
        decodeToLinearAWG4(R.data(), G.data(), B.data(), 0, int64_t(n), s.io);
    }
};

// A LUT that visibly moves every colour: channels rotated and compressed.
std::shared_ptr<const LUT3D> rotatingLut()
{
    auto lut = std::make_shared<LUT3D>();
    lut->size = 5;
    lut->id = nextLutCacheId();
    for (int b = 0; b < 5; ++b)
        for (int g = 0; g < 5; ++g)
            for (int r = 0; r < 5; ++r)
                lut->data.push_back({0.1f + 0.2f * g / 4.0f, 0.2f + 0.7f * b / 4.0f, 0.05f + 0.6f * r / 4.0f});
    return lut;
}

TEST(PipelineStages, LookThenBlackAndWhiteInOrder)
{
    Frame f(IOSpace::LogC4AWG4);
    f.s.process = kProcessKodak2383;
    f.s.colorIntensity = 0.8;
    f.s.blackWhite = 0.5;
    renderCpuFrame(planFrame(f.s, f.g), f.g);

    std::vector<float> R, G, B;
    f.decoded(R, G, B);
    applyPrintProcess(R.data(), G.data(), B.data(), kW, kH, 0.8, kProcessKodak2383);
    applyBlackWhite(R.data(), G.data(), B.data(), 0, int64_t(R.size()), 0.5);
    encodeFromLinearAWG4(R.data(), G.data(), B.data(), 0, int64_t(R.size()), f.s.io);
    for (size_t i = 0; i < R.size(); ++i) {
        ASSERT_EQ(f.dst[3 * i], R[i]) << i;
        ASSERT_EQ(f.dst[3 * i + 1], G[i]) << i;
        ASSERT_EQ(f.dst[3 * i + 2], B[i]) << i;
    }
}

TEST(PipelineStages, SceneFitRunsAfterTheLookOfDureLookStandard)
{
    Frame f(IOSpace::LinearAWG4);
    f.s.process = kProcessDureLookStandard;
    f.s.colorIntensity = 0.6;
    renderCpuFrame(planFrame(f.s, f.g), f.g);

    std::vector<float> R, G, B;
    f.decoded(R, G, B);
    applyPrintProcess(R.data(), G.data(), B.data(), kW, kH, 0.6, kProcessDureLookStandard);
    applySceneFit(R.data(), G.data(), B.data(), 0, int64_t(R.size()), 0.6);
    for (size_t i = 0; i < R.size(); ++i) ASSERT_EQ(f.dst[3 * i + 1], G[i]) << i;
}

// "Encoded I/O": the LUT sees the I/O-space codes, blended by the strength.
// "LogC4": it sees the LogC4 codes of the working values, and its result is
// blended with the I/O-encoded output.
TEST(PipelineStages, OutputLutDomainsAndStrength)
{
    const auto lut = rotatingLut();
    for (bool logc4Domain : {false, true}) {
        SCOPED_TRACE(logc4Domain ? "LogC4" : "Encoded I/O");
        Frame f(IOSpace::SLog3SGamut3Cine);
        f.withOutputLut(lut, 0.5, logc4Domain);
        renderCpuFrame(planFrame(f.s, f.g), f.g);

        std::vector<float> R, G, B;
        f.decoded(R, G, B);
        for (size_t i = 0; i < R.size(); ++i) {
            float c[3] = {R[i], G[i], B[i]};
            encodeFromLinearAWG4(&c[0], &c[1], &c[2], 0, 1, f.s.io);
            const double in[3] = {logc4Domain ? logc4::encode(R[i]) : c[0], logc4Domain ? logc4::encode(G[i]) : c[1],
                                  logc4Domain ? logc4::encode(B[i]) : c[2]};
            const RGB t = sampleLutTetrahedral(*lut, in[0], in[1], in[2]);
            const double expected[3] = {c[0] + (t.r - c[0]) * 0.5, c[1] + (t.g - c[1]) * 0.5, c[2] + (t.b - c[2]) * 0.5};
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(f.dst[3 * i + k], expected[k], 2e-7) << i << " c" << k;
        }
    }
}

// The per-sample stages run inside the pass that writes the frame: after a
// spatial stage on its planes, or fused with the decode when none runs. Both
// give the bits of the stage functions run one after another on whole planes.
// In LogC4 I/O the output codes double as the LogC4-domain table's codes.
TEST(PipelineStages, SampleStagesInTheWritePassEqualTheStagesInOrder)
{
    const auto lut = rotatingLut();
    for (const IOSpace io : {IOSpace::LogC3AWG3, IOSpace::LogC4AWG4})
    for (bool withDetail : {false, true}) {
        SCOPED_TRACE(withDetail ? "after detail" : "fused with the decode");
        SCOPED_TRACE(io == IOSpace::LogC4AWG4 ? "LogC4 I/O" : "LogC3 I/O");
        Frame f(io);
        f.s.flicker = 0.7;
        f.s.time = 5.0;
        f.s.detail = withDetail ? 0.5 : 0.0;
        f.s.process = kProcessKodak2383;
        f.s.colorIntensity = 0.8;
        f.s.blackWhite = 0.4;
        f.withOutputLut(lut, 0.6, true);
        renderCpuFrame(planFrame(f.s, f.g), f.g);

        std::vector<float> R, G, B;
        f.decoded(R, G, B);
        applyFlicker(R, G, B, kW, kH, 0.7, 5.0);
        if (withDetail) applyDetail(R, G, B, kW, kH, 0.5, f.s.profileStock, 1.0, 1.0);
        applyPrintProcess(R.data(), G.data(), B.data(), kW, kH, 0.8, kProcessKodak2383);
        applyBlackWhite(R.data(), G.data(), B.data(), 0, int64_t(R.size()), 0.4);
        std::vector<float> L[3] = {R, G, B};
        encodeFromLinearAWG4(L[0].data(), L[1].data(), L[2].data(), 0, int64_t(R.size()), IOSpace::LogC4AWG4);
        applyCubeLut(L[0], L[1], L[2], kW, kH, 1.0, *lut);
        encodeFromLinearAWG4(R.data(), G.data(), B.data(), 0, int64_t(R.size()), f.s.io);
        for (size_t i = 0; i < R.size(); ++i) {
            const float c[3] = {R[i], G[i], B[i]};
            for (int k = 0; k < 3; ++k) {
                const double expected = c[k] + (double(L[k][i]) - c[k]) * 0.6;
                ASSERT_EQ(f.dst[3 * i + k], float(expected)) << i << " c" << k;
            }
        }
    }
}

// A look ahead of the weave joins grain's last pass when grain runs, and has
// a pass of its own when not. Every combination of grain, look and weave
// gives the bits of the stage functions run one after another on whole
// planes, in the chain's order, on a frame the passes split between workers.
TEST(PipelineStages, LookAheadOfTheWeaveEqualsTheStagesInOrder)
{
    constexpr int W = 211, H = 167;
    constexpr double kTime = 7.0;
    for (bool grain : {false, true})
    for (bool look : {false, true})
    for (bool weave : {false, true}) {
        SCOPED_TRACE(testing::Message() << (grain ? "grain " : "") << (look ? "look " : "") << (weave ? "weave" : ""));
        Frame f(IOSpace::LogC4AWG4, W, H);
        f.s.time = kTime;
        f.s.halationIntensity = 0.6;  // a spatial stage whatever else runs
        f.s.grainIntensity = grain ? 0.9 : 0.0;
        f.s.process = look ? kProcessKodak2383 : kProcessOff;
        f.s.colorIntensity = look ? 0.8 : 0.0;
        f.s.gateWeave = weave ? 1.0 : 0.0;
        const FramePlan plan = planFrame(f.s, f.g);
        renderCpuFrame(plan, f.g);

        std::vector<float> R, G, B;
        f.decoded(R, G, B);
        const int64_t n = int64_t(R.size());
        applyHalation(R, G, B, W, H, plan.halation.amount, plan.halation.base.x, plan.halation.base.y,
                      plan.halation.stock);
        if (grain) {
            encodeFromLinearAWG4(R.data(), G.data(), B.data(), 0, n, IOSpace::LogC4AWG4);
            applyGrain(R, G, B, W, H, plan.grain.amount, plan.grain.stock, kTime, 1.0, 1.0, 1.0, 1.0, 0, 0);
            decodeToLinearAWG4(R.data(), G.data(), B.data(), 0, n, IOSpace::LogC4AWG4);
        }
        if (look) applyPrintProcess(R.data(), G.data(), B.data(), W, H, 0.8, kProcessKodak2383);
        if (weave) applyGateWeave(R, G, B, W, H, 1.0, kTime, 1.0, 1.0, nullptr);
        encodeFromLinearAWG4(R.data(), G.data(), B.data(), 0, n, f.s.io);
        for (size_t i = 0; i < R.size(); ++i) {
            const float want[3] = {R[i], G[i], B[i]};
            ASSERT_EQ(std::memcmp(&f.dst[3 * i], want, sizeof want), 0) << i;
        }
    }
}

// The write pass runs inside the weave, on each row as the weave makes it.
// With the source's first row and column away from 0 and a render window
// inside it, the window gets the bits of the stages run in order on whole
// planes, and nothing outside it is written.
TEST(PipelineStages, StagesAfterTheWeaveWriteTheWindowOfAnOffsetSource)
{
    constexpr int W = 203, H = 171;
    constexpr double kTime = 4.0;
    const OfxRectI bounds{-7, 5, W - 7, H + 5};
    const OfxRectI window{-3, 9, W - 20, H - 4};
    const auto lut = rotatingLut();
    Frame f(IOSpace::LogC3AWG3, W, H);
    f.g.srcBounds = f.g.dstBounds = bounds;
    f.g.renderWindow = window;
    std::fill(f.dst.begin(), f.dst.end(), -5.0f);
    f.s.time = kTime;
    f.s.gateWeave = 1.0;
    f.s.blackWhite = 0.3;
    f.withOutputLut(lut, 0.7, true);
    renderCpuFrame(planFrame(f.s, f.g), f.g);

    std::vector<float> R, G, B;
    f.decoded(R, G, B);
    const int64_t n = int64_t(R.size());
    applyGateWeave(R, G, B, W, H, 1.0, kTime, 1.0, 1.0, nullptr);
    applyBlackWhite(R.data(), G.data(), B.data(), 0, n, 0.3);
    std::vector<float> L[3] = {R, G, B};
    encodeFromLinearAWG4(L[0].data(), L[1].data(), L[2].data(), 0, n, IOSpace::LogC4AWG4);
    applyCubeLut(L[0], L[1], L[2], W, H, 1.0, *lut);
    encodeFromLinearAWG4(R.data(), G.data(), B.data(), 0, n, f.s.io);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            const size_t i = size_t(y - bounds.y1) * W + size_t(x - bounds.x1);
            const bool inside = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
            const float c[3] = {R[i], G[i], B[i]};
            for (int k = 0; k < 3; ++k) {
                const float want = inside ? float(c[k] + (double(L[k][i]) - c[k]) * 0.7) : -5.0f;
                ASSERT_EQ(f.dst[3 * i + k], want) << x << "," << y << " c" << k;
            }
        }
}

// The weave moves the alpha plane with the picture; a plane of one value it
// leaves as it is, which the frame relies on to skip moving it. Every case
// must give the bits of the weave run on all four planes, whether the alpha
// is one value, one value but negative zero (the weave makes it +0), or one
// value but for the last pixel.
TEST(PipelineStages, WeaveOfAlphaEqualsMovingAllFourPlanes)
{
    constexpr int W = 23, H = 19;
    const struct {
        const char* name;
        float alpha, last;
        bool premultiplied;
    } cases[] = {
        {"opaque", 1.0f, 1.0f, false},    {"half", 0.5f, 0.5f, false},        {"clear", 0.0f, 0.0f, false},
        {"negative zero", -0.0f, -0.0f, false}, {"above one", 3.0f, 3.0f, false}, {"last differs", 1.0f, 0.25f, false},
        {"premultiplied half", 0.5f, 0.5f, true},
        {"infinite", INFINITY, INFINITY, false},  {"not a number", NAN, NAN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = size_t(W) * H;
        std::vector<float> src(n * 4), dst(n * 4, 0.0f);
        for (size_t i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) src[4 * i + k] = 0.1f + 0.7f * float((i * 13 + size_t(k) * 29) % 97) / 96.0f;
            src[4 * i + 3] = i + 1 == n ? c.last : c.alpha;
        }
        FrameGeometry g;
        g.srcData = reinterpret_cast<const uint8_t*>(src.data());
        g.dstData = reinterpret_cast<uint8_t*>(dst.data());
        g.srcRowBytes = g.dstRowBytes = W * 16;
        g.srcBounds = g.dstBounds = g.renderWindow = OfxRectI{0, 0, W, H};
        g.W = W;
        g.H = H;
        g.premultiplied = c.premultiplied;
        FrameSettings s;
        s.io = IOSpace::LogC4AWG4;
        s.gateWeave = 1.0;
        s.time = 9.0;
        renderCpuFrame(planFrame(s, g), g);

        std::vector<float> R(n), G(n), B(n), A(n);
        for (size_t i = 0; i < n; ++i) {
            const double a = src[4 * i + 3];
            A[i] = float(std::clamp(a, 0.0, 1.0));
            const bool divide = c.premultiplied && a > 1e-12;
            const double k = c.premultiplied && !divide ? 0.0 : 1.0;
            R[i] = float(divide ? src[4 * i] / a : src[4 * i] * k);
            G[i] = float(divide ? src[4 * i + 1] / a : src[4 * i + 1] * k);
            B[i] = float(divide ? src[4 * i + 2] / a : src[4 * i + 2] * k);
        }
        decodeToLinearAWG4(R.data(), G.data(), B.data(), 0, int64_t(n), s.io);
        applyGateWeave(R, G, B, W, H, 1.0, 9.0, 1.0, 1.0, &A);
        encodeFromLinearAWG4(R.data(), G.data(), B.data(), 0, int64_t(n), s.io);
        for (size_t i = 0; i < n; ++i) {
            const double a = c.premultiplied ? double(A[i]) : 1.0;
            const float want[4] = {float(R[i] * a), float(G[i] * a), float(B[i] * a), A[i]};
            ASSERT_EQ(std::memcmp(&dst[4 * i], want, sizeof want), 0)
                << i << ": " << dst[4 * i] << " " << dst[4 * i + 3] << " want " << want[0] << " " << want[3];
        }
    }
}

}  // namespace

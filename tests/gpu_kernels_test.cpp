// The kernel library itself on the machine's OpenCL device: it builds with
// the renderer's options, holds every kernel of the GPU road, sees the
// parameter blocks byte for byte as the host lays them out, its weave keeps
// to the range of each window like the CPU's, and its blurs with a step
// fused in give the bits of the two kernels apart. Skipped where no OpenCL
// device exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "colour/colorspace.h"
#include "effects/gate_weave.h"
#include "gpu/frame_params.h"
#include "gpu/kernel_library.h"
#include "gpu/kernel_source.h"
#include "gpu/row_run.h"
#include "gpu/submission.h"
#include "opencl_fixture.h"

namespace {

using namespace sorvel::cl;
using namespace sorvel::gpu;
using sorvel::FrameParams;
using sorvel::GrainParams;

class GpuKernelsTest : public halvorn_test::OpenCLTest {
protected:
    void SetUp() override
    {
        OpenCLTest::SetUp();
        if (IsSkipped()) return;
        LibraryBuild build = buildLibrary(context.get(), device, kernelSource());
        ASSERT_TRUE(build.program) << build.error;
        names = build.kernelNames;
        program = std::move(build.program);
        std::string failed, error;
        ASSERT_TRUE(kernels.create(program.get(), device, names, failed, error)) << failed << ": " << error;
    }

    void run(const char* name, int w, int h, std::initializer_list<KernelArg> args, int perItem = 1)
    {
        Submission sub;
        sub.dispatch(kernels.find(name), name, w, h, args, perItem);
        waitFor(sub.enqueue(queue.get()).get());
    }

    std::vector<std::string> names;
    ProgramRef program;
    KernelSet kernels;
};

const KernelArg kNoBuffer = KernelArg::constant(cl_mem{});

TEST_F(GpuKernelsTest, HoldsEveryKernelOfTheRoad)
{
    std::vector<std::string> want = {"k_decode",      "k_blur_h",        "k_blur_v",      "k_blur_h_d",    "k_blur_hv",     "k_blur_hv_d",     "k_blur_hv_soften", "k_blur_v_sharp", "k_blur_v_halation",
                                     "k_blur_v_d",    "k_down2",         "k_blur_down2",         "k_up_bilinear", "k_lerp",
                                     "k_copy",        "k_to_logc4",      "k_soften_logc4",      "k_detail_sharp", "k_excess",
                                     "k_bloom_combine", "k_hal_combine", "k_grain_prepare", "k_grain_finish",
                                     "k_color_lut",   "k_weave",         "k_bw",          "k_alexa_scene_fit",
                                     "k_encode_out",  "k_echo_frame_params"};
    std::vector<std::string> got = names;
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

// Every word of both blocks distinct (integers, floats, NaN and infinity
// patterns), so a field read from the wrong offset cannot go unnoticed.
TEST_F(GpuKernelsTest, SeesBothParameterBlocksByteForByte)
{
    std::uint32_t frameWords[sorvel::kFrameParamsFieldCount];
    for (int i = 0; i < sorvel::kFrameParamsFieldCount; ++i) frameWords[i] = 0x9e3779b9u * (i + 1) ^ 0x7fc00000u;
    frameWords[0] = 0x7f800000u;  // +inf
    frameWords[1] = 0xffc00001u;  // a NaN
    FrameParams p;
    std::memcpy(&p, frameWords, sizeof p);
    GrainParams g;
    for (int i = 0; i < 11; ++i) {
        g.nodeY[i] = float(i);
        g.sigR[i] = -float(i) - 0.5f;
        g.sigG[i] = 1e-3f * i;
        g.sigB[i] = std::bit_cast<float>(0x00000001u + i);  // subnormals
    }
    const MemRef frameIn = buffer(sizeof p, &p), grainIn = buffer(sizeof g, &g);
    const MemRef frameOut = buffer(sizeof p), grainOut = buffer(sizeof g);
    run("k_echo_frame_params", 80, 1,
        {KernelArg::out(frameOut.get(), sizeof p), KernelArg::out(grainOut.get(), sizeof g), kNoBuffer, kNoBuffer,
         kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, KernelArg::in(frameIn.get(), sizeof p),
         KernelArg::in(grainIn.get(), sizeof g)});
    const auto frameBack = read<std::uint32_t>(frameOut.get(), sizeof p / 4);
    const auto grainBack = read<std::uint32_t>(grainOut.get(), sizeof g / 4);
    EXPECT_EQ(0, std::memcmp(frameBack.data(), &p, sizeof p));
    EXPECT_EQ(0, std::memcmp(grainBack.data(), &g, sizeof g));
}

// A 4 x 4 lamp and a sun-like disc on flat fields, moved by the weave of
// frame 0: no sample leaves the range of the picture's values (Lanczos-3
// alone rings well below the field), and the result is the CPU's to float
// precision.
TEST_F(GpuKernelsTest, WeaveKeepsToTheRangeOfEachWindowLikeTheCpu)
{
    struct Case {
        const char* name;
        float field, light;
        double radius;  // of the disc; 0 for the 4 x 4 lamp
    };
    // The lamp: codes 0.85 in a field of 0.35, as linear values.
    const auto linear = [](double code) { return float(sorvel::transferDecode(code, sorvel::IOSpace::LogC4AWG4)); };
    const Case cases[] = {{"lamp", linear(0.35), linear(0.85), 0.0}, {"sun", 0.5f, 48.0f, 4.5}};
    const int W = 40, H = 28;
    const size_t n = size_t(W) * H;
    const sorvel::WeaveMotion m = sorvel::gateWeaveMotion(0, 1.0, 1.0, 1.0);
    const sorvel::WeaveRotation rot = sorvel::weaveRotation(m.angle, 1.0, 1.0);
    FrameParams p{};
    p.W = W;
    p.H = H;
    p.weaveDx = float(m.dx);
    p.weaveDy = float(m.dy);
    p.weaveCos = float(rot.cos);
    p.weaveSinX = float(rot.sinX);
    p.weaveSinY = float(rot.sinY);
    p.weaveActive = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> plane(n);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double dx = x - 20, dy = y - 14;
                const bool lit = c.radius > 0 ? dx * dx + dy * dy <= c.radius * c.radius
                                              : x >= 18 && x < 22 && y >= 12 && y < 16;
                plane[size_t(y) * W + x] = lit ? c.light : c.field;
            }
        const uint64_t bytes = n * 4;
        const MemRef params = buffer(sizeof p, &p), src = buffer(bytes, plane.data());
        const MemRef out[3] = {buffer(bytes), buffer(bytes), buffer(bytes)};
        run("k_weave", W, H,
            {KernelArg::in(src.get(), bytes), KernelArg::in(src.get(), bytes), KernelArg::in(src.get(), bytes),
             KernelArg::out(out[0].get(), bytes), KernelArg::out(out[1].get(), bytes),
             KernelArg::out(out[2].get(), bytes), kNoBuffer, kNoBuffer, kNoBuffer,
             KernelArg::in(params.get(), sizeof p)},
            kRowRun);
        std::vector<float> cpu[3] = {plane, plane, plane};
        sorvel::warpLanczosRGB(plane.data(), plane.data(), plane.data(), cpu[0], cpu[1], cpu[2], W, H, m.dx, m.dy,
                               m.angle, 1.0, 1.0, nullptr, nullptr);
        for (int k = 0; k < 3; ++k) {
            const std::vector<float> gpu = read<float>(out[k].get(), n);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_GE(gpu[i], c.field) << i;
                ASSERT_LE(gpu[i], c.light) << i;
                ASSERT_NEAR(gpu[i], cpu[k][i], 2e-5 * c.light) << i;
            }
        }
    }
}

// Each blur with the per-pixel step fused into its last pass against the
// blur and the step's own kernel run one after the other: the same sums and
// the same formula, so the same bits, on a plane that is no multiple of a
// row run or a group, with NaN, infinities and values far above a knee.
TEST_F(GpuKernelsTest, BlursWithTheirStepFusedGiveTheBitsOfTheTwoKernels)
{
    const int W = 45, H = 37;
    const size_t n = size_t(W) * H;
    const uint64_t bytes = n * 4;
    std::vector<float> src(n), aux(n), ch(n);
    for (size_t i = 0; i < n; ++i) {
        src[i] = float(std::sin(double(i) * 0.37) * 3.0 + 0.5);
        aux[i] = float(std::cos(double(i) * 0.11) * 0.8 + 0.3);
        ch[i] = float(std::sin(double(i) * 0.05) * 4.0 + 1.0);
    }
    for (size_t i : {size_t(3), size_t(400), n - 3}) {
        src[i] = NAN;
        aux[i + 1] = INFINITY;
        ch[i + 2] = -INFINITY;
    }
    src[777] = INFINITY;
    ch[901] = NAN;
    // Weights of a one-pass radius and of one beyond the tile.
    const auto gauss = [](int r) {
        std::vector<float> w(size_t(2 * r + 1));
        double sum = 0.0;
        for (int k = -r; k <= r; ++k) sum += std::exp(-0.5 * k * k / (0.25 * r * r));
        for (int k = -r; k <= r; ++k) w[size_t(k + r)] = float(std::exp(-0.5 * k * k / (0.25 * r * r)) / sum);
        return w;
    };
    const int rOne = 3, rTwo = kTileRadius + 5;
    const std::vector<float> wOne = gauss(rOne), wTwo = gauss(rTwo);
    FrameParams p{};
    p.W = W;
    p.H = H;
    p.halW1 = 0.4f;
    p.halW2 = 0.6f;
    const MemRef params = buffer(sizeof p, &p), s = buffer(bytes, src.data()), a = buffer(bytes, aux.data()),
                 tmp = buffer(bytes), w1 = buffer(wOne.size() * 4, wOne.data()),
                 w2 = buffer(wTwo.size() * 4, wTwo.data());
    const auto in = [&](const MemRef& m) { return KernelArg::in(m.get(), bytes); };
    const auto framed = [&](const char* name, std::vector<KernelArg> args) {
        args.resize(sorvel::kFrameParamsIndex, kNoBuffer);
        args.push_back(KernelArg::in(params.get(), sizeof p));
        Submission sub;
        sub.dispatch(kernels.find(name), name, W, H, args, kRowRun);
        waitFor(sub.enqueue(queue.get()).get());
    };
    const KernelArg one[] = {KernelArg::in(w1.get(), wOne.size() * 4), KernelArg::constant(cl_int(rOne))};
    const KernelArg two[] = {KernelArg::in(w2.get(), wTwo.size() * 4), KernelArg::constant(cl_int(rTwo))};
    const KernelArg t = KernelArg::constant(0.35f), knee = KernelArg::constant(0.9f), gain = KernelArg::constant(0.7f);
    struct Case {
        const char* name;
        std::function<void(cl_mem)> apart, fused;
    };
    const Case cases[] = {
        {"soften",
         [&](cl_mem out) {
             framed("k_blur_hv", {in(s), KernelArg::out(tmp.get(), bytes), one[0], one[1], one[0], one[1]});
             framed("k_soften_logc4", {in(a), in(tmp), KernelArg::out(out, bytes), t});
         },
         [&](cl_mem out) {
             framed("k_blur_hv_soften", {in(s), KernelArg::out(out, bytes), one[0], one[1], one[0], one[1], in(a), t});
         }},
        {"sharpen",
         [&](cl_mem out) {
             framed("k_blur_v", {in(s), KernelArg::out(tmp.get(), bytes), two[0], two[1]});
             framed("k_detail_sharp", {in(a), in(tmp), KernelArg::out(out, bytes), t});
         },
         [&](cl_mem out) { framed("k_blur_v_sharp", {in(s), KernelArg::out(out, bytes), two[0], two[1], in(a), t}); }},
        {"halation",
         [&](cl_mem out) {
             framed("k_blur_v", {in(s), KernelArg::out(tmp.get(), bytes), two[0], two[1]});
             framed("k_hal_combine", {KernelArg::inOut(out, bytes), in(a), in(tmp), knee, gain});
         },
         [&](cl_mem out) {
             framed("k_blur_v_halation", {in(s), KernelArg::inOut(out, bytes), two[0], two[1], in(a), knee, gain});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemRef apart = buffer(bytes, ch.data()), fused = buffer(bytes, ch.data());
        c.apart(apart.get());
        c.fused(fused.get());
        const std::vector<uint32_t> want = read<uint32_t>(apart.get(), n), got = read<uint32_t>(fused.get(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << "pixel " << i;
    }
}

}  // namespace

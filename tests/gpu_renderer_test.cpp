// The GPU road's entry points on the machine's OpenCL device, with a device
// context seeded from stub kernels (gpu_stub_kernels.h): every stage's
// dispatches bind, frames complete and return their planes, the checks refuse
// bad frames, copies honour strides, purge spares busy sets, shutdown waits
// for queued frames and refuses calls meanwhile. Skipped where no OpenCL
// device exists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "gpu/device_context.h"
#include "gpu/gpu_renderer.h"
#include "gpu_stub_kernels.h"
#include "opencl_fixture.h"

namespace {

using namespace sorvel;
using namespace sorvel::cl;

// Runs whole frames through the renderer's public calls and compares what comes back with what
// went in, which works because the stub kernels hand the pixels through. SetUp seeds the context
// under the test's cl_context; render() only queues a frame, and drain() must follow before its
// output or the counters are read. Those counters and the context map are shared with the frames'
// completions, so they are read under gCtxMu. QueueGate holds the queue shut where a test needs
// frames that stay in flight.
class GpuRendererTest : public halvorn_test::OpenCLTest {
protected:
    void SetUp() override
    {
        OpenCLTest::SetUp();
        // A skip in the base class returns only from its own SetUp, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        gpu::PlaneSet* set = nullptr;
        gpu::DeviceCtx* ctx = gpu::contextAndPlanes(context.get(), device, halvorn_test::kStubKernels, 4, set);
        ASSERT_NE(ctx, nullptr) << "stub kernels do not build";
        // The set handed out along with the context goes straight back; kept, it would count in
        // every busySets() check.
        gpu::releasePlanes(ctx, set, false);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped or failed SetUp too, so api can still be null
        // here.
        if (api != nullptr) gpuShutdown();
    }

    // Needs a non-empty map, and the caller holds gCtxMu while it uses the fields.
    gpu::DeviceCtx& ctx() { return *gpu::gCtx.begin()->second; }

    unsigned busySets()
    {
        std::lock_guard lock(gpu::gCtxMu);
        // After a shutdown the map is empty and ctx() would dereference its end, so that case
        // counts as no busy sets.
        return gpu::gCtx.empty() ? 0 : ctx().busyPlaneSets;
    }
    // Takes the counter by reference so that it is read after the lock is held; by value, the
    // caller would read it before.
    static unsigned underLock(const unsigned& counter)
    {
        std::lock_guard lock(gpu::gCtxMu);
        return counter;
    }
    // Waits for the queue and then for the completions to come back.
    void drain()
    {
        // clFinish covers the commands alone; the counters may drop a little later, hence the
        // polling. It gives up after 5000 rounds of 1 ms without failing, and leaves the verdict
        // to the caller's expectations.
        api->clFinish(queue.get());
        for (int i = 0; i < 5000 && (busySets() > 0 || underLock(gpu::gAsyncOps) > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    struct Frame {
        std::vector<float> pixels;
        MemRef src, dst;
        GpuFrameParams layout;  // without the plan: frames move
        FramePlan plan;
        GpuFrameParams params() const
        {
            GpuFrameParams p = layout;
            // Set afresh on each call, since a pointer stored earlier would go stale when the
            // Frame moves. The result is good only while this Frame stays in place.
            p.plan = &plan;
            return p;
        }
    };
    Frame frame(int W, int H, int components, const FrameSettings& s = {})
    {
        Frame f;
        f.pixels.resize(size_t(W) * H * components);
        // Values run from 0 to 9.76 and repeat after 977 floats, a prime, so a shifted row or
        // swapped channel does not match by chance.
        for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = float(i % 977) * 0.01f;
        f.src = buffer(f.pixels.size() * 4, f.pixels.data());
        f.dst = buffer(f.pixels.size() * 4);
        FrameGeometry g;
        g.W = W;
        g.H = H;
        g.componentCount = components;
        f.plan = planFrame(s, g);
        f.layout = {W, H, components, 0, 0, false, nullptr};
        return f;
    }
    // True means the frame was queued, not that it has finished.
    bool render(const Frame& f) { return gpuRenderFrame(queue.get(), f.src.get(), f.dst.get(), f.params()); }
};

FrameSettings everyStage()
{
    FrameSettings s;
    s.stockIndex = 3;
    s.profileStock = NegativeStock(3);
    s.process = PrintProcess(0);
    s.detail = s.grainIntensity = s.halationIntensity = s.colorIntensity = s.gateWeave = s.flicker = s.bloom =
        s.blackWhite = 0.8;
    auto lut = std::make_shared<LUT3D>();
    lut->size = 2;
    lut->id = nextLutCacheId();
    // A cube of edge 2 has 2 * 2 * 2 = 8 entries.
    lut->data.assign(8, RGB{0.5f, 0.5f, 0.5f});
    s.outputLut = lut;
    s.outputLutStrength = 1.0;
    return s;
}

TEST_F(GpuRendererTest, EveryStageBindsAndTheFrameCompletes)
{
    // Tall enough for bloom's pyramid to halve.
    Frame f = frame(64, 400, 4, everyStage());
    // Checked first, so that a stage missing from the plan fails here and not as a missing kernel
    // below.
    ASSERT_TRUE(f.plan.stages.detail && f.plan.stages.bloom && f.plan.stages.halation && f.plan.stages.grain &&
                f.plan.stages.look && f.plan.stages.gateWeave && f.plan.stages.blackWhite && f.plan.stages.outputLut);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(render(f));
    // Has to come before the capture ends, or messages from late completions would be missed.
    drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[Halvorn/OpenCL]"), std::string::npos);
    EXPECT_EQ(read<float>(f.dst.get(), f.pixels.size()), f.pixels);
    EXPECT_EQ(busySets(), 0u);

    std::set<std::string> kernels;
    uint64_t read = 0, written = 0;
    for (const gpu::DispatchTraffic& t : gpuLastFrameTraffic()) {
        kernels.insert(t.kernel);
        read += t.readBytes;
        written += t.writtenBytes;
    }
    // The set holds each name once, so a count of 1 means dispatched at least once. The entry
    // "copy" is not one of the stub kernels.
    for (const char* k : {"k_decode", "k_blur_h", "k_blur_hv", "k_blur_hv_d", "k_blur_hv_soften", "k_blur_v_sharp", "k_excess",
                          "k_blur_down2", "k_up_bilinear", "k_blur_h_d", "k_blur_v_d", "copy", "k_bloom_combine",
                          "k_hal_combine", "k_grain_prepare", "k_grain_finish", "k_color_lut", "k_weave",
                          "k_encode_out"})
        EXPECT_EQ(kernels.count(k), 1u) << k;
    // Detail's blend and sharpening ride on its blurs' last passes here; the
    // weave's pass takes black and white and the scene fit along.
    for (const char* k : {"k_lerp", "k_to_logc4", "k_soften_logc4", "k_detail_sharp", "k_bw", "k_alexa_scene_fit"}) EXPECT_EQ(kernels.count(k), 0u) << k;
    EXPECT_GT(read, 0u);
    EXPECT_GT(written, 0u);
}

TEST_F(GpuRendererTest, CpuFramesRoundTripSynchronously)
{
    // Width 19 is no multiple of the 8-pixel row run: the third run covers only x = 16 to 18.
    // Three components leave out the alpha branch of the encode stub.
    Frame f = frame(19, 7, 3);
    std::vector<float> out(f.pixels.size(), -1.0f);
    ASSERT_TRUE(gpuRenderFrameCPU(queue.get(), f.pixels.data(), out.data(), f.params()));
    // No drain() before this: the call returns with out already filled.
    EXPECT_EQ(out, f.pixels);
    EXPECT_EQ(busySets(), 0u);
}

TEST_F(GpuRendererTest, BadFramesAreRefusedAndLeaveNoSetBusy)
{
    Frame good = frame(8, 8, 4);
    // 8 * 8 * 4 floats are 1024 bytes; this buffer has 1020.
    MemRef small = buffer(8 * 8 * 4 * 4 - 4);
    struct Case {
        const char* name;
        int W, H, components, srcStride;
        bool smallOutput;
    } cases[] = {
        {"two components", 8, 8, 2, 0, false},
        {"no width", 0, 8, 4, 0, false},
        {"stride below a row", 8, 8, 4, 31, false},
        {"stride past the buffer", 8, 8, 4, 33, false},
        {"output one float short", 8, 8, 4, 0, true},
    };
    for (const Case& c : cases) {
        // Each case starts from the good frame. A row is 8 * 4 = 32 floats, so a stride of 31
        // overlaps rows, and 33 needs 7 * 33 + 32 = 263 floats where the buffer has 256.
        GpuFrameParams p = good.params();
        p.W = c.W;
        p.H = c.H;
        p.components = c.components;
        p.srcStride = c.srcStride;
        EXPECT_FALSE(gpuRenderFrame(queue.get(), good.src.get(), c.smallOutput ? small.get() : good.dst.get(), p))
            << c.name;
    }
    FramePlan wide = good.plan;
    wide.scaleX = 1.0;
    wide.scaleY = 0.01;  // pixels 100 times wider than tall
    GpuFrameParams p = good.params();
    p.plan = &wide;
    EXPECT_FALSE(gpuRenderFrame(queue.get(), good.src.get(), good.dst.get(), p));
    EXPECT_FALSE(gpuRenderFrame(nullptr, good.src.get(), good.dst.get(), good.params()));
    EXPECT_EQ(busySets(), 0u);
}

TEST_F(GpuRendererTest, EncodingFailureSaysSoOnceAndReturnsThePlanes)
{
    FrameSettings s;
    auto broken = std::make_shared<LUT3D>();
    broken->size = 2;
    broken->data.assign(7, RGB{});  // one entry short
    s.outputLut = broken;
    s.outputLutStrength = 1.0;
    Frame f = frame(8, 8, 4, s);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(render(f));
    const std::string err = testing::internal::GetCapturedStderr();
    // Compares the whole captured text, so a second message would fail as well.
    EXPECT_EQ(err, "[Halvorn/OpenCL] Render-Aufbau fehlgeschlagen: ungültige Output-LUT\n");
    EXPECT_EQ(busySets(), 0u);
}

TEST_F(GpuRendererTest, PassthroughCopiesRowsAtEitherStride)
{
    constexpr int W = 5, H = 4;
    for (int components = 1; components <= 4; ++components) {
        // With one component a row is 5 floats, the source stride 8 and the target stride 6, so
        // one block copy cannot pass.
        const int row = W * components, srcStride = row + 3, dstStride = row + 1;
        std::vector<float> src(size_t(srcStride) * H);
        for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
        std::vector<float> dst(size_t(dstStride) * H, -1.0f);
        MemRef s = buffer(src.size() * 4, src.data()), d = buffer(dst.size() * 4, dst.data());
        ASSERT_TRUE(gpuPassthrough(queue.get(), s.get(), d.get(), W, H, components, srcStride, dstStride));
        drain();
        const std::vector<float> out = read<float>(d.get(), dst.size());
        // The loop runs over the padding too, which must keep its -1. With one component, out[6]
        // is row 1's first float and must be 8.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < dstStride; ++x)
                EXPECT_EQ(out[size_t(y) * dstStride + x], x < row ? float(y * srcStride + x) : -1.0f);
    }
    MemRef same = buffer(64 * 4);
    // Same buffer and same layout on both sides is accepted.
    EXPECT_TRUE(gpuPassthrough(queue.get(), same.get(), same.get(), 4, 4, 4, 16, 16));
    // Two rows at stride 20 fit in the 64 floats, so the refusal comes from the differing strides
    // within one buffer, not from its size.
    EXPECT_FALSE(gpuPassthrough(queue.get(), same.get(), same.get(), 4, 2, 4, 16, 20));
    EXPECT_FALSE(gpuPassthrough(queue.get(), same.get(), same.get(), 4, 4, 5, 0, 0));
    EXPECT_EQ(underLock(gpu::gAsyncOps), 0u);
}

// Holds the queue shut until release(): frames enqueue but do not run.
class QueueGate {
public:
    QueueGate(const Api& api, cl_context context, cl_command_queue queue) : api_(api)
    {
        cl_int err = CL_SUCCESS;
        event_ = api.clCreateUserEvent(context, &err);
        // On an in-order queue, whatever is enqueued later waits behind this marker until the user
        // event completes.
        api.clEnqueueMarkerWithWaitList(queue, 1, &event_, nullptr);
    }
    // Opens the gate even when an assertion leaves the test early; otherwise TearDown's
    // gpuShutdown would wait for frames that cannot run.
    ~QueueGate() { release(); }
    void release()
    {
        // Makes a second call harmless, as the destructor follows an explicit release().
        if (event_ == nullptr) return;
        api_.clSetUserEventStatus(event_, CL_COMPLETE);
        api_.clReleaseEvent(event_);
        event_ = nullptr;
    }

private:
    const Api& api_;
    cl_event event_ = nullptr;
};

TEST_F(GpuRendererTest, PurgeSparesTheSetsOfFramesInFlight)
{
    Frame a = frame(16, 16, 4), b = frame(32, 16, 4);
    ASSERT_TRUE(render(b));
    drain();  // b's set is now idle with its buffers
    QueueGate gate(*api, context.get(), queue.get());
    ASSERT_TRUE(render(a));
    gpuPurgeCaches();
    {
        std::lock_guard lock(gpu::gCtxMu);
        for (const auto& set : ctx().planeSets)
            EXPECT_EQ(set->buffers.empty(), !set->busy) << "busy sets keep their planes, idle ones lose them";
        // The cached weights and output LUTs go even while a frame is in flight.
        EXPECT_TRUE(ctx().weights.empty());
        EXPECT_TRUE(ctx().outLuts.empty());
    }
    gate.release();
    drain();
    // The purged frame still delivers its pixels, so its planes outlived the purge.
    EXPECT_EQ(read<float>(a.dst.get(), a.pixels.size()), a.pixels);
    EXPECT_EQ(busySets(), 0u);
}

TEST_F(GpuRendererTest, ShutdownWaitsForQueuedFramesAndRefusesCallsMeanwhile)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(frame(16, 16, 4));
    auto gate = std::make_unique<QueueGate>(*api, context.get(), queue.get());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(render(frames[size_t(i)]));
    EXPECT_EQ(busySets(), 3u);

    // A fourth frame waits for a plane set; the shutdown wakes it and it gives up.
    std::atomic<int> fourth{-1};
    std::thread waiter([&] { fourth = render(frames[3]) ? 1 : 0; });
    while (underLock(gpu::gContextWaiters) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<bool> done{false};
    // On its own thread because it blocks until the gate opens, which this thread does further
    // down.
    std::thread shutdown([&] {
        gpuShutdown();
        done = true;
    });
    // The gate is still shut and no set can come free, so the join returns only because the
    // shutdown woke the waiter.
    waiter.join();
    EXPECT_EQ(fourth, 0);
    // Polls until the flag is up, dropping the lock after each round so the shutdown thread can
    // take it; the refusals below count only from then on.
    while (true) {
        std::lock_guard lock(gpu::gCtxMu);
        if (gpu::gShuttingDown) break;
    }
    // Gives a shutdown that does not wait the time to return and be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "shutdown returned with frames still queued";
    Frame late = frame(16, 16, 4);
    EXPECT_FALSE(render(late));
    EXPECT_FALSE(gpuPassthrough(queue.get(), late.src.get(), late.dst.get(), 16, 16, 4, 0, 0));

    // Must precede the join: the shutdown waits for frames that the gate holds back.
    gate->release();
    shutdown.join();
    {
        std::lock_guard lock(gpu::gCtxMu);
        EXPECT_TRUE(gpu::gCtx.empty());
    }
    EXPECT_EQ(underLock(gpu::gAsyncOps), 0u);
    // Frames queued before the shutdown still deliver their output.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read<float>(frames[size_t(i)].dst.get(), frames[size_t(i)].pixels.size()), frames[size_t(i)].pixels);
    gpuShutdown();  // with no context: returns after the waits
}

}  // namespace

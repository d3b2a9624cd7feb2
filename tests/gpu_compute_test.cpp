// The compute layer on the machine's OpenCL device: a library built once with
// its kernels named, arguments bound by position, grids of 16 x 16 groups that
// stop at the grid's edge, work-items that take row runs of several elements,
// commands in recording order on in-order and out-of-order queues, row
// copies, the completion callback and the traffic count. Skipped where no
// OpenCL device exists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <stdexcept>

#include "gpu/kernel_library.h"
#include "gpu/submission.h"
#include "opencl_fixture.h"

namespace {

using namespace sorvel::cl;
using namespace sorvel::gpu;

// Work runs in whole 16 x 16 groups, so a kernel can see ids past the grid and has to return for
// them before it touches the buffer. Without that a 1 x 1 grid would let x = 1 write p[1], outside
// the plane. LibraryListsEveryKernelByName compares the names as an ordered list, so a kernel
// added here must be added there too.
constexpr const char* kSource = R"CL(
__kernel void k_affine(__global float* p, float mul, float add, int2 size)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= size.x || y >= size.y) return;
    const int i = y * size.x + x;
    p[i] = p[i] * mul + add;
}
__kernel void k_index(__global float* p, int2 size)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= size.x || y >= size.y) return;
    p[y * size.x + x] = (float)(y * 1000 + x);
}
// k_affine in row runs of `run` elements per work-item, the last one of a
// row ending at the row's end.
__kernel void k_affine_runs(__global float* p, float mul, float add, int2 size, int run)
{
    const int x0 = get_global_id(0) * run, y = get_global_id(1);
    if (x0 >= size.x || y >= size.y) return;
    for (int x = x0; x < min(x0 + run, size.x); ++x) {
        const int i = y * size.x + x;
        p[i] = p[i] * mul + add;
    }
}
__kernel void k_is_nan(__global const float* src, __global int* dst, int n)
{
    const int i = get_global_id(0);
    if (i >= n || get_global_id(1) > 0) return;
    dst[i] = isnan(src[i]) ? 1 : (isinf(src[i]) ? 2 : 0);
}
)CL";

// Width and height count elements, and perItem is how many elements of a row one work-item takes.
// With Grid{37, 19, 8} a row needs five work-items, and the last one, starting at x = 32, covers
// only 32 to 36.
struct Grid {
    int w, h;
    int perItem = 1;
};

// Compiles kSource afresh for each test and looks kernels up by name. Members are destroyed in
// reverse order of declaration, so the kernels go before the program they were created from.
class GpuComputeTest : public halvorn_test::OpenCLTest {
protected:
    void SetUp() override
    {
        OpenCLTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one must stop too,
        // before it uses a context that may not exist.
        if (IsSkipped()) return;
        LibraryBuild build = buildLibrary(context.get(), device, kSource);
        ASSERT_TRUE(build.program) << build.error;
        names = build.kernelNames;
        program = std::move(build.program);
        std::string failed, error;
        ASSERT_TRUE(kernels.create(program.get(), device, names, failed, error)) << failed << ": " << error;
    }
    std::vector<std::string> names;
    ProgramRef program;
    KernelSet kernels;
};

TEST_F(GpuComputeTest, LibraryListsEveryKernelByName)
{
    EXPECT_EQ(names, (std::vector<std::string>{"k_affine", "k_index", "k_affine_runs", "k_is_nan"}));
    for (const std::string& n : names) EXPECT_NE(kernels.find(n), nullptr) << n;
    EXPECT_EQ(kernels.find("k_missing"), nullptr);
}

TEST_F(GpuComputeTest, BrokenSourceReportsTheBuildLogOnOneLine)
{
    const LibraryBuild build = buildLibrary(context.get(), device, "__kernel void k_bad(__global float* p) { p[0] = q; }");
    EXPECT_FALSE(build.program);
    EXPECT_EQ(build.error.rfind("CL_BUILD_PROGRAM_FAILURE", 0), 0u) << build.error;
    EXPECT_EQ(build.error.find('\n'), std::string::npos);
}

// Non-finite values must survive the build options: kernels test for them.
TEST_F(GpuComputeTest, BuildOptionsKeepNonFiniteTests)
{
    const float in[4] = {1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    MemRef src = buffer(sizeof in, in), dst = buffer(sizeof(int) * 4);
    Submission s;
    // The grid is four wide and one high; k_is_nan drops the ids that a full group adds in both
    // directions.
    s.dispatch(kernels.find("k_is_nan"), "k_is_nan", 4, 1,
               {KernelArg::in(src.get(), 16), KernelArg::out(dst.get(), 16), KernelArg::constant(cl_int{4})});
    waitFor(s.enqueue(queue.get()).get());
    // NaN gives 1 and either infinity gives 2. Under finite-math build options the compiler may
    // fold isnan and isinf to false, which would turn the last three values into 0.
    EXPECT_EQ(read<int>(dst.get(), 4), (std::vector<int>{0, 1, 2, 2}));
}

TEST_F(GpuComputeTest, CommandsRunInRecordingOrderAndStopAtTheGridEdge)
{
    for (const cl_command_queue_properties props : {cl_command_queue_properties{0}, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE}) {
        QueueRef q = makeQueue(props);
        if (!q) continue;  // a device without out-of-order queues
        // Runs of several elements: rows shorter than one run, rows ending
        // inside a run, and grids whose width in runs is not a whole group.
        for (const Grid g : {Grid{37, 19}, Grid{16, 16}, Grid{1, 1}, Grid{300, 2}, Grid{1, 1, 8}, Grid{7, 3, 8},
                             Grid{37, 19, 8}, Grid{257, 2, 8}, Grid{300, 2, 3}, Grid{128, 17, 8}}) {
            const size_t n = size_t(g.w) * g.h;
            // Guard floats after the plane show that no work-item beyond the
            // grid writes.
            std::vector<float> init(n + 64, -7.0f);
            MemRef plane = buffer(init.size() * sizeof(float), init.data());
            const cl_int2 size{{g.w, g.h}};
            const uint64_t bytes = n * 4;
            Submission s;
            s.dispatch(kernels.find("k_index"), "k_index", g.w, g.h,
                       {KernelArg::out(plane.get(), bytes), KernelArg::constant(size)});
            // Each pass reads what the one before wrote, and k_index overwrites the plane, so the
            // result shows the order. In order, v = 1 becomes 3, 7 and 15; with k_index running
            // second it would end at 7.
            for (int k = 0; k < 3; ++k) {
                // The run length goes in twice and both must agree: as an argument it tells the
                // kernel how far to loop, as the last parameter it tells dispatch how many
                // work-items a row needs. A row of 300 by 3 needs 100, which is not a multiple of
                // 16.
                if (g.perItem == 1)
                    s.dispatch(kernels.find("k_affine"), "k_affine", g.w, g.h,
                               {KernelArg::inOut(plane.get(), bytes), KernelArg::constant(2.0f),
                                KernelArg::constant(1.0f), KernelArg::constant(size)});
                else
                    s.dispatch(kernels.find("k_affine_runs"), "k_affine_runs", g.w, g.h,
                               {KernelArg::inOut(plane.get(), bytes), KernelArg::constant(2.0f),
                                KernelArg::constant(1.0f), KernelArg::constant(size),
                                KernelArg::constant(cl_int(g.perItem))},
                               g.perItem);
            }
            // Only the last command's event is waited for, so the read below is right only if that
            // event cannot complete before the earlier commands have, on the out-of-order queue as
            // well.
            EventRef last = s.enqueue(q.get());
            ASSERT_TRUE(last);
            waitFor(last.get());
            EXPECT_EQ(executionStatus(last.get()), CL_COMPLETE);
            const std::vector<float> out = read<float>(plane.get(), init.size());
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) {
                    const float v = float(y * 1000 + x);
                    // Exact comparison works because the largest value, 8 * 18036 + 7 = 144295 in
                    // the 37 x 19 grids, is a whole number far below 2^24, up to which a float
                    // holds every integer.
                    ASSERT_EQ(out[size_t(y) * g.w + x], ((v * 2 + 1) * 2 + 1) * 2 + 1)
                        << "queue " << props << " grid " << g.w << "x" << g.h << " by " << g.perItem << " at " << x
                        << "," << y;
                }
            // An overrun in x from the last row hits these floats, while one from an earlier row
            // lands in the next row and shows up as a wrong value above.
            for (size_t i = n; i < init.size(); ++i) ASSERT_EQ(out[i], -7.0f) << "guard " << i - n;
            ASSERT_EQ(s.traffic().size(), 4u);
            EXPECT_EQ(s.traffic()[0].kernel, "k_index");
            EXPECT_EQ(s.traffic()[0].readBytes, 0u);
            EXPECT_EQ(s.traffic()[0].writtenBytes, bytes);
            EXPECT_EQ(s.traffic()[1].readBytes, bytes);
            EXPECT_EQ(s.traffic()[1].writtenBytes, bytes);
        }
    }
}

TEST_F(GpuComputeTest, FewerThanOneElementPerWorkItemIsRefusedWhenRecorded)
{
    MemRef plane = buffer(16 * 4);
    Submission s;
    for (const int perItem : {0, -8})
        EXPECT_THROW(s.dispatch(kernels.find("k_index"), "k_index", 16, 1,
                                {KernelArg::out(plane.get(), 64), KernelArg::constant(cl_int2{{16, 1}})}, perItem),
                     std::invalid_argument);
    // The check has to come before anything is recorded: neither the command nor its traffic may
    // remain after the throw.
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.traffic().empty());
}

TEST_F(GpuComputeTest, RowCopiesHonourBothPitches)
{
    // These widths are in floats, while the call takes bytes. All of them differ, so mixing two up
    // changes the result. Element 3 of row 2 moves from index 2 * 9 + 3 = 21 to 2 * 7 + 3 = 17.
    constexpr int rows = 5, rowFloats = 6, srcPitch = 9, dstPitch = 7;
    std::vector<float> src(size_t(rows) * srcPitch), dst(size_t(rows) * dstPitch, -1.0f);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
    MemRef s = buffer(src.size() * 4, src.data()), d = buffer(dst.size() * 4, dst.data());
    Submission sub;
    sub.copyRows(s.get(), srcPitch * 4, d.get(), dstPitch * 4, rowFloats * 4, rows);
    waitFor(sub.enqueue(queue.get()).get());
    const std::vector<float> out = read<float>(d.get(), dst.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < dstPitch; ++x)
            EXPECT_EQ(out[size_t(y) * dstPitch + x], x < rowFloats ? float(y * srcPitch + x) : -1.0f) << x << "," << y;
    // 5 * 6 * 4 = 120 bytes: the padding between rows does not count.
    EXPECT_EQ(sub.traffic().at(0).readBytes, uint64_t(rows) * rowFloats * 4);
}

TEST_F(GpuComputeTest, CompletionCallbackRunsOnceWithTheFinalStatus)
{
    // The fields are atomic because the driver may run the callback on a thread of its own. The
    // status starts at 1, which no finished command has: success is 0 and errors are negative.
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<cl_int> status{1};
    } seen;
    MemRef plane = buffer(64 * 64 * 4);
    const cl_int2 size{{64, 64}};
    Submission s;
    s.dispatch(kernels.find("k_index"), "k_index", 64, 64, {KernelArg::out(plane.get(), 0), KernelArg::constant(size)});
    EventRef last = s.enqueue(queue.get());
    ASSERT_EQ(whenFinished(
                  last.get(),
                  [](cl_event, cl_int status, void* user) {
                      auto* p = static_cast<Seen*>(user);
                      // The status is stored before the count goes up, so a waiter that sees the
                      // count also sees the status.
                      p->status = status;
                      ++p->calls;
                  },
                  &seen),
              CL_SUCCESS);
    api->clFinish(queue.get());
    waitFor(last.get());
    // The callback may still be on its way after the wait: give it a moment.
    for (int i = 0; i < 2000 && seen.calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, CL_COMPLETE);
}

TEST_F(GpuComputeTest, FailedEnqueueNamesTheCommandAndLeavesTheQueueIdle)
{
    MemRef plane = buffer(16 * 16 * 4);
    const cl_int2 size{{16, 16}};
    Submission s;
    s.dispatch(kernels.find("k_index"), "k_index", 16, 16, {KernelArg::out(plane.get(), 0), KernelArg::constant(size)});
    // A double where the kernel takes a float: the argument is refused.
    s.dispatch(kernels.find("k_affine"), "k_affine", 16, 16,
               {KernelArg::inOut(plane.get(), 0), KernelArg::constant(2.0), KernelArg::constant(1.0f),
                KernelArg::constant(size)});
    try {
        s.enqueue(queue.get());
        FAIL() << "enqueue accepted a wrong argument size";
    } catch (const std::runtime_error& e) {
        // Arguments count from 0, so 1 is mul: the double brings 8 bytes where the kernel's float
        // has 4.
        EXPECT_EQ(std::string(e.what()), "k_affine argument 1: CL_INVALID_ARG_SIZE");
    }
    const std::vector<float> out = read<float>(plane.get(), 256);
    // Index 17 is x = 1, y = 1 in a plane 16 wide. Had k_affine run as well, it would hold 2003.
    EXPECT_EQ(out[17], 1001.0f);  // the first command ran to its end
}

}  // namespace

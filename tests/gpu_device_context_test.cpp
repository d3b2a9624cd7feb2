// Device contexts on the machine's OpenCL device: the compile and its
// messages, the three plane sets within the plane budget (reuse, eviction, a
// fourth frame waiting), and the weight, look and output-table caches.
// Skipped where no OpenCL device exists; setDomain needs no device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "effects/blur.h"
#include "gpu/device_context.h"
#include "gpu/gpu_renderer.h"
#include "opencl_fixture.h"

namespace {

using namespace sorvel;
using namespace sorvel::gpu;

constexpr const char* kTinySource = "__kernel void k_one(__global float* p) { p[get_global_id(0)] = 1.0f; }";
constexpr uint64_t kMiB = 1 << 20;

class DeviceContextTest : public halvorn_test::OpenCLTest {
protected:
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when api may still be null.
        if (api != nullptr) gpuShutdown();
    }
    // Blocks while no set can be lent, which the waiting threads below rely on. A set that was
    // lent has to go back through releasePlanes. planeBytes is the size of one plane, and a set
    // holds seven.
    DeviceCtx* lend(uint64_t planeBytes, PlaneSet*& set)
    {
        return contextAndPlanes(context.get(), device, kTinySource, planeBytes, set);
    }
    DeviceCtx& ctx()
    {
        // The caches belong to the device context, not to the plane set, so the set goes straight
        // back and the reference stays usable in the test. The check is an EXPECT because the
        // ASSERT macros need a function that returns void.
        PlaneSet* set = nullptr;
        DeviceCtx* c = lend(4096, set);
        EXPECT_NE(c, nullptr);
        releasePlanes(c, set, false);
        return *c;
    }
};

TEST_F(DeviceContextTest, BrokenSourceFailsWithOneMessageEveryTime)
{
    // The second attempt must fail with a message of its own, so a failed compile may not be
    // remembered as a silent null.
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStderr();
        PlaneSet* set = nullptr;
        EXPECT_EQ(contextAndPlanes(context.get(), device, "__kernel void k(", 4096, set), nullptr);
        EXPECT_EQ(set, nullptr);
        // The driver may print its own lines; ours is one line.
        const std::string err = testing::internal::GetCapturedStderr();
        const size_t at = err.find("[Halvorn/OpenCL] ");
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("[Halvorn/OpenCL] ", at + 1), std::string::npos) << err;
        const std::string line = err.substr(at, err.find('\n', at) - at);
        EXPECT_EQ(line.rfind("[Halvorn/OpenCL] Library-Compile fehlgeschlagen: CL_BUILD_PROGRAM_FAILURE", 0), 0u) << line;
    }
    // A later good compile of the same device succeeds.
    PlaneSet* set = nullptr;
    DeviceCtx* c = lend(4096, set);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->compiled);
    EXPECT_EQ(c->pipelines, std::vector<std::string>{"k_one"});
    EXPECT_NE(set->kernels.find("k_one"), nullptr);
    releasePlanes(c, set, false);
}

TEST_F(DeviceContextTest, SetsAreReusedBySizeAndAtMostThreeAreLent)
{
    PlaneSet *a = nullptr, *b = nullptr, *c = nullptr;
    DeviceCtx* x = lend(4096, a);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(a->buffers.size(), 7u);
    EXPECT_EQ(a->planeBytes, 4096u);
    ASSERT_EQ(lend(4096, b), x);
    ASSERT_EQ(lend(8192, c), x);
    EXPECT_EQ(x->busyPlaneSets, 3u);
    EXPECT_TRUE(a != b && b != c && a != c);

    // A fourth frame waits until one of the three comes back.
    std::atomic<bool> got{false};
    PlaneSet* d = nullptr;
    std::thread fourth([&] {
        lend(8192, d);
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
    // c goes back because its 8192-byte planes fit the waiting request; the remembered handle then
    // proves that its buffers were kept and not made again.
    const sorvel::cl::cl_mem cPlane = c->buffers[0].get();
    releasePlanes(x, c, false);
    fourth.join();
    EXPECT_EQ(d, c);  // the idle set of the same size, buffers kept
    EXPECT_EQ(d->buffers[0].get(), cPlane);
    releasePlanes(x, a, false);
    releasePlanes(x, b, false);
    releasePlanes(x, d, false);
    EXPECT_EQ(x->busyPlaneSets, 0u);
    EXPECT_EQ(x->planeSets.size(), 3u);
}

TEST_F(DeviceContextTest, BusySetsWithinTheBudgetAndIdleOnesEvictedLargestFirst)
{
    PlaneSet *a = nullptr, *b = nullptr;
    DeviceCtx* x = lend(40 * kMiB, a);  // 280 MiB a set
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(lend(40 * kMiB, b), x);

    // A third set of 280 MiB would pass 768 MiB while both are busy: it waits.
    std::atomic<bool> got{false};
    PlaneSet* c = nullptr;
    std::thread third([&] {
        lend(40 * kMiB, c);
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
    releasePlanes(x, b, false);
    third.join();
    EXPECT_EQ(c, b);
    releasePlanes(x, a, false);
    releasePlanes(x, c, false);

    // Two idle sets of 280 MiB and a frame of 490 MiB: one idle set goes.
    PlaneSet* big = nullptr;
    // Set a is refilled with 7 * 70 = 490 MiB, and b's 280 MiB beside it would make 770, just over
    // the budget of 768. So b loses its buffers, but its PlaneSet object stays and the pointer
    // remains valid.
    ASSERT_EQ(lend(70 * kMiB, big), x);
    EXPECT_EQ(big, a);
    EXPECT_EQ(big->planeBytes, 70 * kMiB);
    EXPECT_TRUE(b->buffers.empty());
    EXPECT_EQ(b->planeBytes, 0u);
    releasePlanes(x, big, false);

    // A frame whose own planes need more than the budget runs alone.
    PlaneSet* huge = nullptr;
    ASSERT_EQ(lend(120 * kMiB, huge), x);
    // 7 * 120 = 840 MiB is more than the whole budget, so no amount of waiting would make it fit;
    // it is granted with the other sets emptied.
    uint64_t others = 0;
    for (const auto& s : x->planeSets)
        if (s.get() != huge) others += s->footprint();
    EXPECT_EQ(others, 0u);
    releasePlanes(x, huge, false);
}

TEST_F(DeviceContextTest, WeightsMatchTheCpuKernelAndTheirLimits)
{
    DeviceCtx& c = ctx();
    // 1e-9 is above zero, yet it must act like zero: radius 0 and a single weight of 1, which
    // leaves the image unchanged.
    for (const double sigma : {0.0, -3.0, 1e-9}) {
        const WeightGPU w = weightBuffer(c, sigma);
        EXPECT_EQ(w.radius, 0) << sigma;
        EXPECT_EQ(read<float>(w.buffer.get(), 1), std::vector<float>{1.0f});
    }
    const WeightGPU w = weightBuffer(c, 2.5);
    // The radius is three sigma rounded up: 7.5 becomes 8, and both sides plus the centre make 17
    // weights.
    EXPECT_EQ(w.radius, 8);
    EXPECT_EQ(read<float>(w.buffer.get(), 17), gaussKernel(2.5));
    // The key is sigma in millionths, so 2.5 and 2.5000001 both give 2500000.
    EXPECT_EQ(weightBuffer(c, 2.5 + 1e-7).buffer.get(), w.buffer.get());  // one key

    // Three sigma is exactly the limit of 8192 here, which is still allowed; adding 0.01 gives
    // 8192.03 and so a radius of 8193.
    EXPECT_EQ(weightBuffer(c, 8192.0 / 3.0).radius, 8192);
    try {
        weightBuffer(c, 8192.0 / 3.0 + 0.01);
        FAIL();
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "Gaussian-Radius überschreitet Sicherheitslimit");
    }
    // Infinity must get the message about non-finite values and not the one about the radius
    // limit, so that test has to come first.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        try {
            weightBuffer(c, bad);
            FAIL();
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "nicht-endliches Gaussian-Sigma");
        }
    }
}

TEST_F(DeviceContextTest, SixtyFifthWeightEvictsTheLeastRecentlyUsed)
{
    DeviceCtx& c = ctx();
    c.weights.clear();
    // Sigmas 0.1 to 6.4 fill the cache to its 64 entries, so 6.5 needs room. The keys checked
    // below, 100000 and 200000, are sigma 0.1 and 0.2.
    for (int i = 1; i <= 64; ++i) weightBuffer(c, i * 0.1);
    weightBuffer(c, 0.1);  // the first is used again: the second is now the oldest
    weightBuffer(c, 6.5);
    EXPECT_EQ(c.weights.size(), 64u);
    EXPECT_EQ(c.weights.count(100000), 1u);
    EXPECT_EQ(c.weights.count(200000), 0u);
}

TEST_F(DeviceContextTest, OutputTablesCachedByIdUpToEight)
{
    DeviceCtx& c = ctx();
    const auto table = [](uint64_t id, int size) {
        LUT3D t;
        t.size = size;
        t.id = id;
        // An entry is three floats, 12 bytes, so a table of size 2 takes 2 * 2 * 2 * 12 = 96
        // bytes, the count the calls below pass.
        t.data.assign(size_t(size) * size * size, RGB{0.5f, 0.25f, 0.125f});
        return t;
    };
    Submission keep;
    // Id 0 stands for a table without an identity, so there is no key to find it by: each call
    // makes a new buffer and the cache stays empty.
    const LUT3D anonymous = table(0, 2);
    EXPECT_NE(outputLutBuffer(c, anonymous, 96, keep), outputLutBuffer(c, anonymous, 96, keep));
    EXPECT_TRUE(c.outLuts.empty());

    std::vector<LUT3D> tables;
    for (uint64_t id = 1; id <= 9; ++id) tables.push_back(table(id, 2));
    sorvel::cl::cl_mem first = outputLutBuffer(c, tables[0], 96, keep);
    for (int i = 1; i < 8; ++i) outputLutBuffer(c, tables[i], 96, keep);
    EXPECT_EQ(outputLutBuffer(c, tables[0], 96, keep), first);  // hit, and now the newest
    // The ninth id needs room, and the hit on id 1 has made id 2 the oldest.
    outputLutBuffer(c, tables[8], 96, keep);
    EXPECT_EQ(c.outLuts.size(), 8u);
    EXPECT_EQ(c.outLuts.count(1), 1u);
    EXPECT_EQ(c.outLuts.count(2), 0u);
    EXPECT_EQ(read<float>(first, 3), (std::vector<float>{0.5f, 0.25f, 0.125f}));

    // Same id, another size: uploaded again in its place.
    const LUT3D resized = table(1, 3);
    EXPECT_NE(outputLutBuffer(c, resized, 27 * 12, keep), first);
    // A hit needs the same size as well as the same id; otherwise a table of 324 bytes would be
    // looked up in a buffer of 96.
    EXPECT_EQ(c.outLuts.at(1).size, 3);
}

TEST_F(DeviceContextTest, LooksUploadOnceAndOnlyForTheCatalogue)
{
    DeviceCtx& c = ctx();
    Submission keep;
    LookGPU a, b;
    ASSERT_TRUE(printLookBuffer(c, 0, a, keep));
    ASSERT_TRUE(printLookBuffer(c, 0, b, keep));
    EXPECT_EQ(a.buffer.get(), b.buffer.get());
    EXPECT_GE(a.size, 2);
    for (const int bad : {-1, 15, 99}) EXPECT_FALSE(printLookBuffer(c, bad, a, keep)) << bad;
}

// lo and hi go in, min and inv are expected back, with inv = 1 / (hi - lo) on each axis: -0.5 to
// 1.5 spans 2 and gives 0.5. The spans are powers of two, so the results are exact and can be
// compared for equality.
struct DomainCase {
    RGB lo, hi;
    float min[3], inv[3];
};

TEST(SetDomain, FiniteIncreasingAxesOnlyOtherwiseTheUnitDomain)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // In the third row the axes are in turn empty, falling and ended by NaN, and the fourth has
    // infinite ends; these give minimum 0 and factor 1, so no division by zero or NaN reaches the
    // result.
    const DomainCase cases[] = {
        {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
        {{-0.5f, 0, 0.25f}, {1.5f, 4, 0.75f}, {-0.5f, 0, 0.25f}, {0.5f, 0.25f, 2}},
        {{1, 2, 0}, {1, 1, nan}, {0, 0, 0}, {1, 1, 1}},
        {{-inf, 0, 0}, {1, inf, 1}, {0, 0, 0}, {1, 1, 1}},
    };
    for (const DomainCase& c : cases) {
        float m[3], i[3];
        gpu::setDomain(c.lo, c.hi, m[0], m[1], m[2], i[0], i[1], i[2]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(m[k], c.min[k]) << k;
            EXPECT_EQ(i[k], c.inv[k]) << k;
        }
    }
}

}  // namespace

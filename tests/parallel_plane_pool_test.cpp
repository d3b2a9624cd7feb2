#include "parallel/plane_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace sorvel {
namespace {

constexpr size_t kGiB = size_t(1) << 30;

TEST(PlanePool, IdleLimitsFollowThePeakWithinBounds)
{
    struct Case {
        size_t peakBytes, peakPlanes, physical;
        IdleLimits want;
    };
    const Case cases[] = {
        {0, 0, 24 * kGiB, {kMinIdleBytes, kMinIdlePlanes}},
        {3 * kGiB, 120, 24 * kGiB, {3 * kGiB, 120}},
        {10 * kGiB, 300, 24 * kGiB, {6 * kGiB, 300}},   // a quarter of the memory at most
        {3 * kGiB, 10, 2 * kGiB, {kMinIdleBytes, kMinIdlePlanes}},  // never below the minimum
        {3 * kGiB, 10, 0, {kMinIdleBytes, kMinIdlePlanes}},         // memory size unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peakBytes << " bytes, " << c.peakPlanes << " planes");
        const IdleLimits got = idleLimits(c.peakBytes, c.peakPlanes, c.physical);
        EXPECT_EQ(got.bytes, c.want.bytes);
        EXPECT_EQ(got.planes, c.want.planes);
    }
}

TEST(PlanePool, AReleasedPlaneGoesToTheNextBorrowerOfItsSize)
{
    purgePlanes();
    const float* first = nullptr;
    {
        BorrowedPlanes b;
        first = b.borrow(1000).data();
    }
    EXPECT_EQ(idlePlaneBytes(), 1000 * sizeof(float));
    BorrowedPlanes other;
    EXPECT_EQ(other.borrow(999).size(), 999u);  // another size: a new plane
    EXPECT_EQ(other.borrow(1000).data(), first);
    EXPECT_EQ(idlePlaneBytes(), 0u);
}

// More planes in use at once than the minimum count: all of them are kept
// and come back, so frames in flight do not allocate their planes again.
TEST(PlanePool, AWorkingSetAboveTheMinimumIsKeptWhole)
{
    purgePlanes();
    const size_t count = kMinIdlePlanes + 20;
    std::set<const float*> seen;
    {
        BorrowedPlanes b;
        for (size_t i = 0; i < count; ++i) seen.insert(b.borrow(256).data());
    }
    EXPECT_EQ(idlePlaneBytes(), count * 256 * sizeof(float));
    BorrowedPlanes again;
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen.count(again.borrow(256).data()), 1u) << i;
    again.giveBack();
    purgePlanes();
    EXPECT_EQ(idlePlaneBytes(), 0u);
}

TEST(PlanePool, ThreadsBorrowAndGiveBackConcurrently)
{
    purgePlanes();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                BorrowedPlanes b;
                std::vector<float>& p = b.borrow(64 + size_t(t % 3));
                p[0] = float(i);
                b.borrow(64);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_LE(idlePlaneBytes(), 16 * 66 * sizeof(float));
    purgePlanes();
}

}  // namespace
}  // namespace sorvel

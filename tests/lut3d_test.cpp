/*
 * Checks tetrahedral lookup in a 3D colour table and the source of table ids. The lookup tests
 * build a small table through one shared builder, sample it, and compare the result either with
 * stored entries or with a value worked out independently in the test. Entries come from an
 * identity ramp when interpolation must reproduce the input, and from scattered values when the
 * exact cell or vertex matters. One test also fills the entries that must not be read with NaN, so
 * a stray read spoils the output. Exact comparison is used where the inputs or the table make
 * rounding irrelevant, and a small tolerance elsewhere.
 */
#include "lut/lut3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace sorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Red varies fastest, then green, then blue. With n = 5, grid point (1, 2, 0) is at (0 * 5 + 2) *
// 5 + 1 = 11. Casting ib first makes the whole expression size_t arithmetic.
std::size_t indexOf(int n, int ir, int ig, int ib) {
    return (static_cast<std::size_t>(ib) * n + ig) * n + ir;
}

// Calls entry once per grid point and keeps no reference to it, so callers can pass lambdas that
// capture locals by reference. The domain only gets stored; entry receives grid indices, not
// colour values.
LUT3D makeLut(int n, const std::function<RGB(int, int, int)>& entry, RGB lo = {0, 0, 0},
              RGB hi = {1, 1, 1}) {
    LUT3D lut;
    lut.size = n;
    lut.domainMin = lo;
    lut.domainMax = hi;
    lut.id = nextLutCacheId();
    lut.data.resize(static_cast<std::size_t>(n) * n * n);
    for (int ib = 0; ib < n; ++ib) {
        for (int ig = 0; ig < n; ++ig) {
            for (int ir = 0; ir < n; ++ir) {
                lut.data[indexOf(n, ir, ig, ib)] = entry(ir, ig, ib);
            }
        }
    }
    return lut;
}

// Distinct, irregular entries so that a wrong index or vertex shows. They
// are multiples of 1/256 of small magnitude, so the lookup's float sums are
// exact and grid points can be compared bit for bit.
RGB scrambled(int ir, int ig, int ib) {
    // The products wrap modulo 2^32, which is well defined for unsigned types, and multiplication
    // binds tighter than the xor.
    const uint32_t h = static_cast<uint32_t>(ir) * 73856093u ^ static_cast<uint32_t>(ig) * 19349663u ^
                       static_cast<uint32_t>(ib) * 83492791u;
    // Each channel takes its own bits of h: the low 12 for red, the next 12 for green, the top 8
    // for blue. For (1, 0, 0), h is 73856093, so red is 1117 / 256 - 8 + 1 = -2.63671875.
    return {static_cast<float>(h % 4096u) / 256.0f - 8.0f + ir,
            static_cast<float>((h >> 12) % 4096u) / 256.0f - ig,
            static_cast<float>((h >> 24) % 256u) / 64.0f + 2.0f * ib};
}

// Compares with plain equality and no tolerance. A NaN in either colour fails, because NaN equals
// nothing, and a failing channel doesn't stop the others from being reported.
void expectSame(const RGB& got, const RGB& want, const std::string& where) {
    EXPECT_EQ(got.r, want.r) << where;
    EXPECT_EQ(got.g, want.g) << where;
    EXPECT_EQ(got.b, want.b) << where;
}

// Linear interpolation reproduces a linear ramp everywhere, so inputs between grid points must
// come back too, whichever tetrahedron they fall in. The tolerance is needed because values such
// as 0.1 have no exact float form to compare with the double input.
TEST(SampleLutTetrahedral, IdentityTableReturnsItsInput) {
    const double values[] = {0.0, 0.03, 0.1, 0.25, 0.37, 0.5, 0.61, 0.77, 0.9, 0.999, 1.0};
    for (const int n : {2, 3, 17, 33}) {
        // Held as a double so that ir / top below is a real division; with an int, every entry
        // except the last on an axis would truncate to 0.
        const double top = n - 1;
        const LUT3D lut = makeLut(n, [top](int ir, int ig, int ib) {
            return RGB{static_cast<float>(ir / top), static_cast<float>(ig / top), static_cast<float>(ib / top)};
        });
        for (const double r : values) {
            for (const double g : values) {
                for (const double b : values) {
                    const RGB o = sampleLutTetrahedral(lut, r, g, b);
                    EXPECT_NEAR(o.r, r, 1e-6) << "N=" << n << " at " << r << "," << g << "," << b;
                    EXPECT_NEAR(o.g, g, 1e-6) << "N=" << n << " at " << r << "," << g << "," << b;
                    EXPECT_NEAR(o.b, b, 1e-6) << "N=" << n << " at " << r << "," << g << "," << b;
                }
            }
        }
    }
}

// Domains and sizes chosen so every grid coordinate is exact in binary:
// a grid input lands exactly on its index, also at the upper edge where the
// last cell is used with a fraction of 1 (which picks tetrahedra 1 to 5).
TEST(SampleLutTetrahedral, GridPointsReturnTheirEntriesExactly) {
    const RGB lo{-1.0f, 0.0f, 2.0f};
    const RGB hi{3.0f, 0.5f, 4.0f};
    for (const int n : {2, 5}) {
        const LUT3D lut = makeLut(n, scrambled, lo, hi);
        for (int ib = 0; ib < n; ++ib) {
            for (int ig = 0; ig < n; ++ig) {
                for (int ir = 0; ir < n; ++ir) {
                    // Either 1 or 0.25, both exact. For n = 5 and ir = 3, red is -1 + 3 * 0.25 * 4
                    // = 2.
                    const double step = 1.0 / (n - 1);
                    const RGB o = sampleLutTetrahedral(lut, lo.r + ir * step * (hi.r - lo.r),
                                                       lo.g + ig * step * (hi.g - lo.g),
                                                       lo.b + ib * step * (hi.b - lo.b));
                    expectSame(o, lut.data[indexOf(n, ir, ig, ib)],
                               "N=" + std::to_string(n) + " grid " + std::to_string(ir) + "," +
                                   std::to_string(ig) + "," + std::to_string(ib));
                }
            }
        }
    }
}

// Each row gives fractions inside one cell and the tetrahedron they must fall
// in, as the path 000 -> a -> b -> 111 of its vertices. Every entry off that
// path is NaN, so reading a wrong vertex, choosing a wrong tetrahedron or
// breaking a tie the other way yields NaN. The expected value is the
// barycentric form of the same tetrahedron.
struct TetraCase {
    const char* name;
    std::array<double, 3> t;  // red, green, blue fractions
    std::array<int, 3> a;     // second vertex of the path
    std::array<int, 3> b;     // third vertex of the path
};

// The path moves first along the axis with the largest fraction, then along the middle one, then
// along the smallest. In the tie rows at least one weight is zero, so neighbouring tetrahedra
// would agree on the value; only the NaN entries reveal which one was read, since zero times NaN
// is still NaN.
const TetraCase kTetraCases[] = {
    {"case1 x>y>z", {0.75, 0.5, 0.25}, {1, 0, 0}, {1, 1, 0}},
    {"case2 x>z>y", {0.75, 0.25, 0.5}, {1, 0, 0}, {1, 0, 1}},
    {"case3 z>x>y", {0.5, 0.25, 0.75}, {0, 0, 1}, {1, 0, 1}},
    {"case4 y>x>z", {0.5, 0.75, 0.25}, {0, 1, 0}, {1, 1, 0}},
    {"case5 y>z>x", {0.25, 0.75, 0.5}, {0, 1, 0}, {0, 1, 1}},
    {"case6 z>y>x", {0.125, 0.375, 0.875}, {0, 0, 1}, {0, 1, 1}},
    {"tie x=y=z is case1", {0.5, 0.5, 0.5}, {1, 0, 0}, {1, 1, 0}},
    {"tie x=y>z is case1", {0.625, 0.625, 0.25}, {1, 0, 0}, {1, 1, 0}},
    {"tie x>y=z is case1", {0.75, 0.25, 0.25}, {1, 0, 0}, {1, 1, 0}},
    {"tie x=z>y is case2", {0.625, 0.125, 0.625}, {1, 0, 0}, {1, 0, 1}},
    {"tie z>x=y is case3", {0.25, 0.25, 0.875}, {0, 0, 1}, {1, 0, 1}},
    {"tie y>x=z is case4", {0.375, 0.875, 0.375}, {0, 1, 0}, {1, 1, 0}},
    {"tie y=z>x is case5", {0.125, 0.5, 0.5}, {0, 1, 0}, {0, 1, 1}},
};

TEST(SampleLutTetrahedral, PicksTheTetrahedronOfTheConditionsAndItsVertices) {
    constexpr int n = 5;  // N - 1 = 4 keeps every input below exact
    // The three indices differ, so mixing up axes leads to another cell.
    const std::array<int, 3> cell{1, 2, 0};
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    for (const TetraCase& c : kTetraCases) {
        // Subtracting the cell origin turns a grid index into a corner offset. Points outside the
        // cell give offsets other than 0 or 1, match nothing and become NaN as well.
        auto onPath = [&](int ir, int ig, int ib) {
            const std::array<int, 3> v{ir - cell[0], ig - cell[1], ib - cell[2]};
            return v == std::array<int, 3>{0, 0, 0} || v == c.a || v == c.b ||
                   v == std::array<int, 3>{1, 1, 1};
        };
        const LUT3D lut = makeLut(n, [&](int ir, int ig, int ib) {
            return onPath(ir, ig, ib) ? scrambled(ir, ig, ib) : RGB{nanf, nanf, nanf};
        });
        auto at = [&](const std::array<int, 3>& v) {
            return lut.data[indexOf(n, cell[0] + v[0], cell[1] + v[1], cell[2] + v[2])];
        };
        // Sorting the fractions in descending order gives the weights without repeating the case
        // conditions. For case6, 0.875, 0.375, 0.125 yields w0 = 0.125, wa = 0.5, wb = 0.25 and w1
        // = 0.125, which sum to 1.
        std::array<double, 3> sorted = c.t;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        const double w0 = 1.0 - sorted[0];
        const double wa = sorted[0] - sorted[1];
        const double wb = sorted[1] - sorted[2];
        const double w1 = sorted[2];
        const RGB c000 = at({0, 0, 0});
        const RGB ca = at(c.a);
        const RGB cb = at(c.b);
        const RGB c111 = at({1, 1, 1});

        // Maps cell coordinates back to the default 0 to 1 domain. In case1 red is (1 + 0.75) / 4
        // = 0.4375.
        const RGB o = sampleLutTetrahedral(lut, (cell[0] + c.t[0]) / (n - 1), (cell[1] + c.t[1]) / (n - 1),
                                           (cell[2] + c.t[2]) / (n - 1));
        // A NaN result fails here too, because its difference from the expected value is never
        // within the tolerance.
        EXPECT_NEAR(o.r, w0 * c000.r + wa * ca.r + wb * cb.r + w1 * c111.r, 1e-5) << c.name;
        EXPECT_NEAR(o.g, w0 * c000.g + wa * ca.g + wb * cb.g + w1 * c111.g, 1e-5) << c.name;
        EXPECT_NEAR(o.b, w0 * c000.b + wa * ca.b + wb * cb.b + w1 * c111.b, 1e-5) << c.name;
    }
}

TEST(SampleLutTetrahedral, ClampsToTheDomainAndMapsNonFiniteInputsToItsEdges) {
    const RGB lo{-1.0f, 0.0f, 2.0f};
    const RGB hi{3.0f, 0.5f, 4.0f};
    const LUT3D lut = makeLut(4, scrambled, lo, hi);
    struct Row {
        const char* name;
        std::array<double, 3> in;
        std::array<double, 3> same;  // an input inside the domain that must give the same result
    };
    // Axes that are already inside the domain carry the same number in both columns, so the two
    // lookups can be compared exactly even though the points lie between grid points. Rows with
    // one bad axis also show that it leaves the others alone.
    const Row rows[] = {
        {"below on every axis", {-7.0, -0.5, 1.0}, {-1.0, 0.0, 2.0}},
        {"above on every axis", {9.0, 3.0, 40.0}, {3.0, 0.5, 4.0}},
        {"red below", {-1.5, 0.3, 3.1}, {-1.0, 0.3, 3.1}},
        {"green above", {0.7, 0.51, 3.1}, {0.7, 0.5, 3.1}},
        {"huge blue", {0.7, 0.3, 1e300}, {0.7, 0.3, 4.0}},
        {"NaN acts as the minimum", {kNaN, 0.3, kNaN}, {-1.0, 0.3, 2.0}},
        {"-inf acts as the minimum", {0.7, -kInf, 3.1}, {0.7, 0.0, 3.1}},
        {"+inf acts as the maximum", {kInf, 0.3, kInf}, {3.0, 0.3, 4.0}},
        {"all NaN", {kNaN, kNaN, kNaN}, {-1.0, 0.0, 2.0}},
    };
    for (const Row& row : rows) {
        const RGB o = sampleLutTetrahedral(lut, row.in[0], row.in[1], row.in[2]);
        expectSame(o, sampleLutTetrahedral(lut, row.same[0], row.same[1], row.same[2]), row.name);
    }
    // Ties the clamped results to real table entries; without this, the rows would only show that
    // two lookups agree.
    expectSame(sampleLutTetrahedral(lut, -1.0, 0.0, 2.0), lut.data.front(), "domainMin is the first entry");
    expectSame(sampleLutTetrahedral(lut, 3.0, 0.5, 4.0), lut.data.back(), "domainMax is the last entry");
}

// Red has zero width and green an infinite maximum, so neither gives a usable scale. Blue keeps
// its 0 to 1 domain, and input 1.0 still reaches index 2, so the expected entry is number 18.
TEST(SampleLutTetrahedral, AxisWithUnusableBoundsUsesIndexZero) {
    LUT3D lut = makeLut(3, scrambled);
    lut.domainMin.r = 0.5f;
    lut.domainMax.r = 0.5f;
    lut.domainMax.g = std::numeric_limits<float>::infinity();
    expectSame(sampleLutTetrahedral(lut, 0.9, 0.9, 1.0), lut.data[indexOf(3, 0, 0, 2)], "flat red, infinite green");
}

TEST(NextLutCacheId, GivesDistinctNonZeroIds) {
    std::set<uint64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t id = nextLutCacheId();
        EXPECT_NE(id, 0u);
        // insert reports false in second when the id is already in the set, which makes a repeat
        // against any earlier id fail, not just against the previous one.
        EXPECT_TRUE(seen.insert(id).second) << "id " << id << " handed out twice";
    }
}

}  // namespace
}  // namespace sorvel

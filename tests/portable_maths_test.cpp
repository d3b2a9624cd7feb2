/*
 * Checks the portable maths functions against the long double functions of the C library, which
 * serve as the more precise reference. A table of argument ranges drives a random sweep that
 * measures the error of each result in ulps. Two further tests ask for exact results: the weave's
 * sines at chosen frames, and a table of special values such as infinities, NaN, signed zero and
 * arguments next to overflow or underflow. The sweep needs finite, ordinary results to measure
 * against, so the special values are kept in a table of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "colour/portable_maths.h"

namespace sorvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// |got - ref| in ulps of the double nearest ref. The long-double references
// are good to about 2^-63, a thousandth of a double's ulp.
double ulpError(double got, long double ref) {
    const double r = static_cast<double>(ref);
    // The step away from zero gives the gap above |r|: 2^-52 for r = 1, and the least subnormal
    // for r = 0, so the divisor stays above zero. An infinite r would make this infinity minus
    // infinity, a NaN, so the ranges below must keep the reference finite.
    const double ulp = std::nextafter(std::fabs(r), kInf) - std::fabs(r);
    // The difference is taken in long double. Against the rounded r, an error of less than half an
    // ulp would show as exactly 0 and the 0.504 bound would mean nothing.
    return static_cast<double>(fabsl(static_cast<long double>(got) - ref) / ulp);
}

struct Range {
    const char* name;
    double (*f)(double);
    long double (*ref)(long double);
    double lo, hi;
    bool decades;  // arguments 10^u for u uniform in [lo, hi]
    // Correctly rounded except where the exact value lies within a few
    // thousandths of an ulp of halfway between two doubles; subnormal
    // results are rounded twice.
    double maxUlp = 0.504;
};

double pow077(double x) { return portable::powNonNegative(x, 0.77); }
// The exponent is the double 0.77 widened, not 0.77L. The tested function receives the double, and
// a more exact exponent here would make the reference a slightly different power.
long double pow077Ref(long double x) { return powl(x, static_cast<long double>(0.77)); }
double pow24(double x) { return portable::powNonNegative(x, 2.4); }
long double pow24Ref(long double x) { return powl(x, static_cast<long double>(2.4)); }

const Range kRanges[] = {
    {"sin", portable::sin, sinl, -10.0, 10.0, false},
    {"sin of weave phases", portable::sin, sinl, -4e8, 4e8, false},
    {"sin of small angles", portable::sin, sinl, -30.0, -3.0, true},
    {"cos", portable::cos, cosl, -10.0, 10.0, false},
    {"cos of weave phases", portable::cos, cosl, -4e8, 4e8, false},
    {"exp of blur weights", portable::exp, expl, -40.0, 0.0, false},
    {"exp over the normal range", portable::exp, expl, -708.0, 709.0, false},
    {"exp to subnormals", portable::exp, expl, -745.0, -708.4, false, 1.0},
    {"exp near 0", portable::exp, expl, -20.0, -2.0, true},
    {"exp10", portable::exp10, exp10l, -300.0, 300.0, false},
    {"exp10 of densities", portable::exp10, exp10l, -4.0, 1.0, false},
    {"log10", portable::log10, log10l, -300.0, 300.0, true},
    {"log10 near 1", portable::log10, log10l, 0.9, 1.1, false},
    {"log1p", portable::log1p, log1pl, -20.0, 30.0, true},
    {"log1p below 0", portable::log1p, log1pl, -0.999, 0.0, false},
    {"pow", pow077, pow077Ref, -9.0, 3.0, true},
    {"pow near 1", pow24, pow24Ref, 0.99, 1.01, false},
};

TEST(PortableMaths, WithinHalfAnUlpOfLongDoubleReferences) {
    // The fixed seed repeats the same draws on a rerun. One generator serves all rows in turn, so
    // a row added in the middle changes the arguments that later rows get.
    std::mt19937_64 rng(5);
    for (const Range& r : kRanges) {
        SCOPED_TRACE(r.name);
        std::uniform_real_distribution<double> u(r.lo, r.hi);
        for (int i = 0; i < 40000; ++i) {
            // The accuracy of std::pow does not matter here: whatever x it gives goes to both the
            // tested function and the reference. For u = -3 the argument is about 0.001.
            const double x = r.decades ? std::pow(10.0, u(rng)) : u(rng);
            ASSERT_LE(ulpError(r.f(x), r.ref(x)), r.maxUlp) << x;
        }
    }
}

// The arguments of the weave's sines at the frames where the C library's
// versions with and without FMA differ in the last bit.
TEST(PortableMaths, WeaveSinesAreTheCorrectlyRoundedValues) {
    for (int frame : {157, 517, 1229, 1589}) {
        const double F = frame;
        for (double x : {0.173 * F + 0.4, 0.047 * F + 2.1, 0.131 * F + 1.6, 0.061 * F + 0.3, 0.089 * F + 0.9,
                         0.031 * F + 2.7}) {
            // Equality is stricter than the sweep's 0.504 ulp: the result must be the very double
            // that the long double sine rounds to. For frame 157 the first argument is 0.173 * 157
            // + 0.4 = 27.561.
            EXPECT_EQ(portable::sin(x), static_cast<double>(sinl(x))) << frame << " " << x;
        }
    }
}

TEST(PortableMaths, SpecialValues) {
    struct Case {
        const char* name;
        double got, want;
    };
    const double kMin = std::numeric_limits<double>::denorm_min();
    const Case cases[] = {
        {"sin -0", portable::sin(-0.0), -0.0},
        {"sin tiny", portable::sin(1e-300), 1e-300},
        {"cos 0", portable::cos(0.0), 1.0},
        {"sin inf", portable::sin(kInf), kNaN},
        {"cos nan", portable::cos(kNaN), kNaN},
        {"sin 2^52", portable::sin(4503599627370496.0), kNaN},
        {"exp 0", portable::exp(0.0), 1.0},
        {"exp 1", portable::exp(1.0), 2.718281828459045},
        {"exp overflow", portable::exp(709.79), kInf},
        {"exp largest", portable::exp(709.78), 1.7928227943945155e308},
        {"exp least subnormal", portable::exp(-744.44), kMin},
        {"exp underflow", portable::exp(-745.2), 0.0},
        {"exp -inf", portable::exp(-kInf), 0.0},
        {"exp inf", portable::exp(kInf), kInf},
        {"exp nan", portable::exp(kNaN), kNaN},
        {"exp10 3", portable::exp10(3.0), 1000.0},
        {"exp10 -1", portable::exp10(-1.0), 0.1},
        {"exp10 overflow", portable::exp10(1e300), kInf},
        {"exp10 underflow", portable::exp10(-1e300), 0.0},
        {"log10 1000", portable::log10(1000.0), 3.0},
        {"log10 1", portable::log10(1.0), 0.0},
        {"log10 0", portable::log10(0.0), -kInf},
        {"log10 negative", portable::log10(-1.0), kNaN},
        {"log10 inf", portable::log10(kInf), kInf},
        {"log10 subnormal", portable::log10(kMin), -323.3062153431158},
        {"log1p 1", portable::log1p(1.0), 0.6931471805599453},
        {"log1p tiny", portable::log1p(1e-300), 1e-300},
        {"log1p -1", portable::log1p(-1.0), -kInf},
        {"log1p below -1", portable::log1p(-2.0), kNaN},
        {"log1p largest", portable::log1p(1.7976931348623157e308), 709.782712893384},
        {"pow x^0", portable::powNonNegative(kNaN, 0.0), 1.0},
        {"pow 1^y", portable::powNonNegative(1.0, kInf), 1.0},
        {"pow 0^y", portable::powNonNegative(0.0, 2.0), 0.0},
        {"pow 0^-y", portable::powNonNegative(0.0, -2.0), kInf},
        {"pow negative", portable::powNonNegative(-2.0, 2.0), kNaN},
        {"pow inf", portable::powNonNegative(kInf, 0.5), kInf},
        {"pow exact", portable::powNonNegative(2.0, 10.0), 1024.0},
        {"pow overflow", portable::powNonNegative(1.0000001, 1e300), kInf},
        {"pow underflow", portable::powNonNegative(0.5, 1e300), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // NaN compares unequal to itself, so a wanted NaN needs a test of its own.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(c.got)) << c.got;
        } else {
            EXPECT_EQ(c.got, c.want);
            // -0.0 == 0.0 holds, so the equality above would accept a lost sign; the "sin -0" row
            // depends on this line.
            EXPECT_EQ(std::signbit(c.got), std::signbit(c.want));
        }
    }
}

}  // namespace
}  // namespace sorvel

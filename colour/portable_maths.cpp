#include "colour/portable_maths.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "colour/vector_math.h"

namespace sorvel::portable {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The constants to about 200 bits as sums of doubles.
constexpr double kHalfPi[4] = {1.5707963267948966, 6.123233995736766e-17, -1.4973849048591698e-33,
                               5.562271104316826e-50};
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kLn2[3] = {0.6931471805599453, 2.3190468138462996e-17, 5.707708438416212e-34};
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kLn10[3] = {2.302585092994046, -2.1707562233822494e-16, -9.984262454465777e-33};
constexpr double kInvLn10[3] = {0.4342944819032518, 1.098319650216765e-17, 3.717181233110959e-34};

// e^x overflows above ln(DBL_MAX) and is below half the least subnormal
// under ln(2^-1075).
constexpr double kExpOverflow = 709.782712893384;
constexpr double kExpUnderflow = -745.1332191019412;

// 2^-20: closer to 1 than this, ln(1 + u) comes from its series in u.
constexpr double kNearOne = 9.5367431640625e-07;

// A value as the unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct DD {
    double hi, lo;
};

DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// For |a| >= |b|.
DD quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

DD twoProd(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}

DD mul(DD a, DD b) {
    const DD p = twoProd(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DD mul(DD a, double b) {
    const DD p = twoProd(a.hi, b);
    return quickTwoSum(p.hi, p.lo + a.lo * b);
}

DD div(DD a, double b) {
    const double q1 = a.hi / b;
    const DD p = twoProd(q1, b);
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return quickTwoSum(q1, r / b);
}

DD neg(DD a) { return {-a.hi, -a.lo}; }

DD constant(const double (&c)[3]) { return add({c[0], c[1]}, {c[2], 0.0}); }

// 2^k for an integer k in [-1022, 1023].
double pow2(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

// v 2^k in two exact halves, so results reach subnormals and overflow cleanly.
double scaled(double v, int k) {
    const int k1 = k / 2;
    return v * pow2(k1) * pow2(k - k1);
}

DD scaled(DD v, int k) { return {scaled(v.hi, k), scaled(v.lo, k)}; }

// e^a as m 2^k for |a.hi| <= 746: a = k ln 2 + r with |r| <= 0.35, and
// e^r = (e^(r / 1024))^1024 from eight terms of the series.
struct Exp {
    DD m;
    int k;
};

Exp expParts(DD a) {
    const double k = std::floor(a.hi * kInvLn2 + 0.5);
    DD r = add(a, neg(twoProd(k, kLn2[0])));
    r = add(r, neg(twoProd(k, kLn2[1])));
    r = add(r, {-k * kLn2[2], 0.0});
    const DD t{r.hi / 1024.0, r.lo / 1024.0};
    DD sum{1.0, 0.0}, term{1.0, 0.0};
    for (int n = 1; n <= 8; ++n) {
        term = div(mul(term, t), n);
        sum = add(sum, term);
    }
    for (int i = 0; i < 10; ++i) sum = mul(sum, sum);
    return {sum, static_cast<int>(k)};
}

// e^a rounded once, with IEEE's results beyond the range.
double expOf(DD a) {
    if (std::isnan(a.hi)) return a.hi;
    if (a.hi > kExpOverflow) return kInf;
    if (a.hi < kExpUnderflow) return 0.0;
    const Exp e = expParts(a);
    return scaled(e.m.hi, e.k);
}

// e^(a y) for a finite y; a product far out of range may not be formed in
// double-double (its low part would be NaN).
double expOfProduct(DD a, double y) {
    const double t = a.hi * y;
    if (t > 2.0 * kExpOverflow) return kInf;
    if (t < 2.0 * kExpUnderflow) return 0.0;
    return expOf(mul(a, y));
}

// ln(1 + u) for |u| < 2^-20 from six terms of its series.
DD log1pSeries(DD u) {
    DD sum = u, power = u;
    for (int n = 2; n <= 6; ++n) {
        power = mul(power, u);
        sum = add(sum, div(power, (n % 2 == 0) ? -n : n));
    }
    return sum;
}

// ln z for a positive finite z: one Newton step on e^y = z from the vector
// logarithm, ln z = y0 + ln(1 + d) with d = z e^-y0 - 1 of the order 1e-16.
DD logOf(DD z) {
    const double u = z.hi - 1.0;  // exact near 1
    if (std::fabs(u) < kNearOne) return log1pSeries(twoSum(u, z.lo));
    const double y0 = vecmath::log(z.hi);
    const Exp e = expParts({-y0, 0.0});
    const DD d = add(mul(scaled(z, e.k), e.m), {-1.0, 0.0});
    return add({y0, 0.0}, add(d, {-0.5 * d.hi * d.hi, 0.0}));
}

// The argument less the nearest multiple n of pi/2, exact to far beyond
// double precision for |x| < 2^52 (n times each part of pi/2 is exact).
struct Reduced {
    DD r;
    int quadrant;  // n modulo 4
};

Reduced reduceHalfPi(double x) {
    const double n = std::floor(x * kTwoOverPi + 0.5);
    const DD p = twoProd(n, kHalfPi[0]);
    DD r = add(twoSum(x, -p.hi), {-p.lo, 0.0});
    for (int i = 1; i < 4; ++i) r = add(r, neg(twoProd(n, kHalfPi[i])));
    return {r, static_cast<int>(static_cast<std::int64_t>(n) & 3)};
}

// sin r and cos r for |r| <= pi/4 from 13 terms of their series.
double sinSeries(DD r) {
    const DD z = mul(r, r);
    DD sum = r, term = r;
    for (int k = 1; k <= 13; ++k) {
        term = neg(div(mul(term, z), (2.0 * k) * (2.0 * k + 1.0)));
        sum = add(sum, term);
    }
    return sum.hi;
}

double cosSeries(DD r) {
    const DD z = mul(r, r);
    DD sum{1.0, 0.0}, term{1.0, 0.0};
    for (int k = 1; k <= 13; ++k) {
        term = neg(div(mul(term, z), (2.0 * k - 1.0) * (2.0 * k)));
        sum = add(sum, term);
    }
    return sum.hi;
}

constexpr double kTrigLimit = 4503599627370496.0;  // 2^52

}  // namespace

double sin(double x) {
    if (!(std::fabs(x) < kTrigLimit)) return kNaN;
    if (x == 0.0) return x;
    const Reduced a = reduceHalfPi(x);
    // sin(y + n pi/2): sin y, cos y, -sin y, -cos y for n = 0, 1, 2, 3 (mod 4).
    const double v = (a.quadrant & 1) != 0 ? cosSeries(a.r) : sinSeries(a.r);
    return (a.quadrant & 2) != 0 ? -v : v;
}

double cos(double x) {
    if (!(std::fabs(x) < kTrigLimit)) return kNaN;
    const Reduced a = reduceHalfPi(x);
    // cos(y + n pi/2): cos y, -sin y, -cos y, sin y for n = 0, 1, 2, 3 (mod 4).
    const double v = (a.quadrant & 1) != 0 ? sinSeries(a.r) : cosSeries(a.r);
    return ((a.quadrant + 1) & 2) != 0 ? -v : v;
}

double exp(double x) { return x == 0.0 ? 1.0 : expOf({x, 0.0}); }

double exp10(double x) {
    if (x == 0.0) return 1.0;
    if (!std::isfinite(x)) return expOf({x, 0.0});
    return expOfProduct(constant(kLn10), x);
}

double log10(double x) {
    if (std::isnan(x)) return x;
    if (x < 0.0) return kNaN;
    if (x == 0.0) return -kInf;
    if (x == kInf) return x;
    return mul(logOf({x, 0.0}), constant(kInvLn10)).hi;
}

double log1p(double x) {
    if (std::isnan(x)) return x;
    if (x < -1.0) return kNaN;
    if (x == -1.0) return -kInf;
    if (x == kInf) return x;
    if (std::fabs(x) < kNearOne) return log1pSeries({x, 0.0}).hi;
    return logOf(twoSum(1.0, x)).hi;
}

double powNonNegative(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (std::isnan(x) || std::isnan(y) || x < 0.0) return kNaN;
    if (x == 0.0) return y > 0.0 ? 0.0 : kInf;
    if (x == kInf) return y > 0.0 ? kInf : 0.0;
    if (std::isinf(y)) return (x > 1.0) == (y > 0.0) ? kInf : 0.0;
    return expOfProduct(logOf({x, 0.0}), y);
}

}  // namespace sorvel::portable

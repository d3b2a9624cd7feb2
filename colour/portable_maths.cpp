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
constexpr double kInvLn2 = 1.4426950408889634;  // rounded; only picks the multiple of ln 2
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

// a = hi + lo with 26-bit halves (Dekker), for |a| < 2^995.
DD split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a b exactly as p + e, from products of halves that are exact: the same
// bits as with a fused multiply-add, and fast on CPUs without one. Every
// product here is far below 2^995.
DD twoProd(double a, double b) {
    const double p = a * b;
    const DD x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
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

// 2^(j/64) for j = 0 ... 63 to 106 bits.
constexpr DD kTwoToSixtyFourths[64] = {
    {1.0, 0.0}, {1.0108892860517005, -1.5234778603368577e-17},
    {1.0218971486541166, 5.109225028973444e-17}, {1.0330248790212284, 7.600838874027088e-18},
    {1.0442737824274138, 8.551889705537965e-17}, {1.0556451783605572, 1.759325738772092e-18},
    {1.0671404006768237, -7.899853966841582e-17}, {1.0787607977571199, -6.656660436056593e-17},
    {1.0905077326652577, -3.046782079812471e-17}, {1.102382583307841, 5.2660368715706944e-17},
    {1.1143867425958924, 1.0410278456845571e-16}, {1.1265216186082418, 5.165856758795457e-17},
    {1.1387886347566916, 8.912812676025408e-17}, {1.1511892299529827, 3.250710218863827e-17},
    {1.1637248587775775, 3.8292048369240935e-17}, {1.1763969916502812, 5.554203254218079e-17},
    {1.189207115002721, 3.982015231465646e-17}, {1.202156731452703, 6.644981499252301e-17},
    {1.215247359980469, -7.712630692681488e-17}, {1.22848053610687, -1.89878163130253e-17},
    {1.241857812073484, 4.658027591836937e-17}, {1.255380757024691, -6.7113898212968784e-18},
    {1.2690509571917332, 2.667932131342186e-18}, {1.2828700160787783, 1.713594918243561e-17},
    {1.2968395546510096, 2.5382502794888315e-17}, {1.3109612115247644, -7.181536135519454e-17},
    {1.3252366431597413, -2.8587312100388614e-17}, {1.339667524053303, 8.927282594831732e-17},
    {1.3542555469368927, 7.70094837980299e-17}, {1.3690024229745905, 9.593797919118849e-17},
    {1.383909881963832, -6.770511658794786e-17}, {1.3989796725383112, -9.614213209051323e-17},
    {1.4142135623730951, -9.667293313452913e-17}, {1.42961333839197, -1.2031642489053655e-17},
    {1.4451808069770467, -3.0237581349939873e-17}, {1.460917794180647, -5.600377186075216e-17},
    {1.4768261459394993, -3.483994556892796e-17}, {1.4929077282912648, 1.4192920154284036e-17},
    {1.5091644275934228, -1.016455327754295e-16}, {1.5255981507445384, -1.1024941712342561e-16},
    {1.5422108254079407, 7.949834809697621e-17}, {1.559004400237837, 3.7812070533575275e-17},
    {1.5759808451078865, -1.0136916471278304e-17}, {1.593142151342267, -1.0094406542311964e-16},
    {1.6104903319492543, 2.4707192569797888e-17}, {1.6280274218573478, -6.712955084707084e-17},
    {1.645755478153965, -1.0125679913674773e-16}, {1.6636765803267364, 5.8909926967131e-17},
    {1.681792830507429, 8.199010020581497e-17}, {1.7001063537185235, -8.0237193703977e-18},
    {1.718619298122478, -1.851380418263111e-17}, {1.7373338352737062, 3.164389299292957e-17},
    {1.7562521603732995, 2.960140695448873e-17}, {1.7753764925265212, 6.429731796556572e-17},
    {1.7947090750031072, 1.8227458427912087e-17}, {1.8142521755003989, -9.969531538920349e-17},
    {1.8340080864093424, 3.283107224245627e-17}, {1.8539791250833855, 9.761887490727594e-17},
    {1.8741676341103, -6.122763413004143e-17}, {1.8945759815869656, 3.4034035352165297e-17},
    {1.9152065613971474, -1.0619946056195963e-16}, {1.9360617934922943, 1.0332385960676326e-16},
    {1.9571441241754002, 8.960767791036668e-17}, {1.978456026387951, 4.0388753109278167e-17},
};
constexpr DD kSixth{0.16666666666666666, 9.25185853854297e-18};

// e^a as m 2^k for |a.hi| <= 746: a = (64 k + j) ln 2 / 64 + r with
// |r| <= ln 2 / 128, e^a = 2^k 2^(j/64) e^r, and e^r - 1 from its series to
// r^9 (the rest is below 2^-97), the terms from r^4 on in double.
struct Exp {
    DD m;
    int k;
};

Exp expParts(DD a) {
    const double n = std::floor(a.hi * (64.0 * kInvLn2) + 0.5);
    DD r = add(a, neg(twoProd(n, kLn2[0] / 64.0)));
    r = add(r, neg(twoProd(n, kLn2[1] / 64.0)));
    r = add(r, {-n * (kLn2[2] / 64.0), 0.0});
    const double x = r.hi;
    double q = 2.7557319223985893e-06;  // 1/9!, then 1/8! ... 1/4!
    q = q * x + 2.48015873015873e-05;
    q = q * x + 0.0001984126984126984;
    q = q * x + 0.001388888888888889;
    q = q * x + 0.008333333333333333;
    q = q * x + 0.041666666666666664;
    q = q * x;
    DD p = add(kSixth, {q, 0.0});
    p = add(mul(p, r), {0.5, 0.0});
    p = add(mul(p, r), {1.0, 0.0});
    const DD em1 = mul(p, r);
    const int ni = static_cast<int>(n);
    const int j = ni & 63;
    const DD t = kTwoToSixtyFourths[j];
    return {add(t, mul(t, em1)), (ni - j) / 64};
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

#include "colour/portable_maths.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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

// 2^-6: closer to 0 than this, ln(1 + x) comes from its series in x.
constexpr double kSmallLog1p = 0.015625;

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
constexpr DD kThird{0.3333333333333333, 1.850371707708594e-17};

// e^a as m 2^k for |a.hi| <= 746: a = (64 k + j) ln 2 / 64 + r with
// |r| <= ln 2 / 128, e^a = 2^k 2^(j/64) e^r, and e^r - 1 from its series to
// r^9 (the rest is below 2^-97), the terms from r^4 on in double.
struct Exp {
    DD m;
    int k;
};

Exp expParts(DD a) {
    const double n = std::floor(a.hi * (64.0 * kInvLn2) + 0.5);
    // a.hi - np.hi is exact (the two are within a factor of two unless n is
    // 0); the small terms add up in double to within 2^-96.
    const DD np = twoProd(n, kLn2[0] / 64.0);
    const DD r = twoSum(a.hi - np.hi, ((a.lo - np.lo) - n * (kLn2[1] / 64.0)) - n * (kLn2[2] / 64.0));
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

// ln(1 + t) for |t| <= 2^-6: t - t^2/2 + t^3/3 in double-double and the
// terms from t^4 to t^13 in double (the rest is below 2^-80 t).
DD log1pSmall(DD t) {
    const double x = t.hi;
    double q = -0.07692307692307693;  // -1/13, then 1/12 ... -1/4
    q = q * x + 0.08333333333333333;
    q = q * x - 0.09090909090909091;
    q = q * x + 0.1;
    q = q * x - 0.1111111111111111;
    q = q * x + 0.125;
    q = q * x - 0.14285714285714285;
    q = q * x + 0.16666666666666666;
    q = q * x - 0.2;
    q = q * x + 0.25;
    const double x2 = x * x;
    const DD t2 = mul(t, t);
    DD sum = add(t, {-0.5 * t2.hi, -0.5 * t2.lo});
    sum = add(sum, mul(mul(t2, t), kThird));
    return add(sum, {-(x2 * x2) * q, 0.0});
}

// For the mantissa's top six bits j: r close to 1 / m (over m / 2 from
// j = 32 on, so m r stays near 1 below 1 too), exactly 1 where m or m / 2
// reaches 1, and -ln r to 106 bits.
struct LogEntry {
    double r;
    DD minusLnR;
};
constexpr LogEntry kLogTable[64] = {
    {1.0, {0.0, 0.0}},
    {0.9770992366412213, {0.023167059281534418, -3.095927552179262e-19}},
    {0.9624060150375939, {0.03831886430213666, -2.3579961573512846e-18}},
    {0.9481481481481482, {0.05324451451881224, 1.803871134979952e-18}},
    {0.9343065693430657, {0.06795066190850778, 3.9239563038692484e-18}},
    {0.920863309352518, {0.08244366921107454, -4.707903082046854e-18}},
    {0.9078014184397163, {0.09672962645855114, -4.0291867005826106e-18}},
    {0.8951048951048951, {0.11081436634029011, 2.0511100808140527e-18}},
    {0.8827586206896552, {0.12470347850095725, -4.6522609636496624e-18}},
    {0.8707482993197279, {0.1384023228591192, -1.3766819196398948e-17}},
    {0.8590604026845637, {0.151916042025842, 4.1233095848339465e-19}},
    {0.847682119205298, {0.16524957289530717, -9.227573884334224e-18}},
    {0.8366013071895425, {0.17840765747281825, 1.2720936612962572e-17}},
    {0.8258064516129032, {0.19139485299962947, -1.126213516780448e-17}},
    {0.8152866242038217, {0.20421554142869083, 7.9379985298027e-18}},
    {0.8050314465408805, {0.2168739383006143, 6.285749669211092e-18}},
    {0.7950310559006211, {0.2293741010648459, -5.684839459813236e-18}},
    {0.7852760736196319, {0.24171993688714513, 1.323779871210866e-17}},
    {0.7757575757575758, {0.25391520998096345, -7.180735656435798e-18}},
    {0.7664670658682635, {0.2659635484971379, 1.35209848201012e-19}},
    {0.757396449704142, {0.2778684510034563, 2.2502748630777633e-17}},
    {0.7485380116959064, {0.2896332925830427, 2.0535953219858177e-17}},
    {0.7398843930635838, {0.30126133057816185, -1.5120043309967385e-17}},
    {0.7314285714285714, {0.3127557100038969, -1.3650721793001109e-17}},
    {0.7231638418079096, {0.324119468654212, -4.488767429940198e-18}},
    {0.7150837988826816, {0.3353555419211378, -1.3746739934976202e-17}},
    {0.7071823204419889, {0.3464667673462086, -3.591951952851805e-18}},
    {0.6994535519125683, {0.3574558889218038, -2.4269548334425144e-17}},
    {0.6918918918918919, {0.36832556115870757, 2.690672380132659e-17}},
    {0.6844919786096256, {0.3790783529349695, 1.8481479367349684e-17}},
    {0.6772486772486772, {0.38971675114002524, 2.734172667856699e-17}},
    {0.6701570680628273, {0.40024316412701266, -1.655340963311913e-17}},
    {1.3264248704663213, {-0.28248725557467697, 4.5622709592656976e-18}},
    {1.3128205128205128, {-0.27217788591581565, -1.859318262481925e-17}},
    {1.299492385786802, {-0.2619737157415739, 1.878144810277299e-17}},
    {1.2864321608040201, {-0.2518726197550701, -1.2846709260565683e-17}},
    {1.2736318407960199, {-0.2418725364204867, -5.086688062206503e-18}},
    {1.2610837438423645, {-0.23197146543777517, 1.0705552511300431e-17}},
    {1.248780487804878, {-0.2221674653411543, 1.1664564654755913e-17}},
    {1.2367149758454106, {-0.21245865121419336, 1.8248974208288598e-18}},
    {1.2248803827751196, {-0.20284319251475144, 9.177560001701116e-18}},
    {1.2132701421800949, {-0.19331931100349606, 2.3084535888000873e-18}},
    {1.2018779342723005, {-0.18388527877013738, -1.51192377141417e-18}},
    {1.1906976744186046, {-0.17453941635189965, -1.2294483916404324e-17}},
    {1.1797235023041475, {-0.16528009093910292, 1.4935930931804023e-18}},
    {1.1689497716894977, {-0.1561057146630616, 1.2806970330932863e-17}},
    {1.158371040723982, {-0.14701474296180975, -1.6045849809178003e-18}},
    {1.147982062780269, {-0.1380056730194437, -9.927673066865803e-18}},
    {1.1377777777777778, {-0.12907704227514236, 1.380833506137427e-17}},
    {1.1277533039647578, {-0.12022742699815989, -6.703429385028035e-18}},
    {1.1179039301310043, {-0.11145544092532278, 4.722382936838005e-18}},
    {1.1082251082251082, {-0.10275973395776894, 5.5749926045490845e-18}},
    {1.0987124463519313, {-0.09413899091386191, 1.9720664099579867e-18}},
    {1.0893617021276596, {-0.08559193033540353, 4.505830273858094e-18}},
    {1.080168776371308, {-0.0771173033444312, -1.6980741255382134e-18}},
    {1.0711297071129706, {-0.06871389254805173, 5.131966502090055e-18}},
    {1.062240663900415, {-0.06038051098890748, 1.2896019993525642e-18}},
    {1.0534979423868314, {-0.0521160011390141, -2.445091174292264e-18}},
    {1.0448979591836736, {-0.04391923393483558, -1.7623552700046253e-18}},
    {1.0364372469635628, {-0.03578910785158529, -7.2846227792942925e-19}},
    {1.0281124497991967, {-0.02772454801485477, -1.6936634670586275e-19}},
    {1.0199203187250996, {-0.019724505347778573, 1.3445979863167513e-18}},
    {1.0118577075098814, {-0.011787955752042173, -2.208154666796599e-19}},
    {1.0, {0.0, 0.0}},
};

// ln z for a positive finite z = 2^e m: ln z = e ln 2 - ln r + ln(1 + t) with
// t = m r - 1, |t| <= 2^-6, formed exactly.
DD logOf(DD z) {
    const bool subnormal = z.hi < std::numeric_limits<double>::min();
    const double hi = subnormal ? z.hi * 18014398509481984.0 : z.hi;  // * 2^54
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(hi);
    int e = static_cast<int>(bits >> 52) - (subnormal ? 1077 : 1023);
    const int j = static_cast<int>((bits >> 46) & 63);
    const int half = j >= 32 ? 1 : 0;
    e += half;
    // z / 2^e: the mantissa, halved from j = 32 on, and the low part with it.
    const double m = std::bit_cast<double>((bits & 0xfffffffffffffULL) | 0x3ff0000000000000ULL) * (half ? 0.5 : 1.0);
    const double lo = scaled(z.lo, -e);
    const LogEntry& entry = kLogTable[j];
    const DD p = twoProd(m, entry.r);
    const DD t = add(twoSum(p.hi - 1.0, p.lo), {lo * entry.r, 0.0});
    const DD eLn2 = add(twoProd(e, kLn2[0]), {e * kLn2[1], 0.0});
    return add(add(eLn2, entry.minusLnR), log1pSmall(t));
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
    if (std::fabs(x) <= kSmallLog1p) return log1pSmall({x, 0.0}).hi;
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

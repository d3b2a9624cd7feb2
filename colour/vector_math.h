#pragma once

#include <bit>
#include <cstdint>
#include <limits>

// exp2, log2, sin and cos as straight-line arithmetic: no branches, tables or
// library calls, so a per-sample loop over a plane that uses them compiles to
// vector code. The standard library's versions are opaque scalar calls, which
// made the transfer curves and the grain cost most of a frame. Measured
// against exact values: exp2 within 1.2 ulp, log2 within 0.75 ulp, sin and
// cos within one ulp; IEEE special values as std::.
// Results depend only on IEEE double arithmetic, so scalar and vector code
// give the same bits (compile without FMA contraction; the polynomials use
// explicit fused multiply-adds).

namespace sorvel::vecmath {

namespace detail {

// a * b + c, rounded once: one instruction in the clones built for FMA
// hardware, the same bits everywhere else.
[[gnu::always_inline]] inline double fma(double a, double b, double c) { return __builtin_fma(a, b, c); }

[[gnu::always_inline]] inline double fromBits(uint64_t b) { return std::bit_cast<double>(b); }
[[gnu::always_inline]] inline uint64_t toBits(double d) { return std::bit_cast<uint64_t>(d); }

// Adding 1.5 * 2^52 rounds any |x| < 2^51 to an integer in the low mantissa bits.
inline constexpr double kRoundShift = 6755399441055744.0;
inline constexpr double kTwo52 = 4503599627370496.0;

// 2^k for an integral double k in [-1022, 1023].
[[gnu::always_inline]] inline double pow2i(double k) {
  return fromBits((toBits(k + (1023.0 + kTwo52)) & 0xfffffffffffffULL) << 52);
}

}  // namespace detail

namespace detail {

// 2^f = 1 + f * q(f) for f in [-0.5, 0.5], q a degree-10 Chebyshev fit
// (error 1.3e-17).
[[gnu::always_inline]] inline double exp2Reduced(double f) {
  double q = 4.4549605981865186e-10;
  q = fma(q, f, 7.072585949269223e-09);
  q = fma(q, f, 1.0178062445845774e-07);
  q = fma(q, f, 1.321544258792169e-06);
  q = fma(q, f, 1.525273382983612e-05);
  q = fma(q, f, 0.0001540353044173605);
  q = fma(q, f, 0.0013333558146416936);
  q = fma(q, f, 0.009618129107606888);
  q = fma(q, f, 0.0555041086648216);
  q = fma(q, f, 0.24022650695910097);
  q = fma(q, f, 0.6931471805599453);
  return fma(f, q, 1.0);
}

// log2 of a positive finite x given as the bits b of x * 2^(offset - 1023)
// (offset 1023 for a normal x) is e + ln(1 + f) / ln 2 with
// ln(1 + f) = f - hfsq + s * (hfsq + R), s = f / (2 + f), z = s^2 and
// R = z * h(z), h a degree-6 Chebyshev fit of (2 atanh(s) / s - 2) / z.
struct Log2Parts {
  double e, f, s, hfsq, R;
};

[[gnu::always_inline]] inline Log2Parts log2Parts(uint64_t b, double offset) {
  // Exponent field to double without an integer conversion instruction.
  double e = fromBits(0x4330000000000000ULL | ((b >> 52) & 0x7ff)) - kTwo52 - offset;
  double m = fromBits((b & 0xfffffffffffffULL) | 0x3ff0000000000000ULL);  // [1, 2)
  const bool high = m > 1.4142135623730951;
  m = high ? m * 0.5 : m;  // [sqrt(1/2), sqrt(2)]
  e = high ? e + 1.0 : e;
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  double h = 0.14616449685043406;
  h = fma(h, z, 0.15331721600556042);
  h = fma(h, z, 0.18182889125261723);
  h = fma(h, z, 0.2222221113479508);
  h = fma(h, z, 0.28571428625975487);
  h = fma(h, z, 0.39999999999899505);
  h = fma(h, z, 0.666666666666667);
  return {e, f, s, 0.5 * f * f, z * h};
}

[[gnu::always_inline]] inline double log2Bits(uint64_t b, double offset) {
  const Log2Parts p = log2Parts(b, offset);
  // f - hfsq split into a 21-bit head and a tail so the head times the head of
  // 1/ln 2 is exact; the sum with e is compensated.
  const double hi = fromBits(toBits(p.f - p.hfsq) & 0xffffffff00000000ULL);
  const double lo = (p.f - hi) - p.hfsq + p.s * (p.hfsq + p.R);
  constexpr double kInvLn2Hi = 1.4426950407214463;  // 1/ln 2, top 33 bits
  constexpr double kInvLn2Lo = 1.67517131648865118353e-10;
  const double vhi = hi * kInvLn2Hi;
  const double vlo = (lo + hi) * kInvLn2Lo + lo * kInvLn2Hi;
  const double w = p.e + vhi;
  return vlo + ((p.e - w) + vhi) + w;
}

}  // namespace detail

[[gnu::always_inline]] inline double exp2(double x) {
  using namespace detail;
  // Beyond these limits the result is inf or 0 anyway; NaN passes through.
  const double xc = x > 1024.0 ? 1024.0 : (x < -1080.0 ? -1080.0 : x);
  const double k = (xc + kRoundShift) - kRoundShift;
  const double p = exp2Reduced(xc - k);  // xc - k exact, in [-0.5, 0.5]
  // Scaling in two halves reaches subnormal results and overflows cleanly.
  const double k1 = (k * 0.5 + kRoundShift) - kRoundShift;
  return p * pow2i(k1) * pow2i(k - k1);
}

// exp2 where its result is normal or overflows, x >= -1021: the same bits
// for less work. Other x (NaN included) give unspecified values, so a
// select may compute it on lanes it then discards.
[[gnu::always_inline]] inline double exp2Normal(double x) {
  using namespace detail;
  const double xc = x > 1024.0 ? 1024.0 : x;
  const double k = (xc + kRoundShift) - kRoundShift;
  const double p = exp2Reduced(xc - k);
  // Both products exact, the second one overflowing as the two halves do.
  return (p + p) * pow2i(k - 1.0);
}

[[gnu::always_inline]] inline double log2(double x) {
  using namespace detail;
  const bool subnormal = x < 2.2250738585072014e-308;
  const uint64_t b = toBits(subnormal ? x * 18014398509481984.0 : x);  // * 2^54
  const double y = log2Bits(b, subnormal ? 1077.0 : 1023.0);
  // Zero, negatives, NaN and inf, as std::log2.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double special =
      x == 0.0 ? -kInf : (x > 0.0 ? x : std::numeric_limits<double>::quiet_NaN());
  return x > 0.0 && x < kInf ? y : special;
}

// log2 of a positive normal x or +inf: the same bits for less work. Other x
// (NaN included) give unspecified values, as with exp2Normal.
[[gnu::always_inline]] inline double log2Normal(double x) {
  const double y = detail::log2Bits(detail::toBits(x), 1023.0);
  return x < std::numeric_limits<double>::infinity() ? y : x;
}

// log2 of a positive normal x or +inf within 2e-16 plus half an ulp of the
// result, so to a bound absolute rather than relative near x = 1: ln(1 + f)
// as the plain 2 atanh(s) = s (2 + R), rounded a few times, without the
// compensated sums, for about half the work. For sums where the logarithm
// meets larger terms; within one ulp of log2 where the result is at least 4
// in magnitude. Other x give unspecified values, as with log2Normal.
[[gnu::always_inline]] inline double log2Absolute(double x) {
  using namespace detail;
  const Log2Parts p = log2Parts(toBits(x), 1023.0);
  const double ln1pf = fma(p.s, p.R, p.s + p.s);
  const double y = fma(ln1pf, 1.4426950408889634, p.e);
  return x < std::numeric_limits<double>::infinity() ? y : x;
}

// The derived functions round their argument or result once more. For exp10
// and exp that costs a relative error growing with |x| (about 3e-16 |x|), the
// same order as the rounding of the curves' own arguments.
inline constexpr double kLog2Of10 = 3.321928094887362;
inline constexpr double kLog10Of2 = 0.30102999566398120;
inline constexpr double kLog2OfE = 1.4426950408889634;
inline constexpr double kLnOf2 = 0.6931471805599453;

[[gnu::always_inline]] inline double exp10(double x) { return exp2(x * kLog2Of10); }
[[gnu::always_inline]] inline double log10(double x) { return log2(x) * kLog10Of2; }
[[gnu::always_inline]] inline double exp(double x) { return exp2(x * kLog2OfE); }
[[gnu::always_inline]] inline double log(double x) { return log2(x) * kLnOf2; }

// x^y for x >= 0 (0^y = 0 for y > 0).
[[gnu::always_inline]] inline double powNonNegative(double x, double y) {
  return exp2(y * log2(x));
}

namespace detail {

// a + b = s + e exactly, for any order of magnitude.
[[gnu::always_inline]] inline void twoSum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// x - n pi/2 for the integral double n nearest x * 2/pi, as hi + lo. pi/2 is
// split into three 33-bit parts and a tail, so n times a part is exact for
// |n| < 2^20, and the remainder stays exact to far beyond double precision
// even where x lies close to a multiple of pi/2.
struct Reduced {
  double hi, lo;
  uint64_t quadrant;  // n modulo 4 in its low two bits
};

[[gnu::always_inline]] inline Reduced reduceHalfPi(double x) {
  constexpr double kTwoOverPi = 0.6366197723675814;
  constexpr double kPio2_1 = 1.5707963267341256;    // first 33 bits of pi/2
  constexpr double kPio2_2 = 6.077100506303966e-11;  // the next 33
  constexpr double kPio2_3 = 2.0222662487111665e-21;  // the next 33
  constexpr double kPio2_3t = 8.4784276603689e-32;    // the rest, rounded
  const double shifted = x * kTwoOverPi + kRoundShift;
  const double n = shifted - kRoundShift;
  // Exact: x and n kPio2_1 lie within a factor of two of each other unless n is 0.
  const double r1 = x - n * kPio2_1;
  double s2, e2, hi, e3;
  twoSum(r1, -(n * kPio2_2), s2, e2);
  twoSum(s2, -(n * kPio2_3), hi, e3);
  return {hi, (e2 + e3) - n * kPio2_3t, toBits(shifted)};
}

// sin and cos of hi + lo for |hi| <= pi/4 and |lo| of the order of an ulp of
// hi. With z = hi^2, sin = hi + hi^3 s(z) and cos = 1 - z/2 + z^2 c(z), s and
// c degree-5 Chebyshev fits over [0, (pi/4)^2] (errors 2.0e-17 and 1.3e-18);
// lo enters through the first-order terms.
[[gnu::always_inline]] inline double sinKernel(double hi, double lo) {
  const double z = hi * hi;
  double s = 1.5918129294866608e-10;
  s = fma(s, z, -2.5051131845003624e-08);
  s = fma(s, z, 2.755731610255244e-06);
  s = fma(s, z, -0.00019841269836758574);
  s = fma(s, z, 0.008333333333330948);
  constexpr double kS0 = -0.16666666666666666;  // the constant term of s
  const double v = z * hi;
  return hi - ((z * (0.5 * lo - v * s) - lo) - v * kS0);
}

[[gnu::always_inline]] inline double cosKernel(double hi, double lo) {
  const double z = hi * hi;
  double c = -1.1382632425521717e-11;
  c = fma(c, z, 2.08761462684032e-09);
  c = fma(c, z, -2.7557317271729793e-07);
  c = fma(c, z, 2.480158729876569e-05);
  c = fma(c, z, -0.0013888888888887398);
  c = fma(c, z, 0.041666666666666664);
  // 1 - z/2 with its rounding error carried into the small terms.
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + (z * (z * c) - hi * lo));
}

}  // namespace detail

// sin and cos for |x| <= 2^19, where the argument reduction is exact; NaN and
// infinities give NaN. Larger arguments are outside what these serve.
[[gnu::always_inline]] inline double sin(double x) {
  using namespace detail;
  const Reduced r = reduceHalfPi(x);
  const double s = sinKernel(r.hi, r.lo);
  const double c = cosKernel(r.hi, r.lo);
  // sin(y + n pi/2): sin y, cos y, -sin y, -cos y for n = 0, 1, 2, 3 (mod 4).
  const double v = (r.quadrant & 1) != 0 ? c : s;
  return (r.quadrant & 2) != 0 ? -v : v;
}

[[gnu::always_inline]] inline double cos(double x) {
  using namespace detail;
  const Reduced r = reduceHalfPi(x);
  const double s = sinKernel(r.hi, r.lo);
  const double c = cosKernel(r.hi, r.lo);
  // cos(y + n pi/2): cos y, -sin y, -cos y, sin y for n = 0, 1, 2, 3 (mod 4).
  const double v = (r.quadrant & 1) != 0 ? s : c;
  return ((r.quadrant + 1) & 2) != 0 ? -v : v;
}

// sin and cos for |x| <= pi/4, where the reduction above leaves x as it is:
// the same bits as sin and cos there, without its work. Outside that range
// the results are not sin and cos.
[[gnu::always_inline]] inline double sinSmall(double x) { return detail::sinKernel(x, 0.0); }
[[gnu::always_inline]] inline double cosSmall(double x) { return detail::cosKernel(x, 0.0); }

}  // namespace sorvel::vecmath

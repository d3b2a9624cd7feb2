#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "colour/colorspace.h"
#include "colour/gamut_matrices.h"
#include "colour/logc4_curve.h"
#include "colour/transfer_curves.h"
#include "colour/vector_math.h"

namespace sorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Interval {
  double lo, hi;
};

// One row per I/O space: the matrices it must use and the linear and code
// ranges, clear of segment joins, on which its curve is invertible.
struct SpaceCase {
  const char* name;
  IOSpace space;
  const double* toAWG4;
  const double* fromAWG4;
  std::vector<Interval> linear;
  std::vector<Interval> codes;
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SpaceCase>& spaceCases() {
  static const std::vector<SpaceCase> cases = {
      {"LogC4AWG4", IOSpace::LogC4AWG4, nullptr, nullptr, {{-1000, 1000}}, {{-0.5, 1.5}}},
      {"LinearAWG4", IOSpace::LinearAWG4, nullptr, nullptr, {{-1000, 1000}}, {{-1000, 1000}}},
      {"LogC3AWG3", IOSpace::LogC3AWG3, CS_MAT_AWG3_TO_AWG4, CS_MAT_AWG4_TO_AWG3,
       {{-1000, 0.0105}, {0.0107, 1000}}, {{-0.5, 0.1496}, {0.1498, 1.5}}},
      {"LinearAWG3", IOSpace::LinearAWG3, CS_MAT_AWG3_TO_AWG4, CS_MAT_AWG4_TO_AWG3,
       {{-1000, 1000}}, {{-1000, 1000}}},
      {"DaVinciIntermediateDWG", IOSpace::DaVinciIntermediateDWG, CS_MAT_TO_AWG4[0],
       CS_MAT_FROM_AWG4[0],
       {{-1000, 0.0026}, {0.00265, 1000}}, {{-0.5, 0.0274}, {0.0275, 1.5}}},
      {"LinearDWG", IOSpace::LinearDWG, CS_MAT_TO_AWG4[1], CS_MAT_FROM_AWG4[1], {{-1000, 1000}},
       {{-1000, 1000}}},
      {"ACEScctAP1", IOSpace::ACEScctAP1, CS_MAT_TO_AWG4[2], CS_MAT_FROM_AWG4[2],
       {{-1000, 0.0077}, {0.0079, 1000}}, {{-0.5, 0.155}, {0.1555, 1.5}}},
      {"Rec709G24", IOSpace::Rec709G24, CS_MAT_TO_AWG4[3], CS_MAT_FROM_AWG4[3], {{0, 1000}},
       {{0, 1.5}}},
      {"SLog3SGamut3Cine", IOSpace::SLog3SGamut3Cine, CS_MAT_TO_AWG4[4], CS_MAT_FROM_AWG4[4],
       {{-1000, 0.0112}, {0.0113, 1000}}, {{-0.5, 0.167}, {0.1675, 1.5}}},
      {"VLogVGamut", IOSpace::VLogVGamut, CS_MAT_TO_AWG4[5], CS_MAT_FROM_AWG4[5],
       {{-1000, 0.0099}, {0.0101, 1000}}, {{-0.5, 0.1805}, {0.1815, 1.5}}},
      {"CLog2CinemaGamut", IOSpace::CLog2CinemaGamut, CS_MAT_TO_AWG4[6], CS_MAT_FROM_AWG4[6],
       {{-1000, 1000}},
       {{-0.5, 1.5}}},
      {"CLog3CinemaGamut", IOSpace::CLog3CinemaGamut, CS_MAT_TO_AWG4[7], CS_MAT_FROM_AWG4[7],
       {{-1000, -0.0127}, {-0.0125, 0.0125}, {0.0127, 1000}},
       {{-0.5, 0.0974}, {0.0976, 0.1527}, {0.1529, 1.5}}},
      {"FLogFGamut", IOSpace::FLogFGamut, CS_MAT_TO_AWG4[8], CS_MAT_FROM_AWG4[8],
       {{-1000, 0.00087}, {0.00091, 1000}}, {{-0.5, 0.1005}, {0.1008, 1.5}}},
      {"Log3G10RWG", IOSpace::Log3G10RWG, CS_MAT_TO_AWG4[9], CS_MAT_FROM_AWG4[9],
       {{-1000, 1000}}, {{-0.5, 1.5}}},
      {"BMDFilmGen5", IOSpace::BMDFilmGen5, CS_MAT_TO_AWG4[10], CS_MAT_FROM_AWG4[10],
       {{-1000, 0.0049}, {0.0051, 1000}}, {{-0.5, 0.1338}, {0.134, 1.5}}},
      // Below linear -bo / (1 - bo) the encode floor takes over.
      {"CineonRec709", IOSpace::CineonRec709, CS_MAT_TO_AWG4[11], CS_MAT_FROM_AWG4[11],
       {{-0.0105, 1000}},
       {{-0.1, 1.5}}},
      // Codes below 0 and linear values below -0.05641088 are clamped.
      {"AppleLog", IOSpace::AppleLog, CS_MAT_TO_AWG4[12], CS_MAT_FROM_AWG4[12],
       {{-0.0564, 0.0099}, {0.0101, 1000}}, {{0, 0.2085}, {0.2087, 1.5}}},
  };
  return cases;
}

// Linear samples: both signs, magnitudes from 1e-6 to 1e3 evenly in log.
std::vector<double> linearSamples() {
  std::vector<double> xs{0.0};
  for (int k = 0; k <= 900; ++k) {
    const double m = std::pow(10.0, -6.0 + k / 100.0);
    xs.push_back(m);
    xs.push_back(-m);
  }
  return xs;
}

std::vector<double> codeSamples() {
  std::vector<double> vs;
  for (int k = 0; k <= 2000; ++k) vs.push_back(-0.5 + k / 1000.0);
  for (double v : {-1000.0, -10.0, 3.0, 10.0, 1000.0}) vs.push_back(v);
  return vs;
}

bool inAny(const std::vector<Interval>& ranges, double v) {
  for (const Interval& r : ranges) {
    if (v >= r.lo && v <= r.hi) return true;
  }
  return false;
}

void mul3(const double* m, double r, double g, double b, double& R, double& G, double& B) {
  R = m[0] * r + m[1] * g + m[2] * b;
  G = m[3] * r + m[4] * g + m[5] * b;
  B = m[6] * r + m[7] * g + m[8] * b;
}

double cleaned(double v) { return std::isfinite(v) ? v : 0.0; }

float cleanedFloat(double v) {
  const float f = static_cast<float>(v);
  return std::isfinite(f) ? f : 0.0f;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Codes and working values with the awkward ones mixed in.
std::vector<float> planeSamples(float offset) {
  std::vector<float> v;
  for (int k = 0; k < 200; ++k) v.push_back(offset - 0.3f + k * 0.0091f);
  for (float x : {0.0f, -0.0f, 1e-30f, 40.0f, -40.0f, FLT_MAX, -FLT_MAX,
                  std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    v.push_back(x);
  }
  return v;
}

class SpaceTest : public ::testing::TestWithParam<SpaceCase> {};

INSTANTIATE_TEST_SUITE_P(AllSpaces, SpaceTest, ::testing::ValuesIn(spaceCases()),
                         [](const ::testing::TestParamInfo<SpaceCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SpaceTableTest, CoversEveryMenuEntryInOrder) {
  ASSERT_EQ(spaceCases().size(), static_cast<size_t>(kIOSpaceCount));
  for (int i = 0; i < kIOSpaceCount; ++i) {
    EXPECT_EQ(static_cast<int>(spaceCases()[i].space), i) << spaceCases()[i].name;
  }
}

TEST_P(SpaceTest, LinearSurvivesEncodeThenDecode) {
  const SpaceCase& sc = GetParam();
  int checked = 0;
  for (double x : linearSamples()) {
    if (!inAny(sc.linear, x)) continue;
    ++checked;
    const double back = transferDecode(transferEncode(x, sc.space), sc.space);
    EXPECT_NEAR(back, x, 1e-12 * std::max(std::abs(x), 1e-3)) << "x = " << x;
  }
  EXPECT_GT(checked, 500);
}

TEST_P(SpaceTest, CodeSurvivesDecodeThenEncode) {
  const SpaceCase& sc = GetParam();
  int checked = 0;
  for (double v : codeSamples()) {
    if (!inAny(sc.codes, v)) continue;
    ++checked;
    const double back = transferEncode(transferDecode(v, sc.space), sc.space);
    EXPECT_NEAR(back, v, 1e-12 * std::max(std::abs(v), 1.0)) << "v = " << v;
  }
  EXPECT_GT(checked, 200);
}

TEST_P(SpaceTest, DecodeAppliesTheSpacesGamutMatrix) {
  const SpaceCase& sc = GetParam();
  for (double r : {0.05, 0.3, 0.7}) {
    for (double g : {0.1, 0.45, 0.9}) {
      const double b = 0.6 - 0.4 * r;
      double x[3] = {transferDecode(r, sc.space), transferDecode(g, sc.space),
                     transferDecode(b, sc.space)};
      double e[3] = {x[0], x[1], x[2]};
      if (sc.toAWG4) mul3(sc.toAWG4, x[0], x[1], x[2], e[0], e[1], e[2]);
      double R, G, B;
      decodeToLinearAWG4(r, g, b, sc.space, R, G, B);
      EXPECT_EQ(R, e[0]);
      EXPECT_EQ(G, e[1]);
      EXPECT_EQ(B, e[2]);
    }
  }
}

TEST_P(SpaceTest, NonFiniteCodeDecodesAsCodeZero) {
  const SpaceCase& sc = GetParam();
  for (double bad : {kNaN, kInf, -kInf}) {
    for (int ch = 0; ch < 3; ++ch) {
      double in[3] = {0.4, 0.5, 0.6};
      double zero[3] = {0.4, 0.5, 0.6};
      in[ch] = bad;
      zero[ch] = 0.0;
      double R, G, B, eR, eG, eB;
      decodeToLinearAWG4(in[0], in[1], in[2], sc.space, R, G, B);
      decodeToLinearAWG4(zero[0], zero[1], zero[2], sc.space, eR, eG, eB);
      EXPECT_EQ(R, eR) << "channel " << ch << " = " << bad;
      EXPECT_EQ(G, eG) << "channel " << ch << " = " << bad;
      EXPECT_EQ(B, eB) << "channel " << ch << " = " << bad;
    }
  }
}

// The row form must give every sample exactly the per-pixel result, and touch
// nothing outside its range.
TEST_P(SpaceTest, RowDecodeMatchesPerPixelBitForBit) {
  const SpaceCase& sc = GetParam();
  std::vector<float> R = planeSamples(0.2f), G = planeSamples(0.5f), B = planeSamples(0.35f);
  std::reverse(G.begin(), G.end());
  const std::vector<float> R0 = R, G0 = G, B0 = B;
  const int64_t n = static_cast<int64_t>(R.size());
  decodeToLinearAWG4(R.data(), G.data(), B.data(), 3, n - 2, sc.space);
  for (int64_t i = 0; i < n; ++i) {
    if (i < 3 || i >= n - 2) {
      EXPECT_TRUE(sameBits(R[i], R0[i]) && sameBits(G[i], G0[i]) && sameBits(B[i], B0[i]))
          << "sample " << i << " outside the range was written";
      continue;
    }
    double eR, eG, eB;
    decodeToLinearAWG4(R0[i], G0[i], B0[i], sc.space, eR, eG, eB);
    EXPECT_TRUE(sameBits(R[i], cleanedFloat(eR))) << "sample " << i << ": " << R[i] << " vs " << eR;
    EXPECT_TRUE(sameBits(G[i], cleanedFloat(eG))) << "sample " << i << ": " << G[i] << " vs " << eG;
    EXPECT_TRUE(sameBits(B[i], cleanedFloat(eB))) << "sample " << i << ": " << B[i] << " vs " << eB;
  }
}

// Reference: zero each bad channel, the space's from-AWG4 matrix, the curve,
// zero what is not a finite float.
TEST_P(SpaceTest, EncodeMatchesPerSampleReferenceBitForBit) {
  const SpaceCase& sc = GetParam();
  std::vector<float> R = planeSamples(0.18f), G = planeSamples(0.02f), B = planeSamples(0.6f);
  std::reverse(B.begin(), B.end());
  const std::vector<float> R0 = R, G0 = G, B0 = B;
  const int64_t n = static_cast<int64_t>(R.size());
  encodeFromLinearAWG4(R.data(), G.data(), B.data(), 1, n - 3, sc.space);
  for (int64_t i = 0; i < n; ++i) {
    if (i < 1 || i >= n - 3) {
      EXPECT_TRUE(sameBits(R[i], R0[i]) && sameBits(G[i], G0[i]) && sameBits(B[i], B0[i]))
          << "sample " << i << " outside the range was written";
      continue;
    }
    const double in[3] = {cleaned(R0[i]), cleaned(G0[i]), cleaned(B0[i])};
    double x[3] = {in[0], in[1], in[2]};
    if (sc.fromAWG4) mul3(sc.fromAWG4, in[0], in[1], in[2], x[0], x[1], x[2]);
    EXPECT_TRUE(sameBits(R[i], cleanedFloat(transferEncode(x[0], sc.space)))) << "sample " << i;
    EXPECT_TRUE(sameBits(G[i], cleanedFloat(transferEncode(x[1], sc.space)))) << "sample " << i;
    EXPECT_TRUE(sameBits(B[i], cleanedFloat(transferEncode(x[2], sc.space)))) << "sample " << i;
  }
}

// Distance in units in the last place between two finite doubles of one sign.
int64_t ulpDistance(double a, double b) {
  int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  return ia > ib ? ia - ib : ib - ia;
}

// The curves' exp2 and log2 stand in for the standard ones; both are within
// about one ulp of the exact value, so they may differ from std by two.
TEST(VectorMathTest, Exp2TracksStd) {
  int64_t worst = 0;
  for (int k = 0; k <= 400000; ++k) {
    const double x = -1074.0 + k * (2097.0 / 400000.0);
    const double ref = std::exp2(x);
    const double got = vecmath::exp2(x);
    if (std::isinf(ref)) {
      EXPECT_EQ(got, ref) << "x = " << x;
      continue;
    }
    worst = std::max(worst, ulpDistance(got, ref));
  }
  for (int k = 0; k <= 200000; ++k) {
    const double x = -40.0 + k * (80.0 / 200000.0);
    worst = std::max(worst, ulpDistance(vecmath::exp2(x), std::exp2(x)));
  }
  EXPECT_LE(worst, 2);
  EXPECT_EQ(vecmath::exp2(0.0), 1.0);
  EXPECT_EQ(vecmath::exp2(10.0), 1024.0);
  EXPECT_EQ(vecmath::exp2(-1074.0), std::exp2(-1074.0));
  EXPECT_EQ(vecmath::exp2(-1100.0), 0.0);
  EXPECT_EQ(vecmath::exp2(-kInf), 0.0);
  EXPECT_EQ(vecmath::exp2(1024.0), kInf);
  EXPECT_EQ(vecmath::exp2(kInf), kInf);
  EXPECT_TRUE(std::isnan(vecmath::exp2(kNaN)));
}

TEST(VectorMathTest, Log2TracksStd) {
  int64_t worst = 0;
  for (int k = 0; k <= 400000; ++k) {
    const double x = std::exp2(-1074.0 + k * (2097.0 / 400000.0));
    if (x == 0.0 || std::isinf(x)) continue;
    worst = std::max(worst, ulpDistance(vecmath::log2(x), std::log2(x)));
  }
  for (int k = 0; k <= 200000; ++k) {  // around 1, where log2 is small
    const double x = 0.5 + k * (1.5 / 200000.0);
    if (x == 1.0) continue;
    worst = std::max(worst, ulpDistance(vecmath::log2(x), std::log2(x)));
  }
  EXPECT_LE(worst, 2);
  EXPECT_EQ(vecmath::log2(1.0), 0.0);
  EXPECT_EQ(vecmath::log2(8.0), 3.0);
  EXPECT_EQ(vecmath::log2(DBL_MAX), std::log2(DBL_MAX));
  EXPECT_EQ(vecmath::log2(std::numeric_limits<double>::denorm_min()), -1074.0);
  EXPECT_EQ(vecmath::log2(0.0), -kInf);
  EXPECT_EQ(vecmath::log2(kInf), kInf);
  EXPECT_TRUE(std::isnan(vecmath::log2(-1.0)));
  EXPECT_TRUE(std::isnan(vecmath::log2(-kInf)));
  EXPECT_TRUE(std::isnan(vecmath::log2(kNaN)));
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The normal-range forms drop the work for results or arguments outside it;
// on it they must give exactly the full functions' bits, up to overflow.
TEST(VectorMathTest, NormalRangeFormsGiveTheFullFunctionsBits) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(-1021.0, 1030.0);
  for (int k = 0; k < 400000; ++k) {
    const double x = k % 2 == 0 ? exponent(rng) : -1021.0 + k * (2051.0 / 400000.0);
    ASSERT_TRUE(sameBits(vecmath::exp2Normal(x), vecmath::exp2(x))) << "x = " << x;
  }
  for (double x : {-1021.0, -0.5, 0.0, 1023.0, 1023.5, 1023.75, 1024.0, 1e300, kInf})
    EXPECT_TRUE(sameBits(vecmath::exp2Normal(x), vecmath::exp2(x))) << "x = " << x;
  // About two million bit patterns from the smallest normal to the largest
  // double, the step odd so that the low mantissa bits vary.
  for (uint64_t b = 0x0010000000000000ULL; b < 0x7ff0000000000000ULL; b += (uint64_t(1) << 42) + 4097) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    ASSERT_TRUE(sameBits(vecmath::log2Normal(x), vecmath::log2(x))) << "x = " << x;
  }
  for (double x : {DBL_MIN, 1.0, std::sqrt(2.0), 23.6, DBL_MAX, kInf})
    EXPECT_TRUE(sameBits(vecmath::log2Normal(x), vecmath::log2(x))) << "x = " << x;
}

// The derived functions add one rounding of the argument or the result. For
// exp10 and exp the argument's rounding grows with |x|, as does the rounding of
// the curves' own arguments (v - 0.385537) / 0.24719 and alike.
TEST(VectorMathTest, DerivedFunctionsTrackStd) {
  for (int k = 0; k <= 20000; ++k) {
    const double x = -12.0 + k * (24.0 / 20000.0);
    const double argTol = 4e-16 * (1.0 + std::abs(x));
    EXPECT_NEAR(vecmath::exp10(x), std::pow(10.0, x), argTol * std::pow(10.0, x)) << x;
    EXPECT_NEAR(vecmath::exp(x), std::exp(x), argTol * std::exp(x)) << x;
    const double p = std::exp2(x * 4.0);
    const double logTol = 4e-16 * std::max(1.0, std::abs(std::log(p)));
    EXPECT_NEAR(vecmath::log10(p), std::log10(p), logTol) << p;
    EXPECT_NEAR(vecmath::log(p), std::log(p), logTol) << p;
    const double v = k / 20000.0;
    EXPECT_NEAR(vecmath::powNonNegative(v, 2.4), std::pow(v, 2.4), 4e-15 * std::pow(v, 2.4)) << v;
  }
  EXPECT_EQ(vecmath::powNonNegative(0.0, 2.4), 0.0);
  EXPECT_EQ(vecmath::powNonNegative(1.0, 2.4), 1.0);
}

// Error of a double in units of the last place of the exact value ref.
double ulpError(double got, long double ref) {
  int e;
  std::frexp(static_cast<double>(ref), &e);
  return static_cast<double>(std::fabs(got - ref) / std::ldexp(1.0L, std::max(e, -1021) - 53));
}

// sin and cos stand in for std's in per-sample loops, within an ulp of the
// exact value (long double, 64 bits, as the reference). The argument reduction
// is hardest next to multiples of pi/2, where the results are tiny and every
// bit of the remainder counts; a reduction that drops one of its error terms
// reaches 1.5 ulp.
TEST(VectorMathTest, SinAndCosAreWithinAnUlp) {
  static_assert(std::numeric_limits<long double>::digits >= 64);
  double worst = 0;
  const auto track = [&worst](double x) {
    worst = std::max(worst, ulpError(vecmath::sin(x), sinl(x)));
    worst = std::max(worst, ulpError(vecmath::cos(x), cosl(x)));
  };
  std::mt19937_64 rng(5);
  // The weave's angles (|x| <= pi/6), a few turns, and the whole valid range.
  for (double range : {0.53, 8.0, 524288.0}) {
    std::uniform_real_distribution<double> dist(-range, range);
    for (int k = 0; k < 200000; ++k) track(dist(rng));
  }
  // The doubles nearest n pi/2 and their neighbours, for |n pi/2| <= 2^19.
  constexpr long double kHalfPi = 1.5707963267948966192313216916397514L;
  for (int n = -333000; n <= 333000; n += 3) {
    double x = static_cast<double>(n * kHalfPi);
    for (int step = 0; step < 3; ++step) x = std::nextafter(x, -kInf);
    for (int step = 0; step < 7; ++step, x = std::nextafter(x, kInf)) track(x);
  }
  EXPECT_LE(worst, 1.0);
  EXPECT_EQ(vecmath::sin(0.0), 0.0);
  EXPECT_TRUE(std::signbit(vecmath::sin(-0.0)));
  EXPECT_EQ(vecmath::cos(0.0), 1.0);
  EXPECT_EQ(vecmath::cos(-0.0), 1.0);
  EXPECT_EQ(vecmath::sin(1e-300), 1e-300);
  EXPECT_EQ(vecmath::sin(std::numeric_limits<double>::denorm_min()),
            std::numeric_limits<double>::denorm_min());
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_TRUE(std::isnan(vecmath::sin(bad))) << bad;
    EXPECT_TRUE(std::isnan(vecmath::cos(bad))) << bad;
  }
}

// Within pi/4 the reduction leaves its argument as it is, so the forms
// without it give the same bits, and so within an ulp of the exact value, up
// to pi/4 itself, from the tiny arguments near 0 on.
TEST(VectorMathTest, SmallArgumentSinAndCosAreSinAndCosUpToAQuarterPi) {
  constexpr double kQuarterPi = 0.7853981633974483;
  std::vector<double> xs = {0.0, -0.0, 1e-300, -1e-300, 5e-324, 1e-8, kQuarterPi, -kQuarterPi,
                            std::nextafter(kQuarterPi, 0.0), 0.5235987755982988};
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> dist(-kQuarterPi, kQuarterPi);
  std::uniform_real_distribution<double> exponent(-40.0, -0.5);
  for (int k = 0; k < 200000; ++k) xs.push_back(dist(rng));
  for (int k = 0; k < 20000; ++k) xs.push_back(std::copysign(std::exp2(exponent(rng)), dist(rng)));
  double worst = 0;
  for (double x : xs) {
    ASSERT_EQ(std::bit_cast<uint64_t>(vecmath::sinSmall(x)), std::bit_cast<uint64_t>(vecmath::sin(x))) << x;
    ASSERT_EQ(std::bit_cast<uint64_t>(vecmath::cosSmall(x)), std::bit_cast<uint64_t>(vecmath::cos(x))) << x;
    worst = std::max(worst, ulpError(vecmath::sinSmall(x), sinl(x)));
    worst = std::max(worst, ulpError(vecmath::cosSmall(x), cosl(x)));
  }
  EXPECT_LE(worst, 1.0);
  EXPECT_TRUE(std::isnan(vecmath::sinSmall(kNaN)));
  EXPECT_TRUE(std::isnan(vecmath::cosSmall(kNaN)));
}

TEST(LogC4Test, StaticsHaveThePublishedValues) {
  EXPECT_EQ(logc4::s(), 0.1135972086105891);
  EXPECT_EQ(logc4::t(), -0.01805699611991131);
  EXPECT_EQ(cineon::bo(), 0.0107977516232771);
  EXPECT_EQ(logc4::a, (std::exp2(18.0) - 16.0) / 117.45);
  EXPECT_EQ(logc4::b, (1023.0 - 95.0) / 1023.0);
  EXPECT_EQ(logc4::c, 95.0 / 1023.0);
}

TEST(LogC4Test, StaticsFollowTheirFormulas) {
  using namespace logc4;
  EXPECT_EQ(s(), 7.0 * std::log(2.0) * std::exp2(7.0 - 14.0 * c / b) / (a * b));
  EXPECT_EQ(t(), (std::exp2(6.0 - 14.0 * c / b) - 64.0) / a);
  EXPECT_EQ(cineon::bo(), std::pow(10.0, (95.0 - 685.0) / 300.0));
}

// s and t exist so that the linear toe meets the log curve at code 0 with the
// same value and slope.
TEST(LogC4Test, ToeContinuesTheCurveAtCodeZero) {
  const double h = 1e-6;
  const double at0 = transferDecode(0.0, IOSpace::LogC4AWG4);
  const double above = transferDecode(h, IOSpace::LogC4AWG4);
  const double below = transferDecode(-h, IOSpace::LogC4AWG4);
  EXPECT_EQ(at0, logc4::t());
  EXPECT_NEAR((above - at0) / h, logc4::s(), 1e-6);
  EXPECT_NEAR((at0 - below) / h, logc4::s(), 1e-10);
}

TEST(LogC4Test, SpaceZeroEncodeIsLogC4Encode) {
  for (double x : linearSamples()) {
    EXPECT_EQ(transferEncode(x, IOSpace::LogC4AWG4), logc4::encode(x)) << "x = " << x;
  }
}

enum class Dir { Decode, Encode };

struct EdgeCase {
  const char* what;
  IOSpace space;
  Dir dir;
  double in;
  double expected;
  double tol;
};

TEST(TransferEdgeTest, PublishedEdgeValues) {
  const double s = logc4::s(), t = logc4::t();
  const EdgeCase cases[] = {
      {"LogC4 code 0 is t", IOSpace::LogC4AWG4, Dir::Decode, 0.0, t, 0.0},
      {"LogC4 t is code 0", IOSpace::LogC4AWG4, Dir::Encode, t, 0.0, 1e-15},
      {"LogC4 toe", IOSpace::LogC4AWG4, Dir::Decode, -0.1, -0.1 * s + t, 0.0},
      {"LogC4 toe encode", IOSpace::LogC4AWG4, Dir::Encode, -0.1 * s + t, -0.1, 1e-15},
      {"Rec709 negative code", IOSpace::Rec709G24, Dir::Decode, -0.5, 0.0, 0.0},
      {"Rec709 negative linear", IOSpace::Rec709G24, Dir::Encode, -0.5, 0.0, 0.0},
      {"Rec709 code 1", IOSpace::Rec709G24, Dir::Decode, 1.0, 1.0, 0.0},
      {"Apple Log below-range code", IOSpace::AppleLog, Dir::Decode, -0.2, -0.05641088, 0.0},
      {"Apple Log code 0", IOSpace::AppleLog, Dir::Decode, 0.0, -0.05641088, 0.0},
      {"Apple Log below-range linear", IOSpace::AppleLog, Dir::Encode, -0.06, 0.0, 0.0},
      {"Apple Log floor linear", IOSpace::AppleLog, Dir::Encode, -0.05641088, 0.0, 0.0},
      {"Cineon floor", IOSpace::CineonRec709, Dir::Encode, -1.0, -2.2629521016617793, 1e-15},
      {"Cineon code 95 is 0", IOSpace::CineonRec709, Dir::Decode, 95.0 / 1023.0, 0.0, 1e-15},
      {"Cineon code 685 is 1", IOSpace::CineonRec709, Dir::Decode, 685.0 / 1023.0, 1.0, 1e-15},
      {"Log3G10 -0.01 is code 0", IOSpace::Log3G10RWG, Dir::Encode, -0.01, 0.0, 0.0},
      {"Log3G10 code 0 is -0.01", IOSpace::Log3G10RWG, Dir::Decode, 0.0, -0.01, 0.0},
      {"S-Log3 code 0", IOSpace::SLog3SGamut3Cine, Dir::Decode, 0.0,
       -95.0 * 0.01125 / 76.21029469289999, 1e-17},
      // Linear 0.9 is the unscaled curve's 1.
      {"C-Log2 0.9 scaling", IOSpace::CLog2CinemaGamut, Dir::Encode, 0.9, 0.5623042648035375,
       1e-15},
      {"C-Log2 0.9 scaling back", IOSpace::CLog2CinemaGamut, Dir::Decode, 0.5623042648035375, 0.9,
       1e-14},
      {"C-Log3 0.9 scaling", IOSpace::CLog3CinemaGamut, Dir::Encode, 0.9, 0.5644735828313111,
       1e-15},
      {"C-Log3 0.9 scaling back", IOSpace::CLog3CinemaGamut, Dir::Decode, 0.5644735828313111, 0.9,
       1e-14},
      {"out of range decode", static_cast<IOSpace>(17), Dir::Decode, 0.37, 0.37, 0.0},
      {"out of range encode", static_cast<IOSpace>(-1), Dir::Encode, 0.37, 0.37, 0.0},
  };
  for (const EdgeCase& ec : cases) {
    const double got = ec.dir == Dir::Decode ? transferDecode(ec.in, ec.space)
                                             : transferEncode(ec.in, ec.space);
    EXPECT_NEAR(got, ec.expected, ec.tol) << ec.what;
  }
}

// Mid grey in every curved space, to seven digits: catches a mistyped constant
// that a round trip alone would forgive when both directions share it.
TEST(TransferEdgeTest, MidGreyCodes) {
  const struct {
    IOSpace space;
    double code;
  } cases[] = {
      {IOSpace::LogC4AWG4, 0.2783958},        {IOSpace::LogC3AWG3, 0.3910068},
      {IOSpace::DaVinciIntermediateDWG, 0.3360433}, {IOSpace::ACEScctAP1, 0.4135884},
      {IOSpace::Rec709G24, 0.4894371},        {IOSpace::SLog3SGamut3Cine, 0.4105572},
      {IOSpace::VLogVGamut, 0.4233114},       {IOSpace::CLog2CinemaGamut, 0.3982547},
      {IOSpace::CLog3CinemaGamut, 0.3433894}, {IOSpace::FLogFGamut, 0.4593185},
      {IOSpace::Log3G10RWG, 0.3333329},       {IOSpace::BMDFilmGen5, 0.3835616},
      {IOSpace::CineonRec709, 0.4573196},     {IOSpace::AppleLog, 0.4882725},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(transferEncode(0.18, c.space), c.code, 5e-8) << static_cast<int>(c.space);
    EXPECT_NEAR(transferDecode(c.code, c.space), 0.18, 1e-6) << static_cast<int>(c.space);
  }
}

// F-Log's decode threshold is the log segment's code at linear 0.00089, while
// encode switches at 0.00089 itself: codes between the log and the linear
// segment's code for 0.00089 decode on the log segment and come back exactly;
// linear values that the linear segment maps there do not.
constexpr double kFLogCodeCut = 0.100537775223865;
constexpr double kFLogLinearCodeAtCut = 0.10063871159;  // 8.735631 * 0.00089 + 0.092864

TEST(FLogJoinTest, CodesBetweenTheThresholdsSurviveDecodeThenEncode) {
  for (int k = 1; k < 100; ++k) {
    const double v = kFLogCodeCut + (kFLogLinearCodeAtCut - kFLogCodeCut) * k / 100.0;
    const double x = transferDecode(v, IOSpace::FLogFGamut);
    EXPECT_GE(x, 0.00089) << "v = " << v;
    EXPECT_NEAR(transferEncode(x, IOSpace::FLogFGamut), v, 1e-15) << "v = " << v;
  }
}

// Linear 0.00089 itself is lost too: its log-segment code falls 2e-17 short of
// the decode threshold.
TEST(FLogJoinTest, LinearJustBelowTheJoinDoesNotComeBack) {
  const double firstLost = (kFLogCodeCut - 0.092864) / 8.735631;  // about 0.000878445
  for (int k = 1; k <= 100; ++k) {
    const double x = firstLost + (0.00089 - firstLost) * k / 100.0;
    const double back = transferDecode(transferEncode(x, IOSpace::FLogFGamut), IOSpace::FLogFGamut);
    EXPECT_GT(std::abs(back - x), 1.1e-5) << "x = " << x;
    EXPECT_LT(std::abs(back - x), 1.25e-5) << "x = " << x;
  }
  for (double x : {0.000878, 0.0008784, 0.00089000001, 0.0009}) {
    const double back = transferDecode(transferEncode(x, IOSpace::FLogFGamut), IOSpace::FLogFGamut);
    EXPECT_NEAR(back, x, 1e-15) << "x = " << x;
  }
}

TEST(GamutMatrixTest, FromMatrixInvertsToMatrix) {
  const auto expectInverse = [](const double* to, const double* from, double tol, int entry) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double ft = 0.0, tf = 0.0;
        for (int k = 0; k < 3; ++k) {
          ft += from[3 * i + k] * to[3 * k + j];
          tf += to[3 * i + k] * from[3 * k + j];
        }
        const double id = i == j ? 1.0 : 0.0;
        EXPECT_NEAR(ft, id, tol) << "entry " << entry << " (" << i << ", " << j << ")";
        EXPECT_NEAR(tf, id, tol) << "entry " << entry << " (" << i << ", " << j << ")";
      }
    }
  };
  for (int e = 0; e < kGamutMatrixCount; ++e) {
    const bool looselyInverted = e == 4 || e == 5;  // S-Gamut3.Cine, V-Gamut
    expectInverse(CS_MAT_TO_AWG4[e], CS_MAT_FROM_AWG4[e], looselyInverted ? 1e-6 : 1e-15, e);
  }
  expectInverse(CS_MAT_AWG3_TO_AWG4, CS_MAT_AWG4_TO_AWG3, 1e-15, -1);
}

TEST(GamutMatrixTest, EntriesOfOneGamutAreIdentical) {
  for (auto [a, b] : {std::pair{0, 1}, {6, 7}, {3, 11}, {8, 12}}) {
    EXPECT_EQ(std::memcmp(CS_MAT_TO_AWG4[a], CS_MAT_TO_AWG4[b], sizeof CS_MAT_TO_AWG4[a]), 0)
        << a << " vs " << b;
    EXPECT_EQ(std::memcmp(CS_MAT_FROM_AWG4[a], CS_MAT_FROM_AWG4[b], sizeof CS_MAT_FROM_AWG4[a]), 0)
        << a << " vs " << b;
  }
}

TEST(GamutMatrixTest, LookupByIOSpace) {
  EXPECT_EQ(gamutToAWG4(IOSpace::LogC4AWG4), nullptr);
  EXPECT_EQ(gamutFromAWG4(IOSpace::LinearAWG4), nullptr);
  EXPECT_EQ(gamutToAWG4(static_cast<IOSpace>(17)), nullptr);
  EXPECT_EQ(gamutFromAWG4(static_cast<IOSpace>(-1)), nullptr);
  for (const SpaceCase& sc : spaceCases()) {
    EXPECT_EQ(hasGamutMatrix(sc.space), sc.toAWG4 != nullptr) << sc.name;
    EXPECT_EQ(gamutToAWG4(sc.space), sc.toAWG4) << sc.name;
    EXPECT_EQ(gamutFromAWG4(sc.space), sc.fromAWG4) << sc.name;
  }
}

// A unit colour through a space whose curve maps it to linear unit values picks
// out one column of the matrix: a transposed or misassigned matrix shows here.
TEST(DecodeTest, UnitColoursGiveMatrixColumns) {
  const struct {
    const char* what;
    IOSpace space;
    double r, g, b;
    double R, G, B;
    double tol;
  } cases[] = {
      {"Linear/AWG3 red", IOSpace::LinearAWG3, 1, 0, 0,
       0.8892563131845711, 0.08408334926492393, 0.00256919341334078, 0.0},
      {"Linear/DWG green", IOSpace::LinearDWG, 0, 1, 0,
       0.028881732317503562, 1.102683080521988, -0.12661892813244138, 0.0},
      {"Rec709 blue", IOSpace::Rec709G24, 0, 0, 1,
       0.09383246078922954, 0.1020275213335704, 0.8728023390737885, 0.0},
      {"Cineon red", IOSpace::CineonRec709, 685.0 / 1023, 95.0 / 1023, 95.0 / 1023,
       0.5658365404781552, 0.08862563686375567, 0.017750040070973232, 1e-15},
      {"Log3G10 green", IOSpace::Log3G10RWG, transferEncode(0.0, IOSpace::Log3G10RWG),
       transferEncode(1.0, IOSpace::Log3G10RWG), transferEncode(0.0, IOSpace::Log3G10RWG),
       -0.049067050864914905, 1.0799864182411198, -0.3189390092101591, 1e-14},
      {"Apple Log blue", IOSpace::AppleLog, transferEncode(0.0, IOSpace::AppleLog),
       transferEncode(0.0, IOSpace::AppleLog), transferEncode(1.0, IOSpace::AppleLog),
       0.06091047511456768, 0.10092727004331788, 0.9742229527961209, 1e-14},
  };
  for (const auto& c : cases) {
    double R, G, B;
    decodeToLinearAWG4(c.r, c.g, c.b, c.space, R, G, B);
    EXPECT_NEAR(R, c.R, c.tol) << c.what;
    EXPECT_NEAR(G, c.G, c.tol) << c.what;
    EXPECT_NEAR(B, c.B, c.tol) << c.what;
  }
}

TEST(DecodeTest, OutOfRangeSpaceIsLinearAWG4) {
  for (int io : {-1, 17, 1000}) {
    double R, G, B;
    decodeToLinearAWG4(0.25, -2.0, kNaN, static_cast<IOSpace>(io), R, G, B);
    EXPECT_EQ(R, 0.25) << io;
    EXPECT_EQ(G, -2.0) << io;
    EXPECT_EQ(B, 0.0) << io;
  }
}

TEST(DecodeTest, LogC4NonFiniteChannelsAreLinearT) {
  double R, G, B;
  decodeToLinearAWG4(kNaN, kInf, -kInf, IOSpace::LogC4AWG4, R, G, B);
  EXPECT_EQ(R, logc4::t());
  EXPECT_EQ(G, logc4::t());
  EXPECT_EQ(B, logc4::t());
}

TEST(DecodeTest, NonFiniteResultsAreZeroed) {
  // Overflow in the matrix: only the overflowing outputs go to 0.
  double R, G, B;
  decodeToLinearAWG4(DBL_MAX, DBL_MAX, 0.0, IOSpace::LinearAWG3, R, G, B);
  EXPECT_EQ(R, 0.0);
  EXPECT_EQ(G, 0.0);
  EXPECT_DOUBLE_EQ(B, 0.00256919341334078 * DBL_MAX - 0.06155229137594195 * DBL_MAX);

  // Overflow in the curve: that channel enters the matrix as linear 0.
  decodeToLinearAWG4(1000.0, 0.5, 0.5, IOSpace::LogC3AWG3, R, G, B);
  double eR, eG, eB;
  const double lin = transferDecode(0.5, IOSpace::LogC3AWG3);
  mul3(CS_MAT_AWG3_TO_AWG4, 0.0, lin, lin, eR, eG, eB);
  EXPECT_EQ(R, eR);
  EXPECT_EQ(G, eG);
  EXPECT_EQ(B, eB);
}

// A linear value finite as a double but beyond the float range must not reach
// the planes as inf.
TEST(DecodeTest, RowDecodeStoresZeroForResultsBeyondFloatRange) {
  float R[1] = {10.0f}, G[1] = {0.5f}, B[1] = {0.5f};
  double dR, dG, dB;
  decodeToLinearAWG4(10.0, 0.0, 0.0, IOSpace::ACEScctAP1, dR, dG, dB);
  ASSERT_TRUE(std::isfinite(dR));
  ASSERT_GT(dR, double(FLT_MAX));
  decodeToLinearAWG4(R, G, B, 0, 1, IOSpace::ACEScctAP1);
  EXPECT_EQ(R[0], 0.0f);
  EXPECT_TRUE(std::isfinite(G[0]));
  EXPECT_TRUE(std::isfinite(B[0]));
}

// The bad channel alone is zeroed before the matrix; the other two keep their
// values and still mix into all three outputs.
TEST(EncodeTest, NonFiniteChannelIsZeroedAloneBeforeTheMatrix) {
  float R[2] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
  float G[2] = {0.5f, 0.5f};
  float B[2] = {0.2f, 0.2f};
  encodeFromLinearAWG4(R, G, B, 0, 2, IOSpace::SLog3SGamut3Cine);
  EXPECT_EQ(R[0], R[1]);
  EXPECT_EQ(G[0], G[1]);
  EXPECT_EQ(B[0], B[1]);
  EXPECT_NE(R[0], static_cast<float>(transferEncode(0.0, IOSpace::SLog3SGamut3Cine)));
}

TEST(EncodeTest, CodesBeyondFloatRangeAreStoredAsZero) {
  float R[1] = {FLT_MAX}, G[1] = {0.0f}, B[1] = {0.0f};
  encodeFromLinearAWG4(R, G, B, 0, 1, IOSpace::LinearAWG3);  // 1.138 * FLT_MAX
  EXPECT_EQ(R[0], 0.0f);
  EXPECT_FLOAT_EQ(G[0], static_cast<float>(-0.09558512417560583 * FLT_MAX));
  EXPECT_FLOAT_EQ(B[0], static_cast<float>(-0.00831721502218832 * FLT_MAX));
}

TEST(EncodeTest, OutOfRangeSpaceIsLinearAWG4) {
  for (int io : {-1, 17}) {
    float R[1] = {0.25f}, G[1] = {-2.0f}, B[1] = {std::numeric_limits<float>::infinity()};
    encodeFromLinearAWG4(R, G, B, 0, 1, static_cast<IOSpace>(io));
    EXPECT_EQ(R[0], 0.25f) << io;
    EXPECT_EQ(G[0], -2.0f) << io;
    EXPECT_EQ(B[0], 0.0f) << io;
  }
}

}  // namespace
}  // namespace sorvel

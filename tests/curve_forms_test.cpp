// The curves on the cheaper normal-range forms against the same curve text on
// the full functions: the header is read a second time into its own
// namespace with the cheaper forms mapped to the full ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "colour/transfer_curves.h"
#include "colour/vector_math.h"

#undef HALVORN_COLOUR_TRANSFER_CURVES_H
#undef HALVORN_COLOUR_LOGC4_CURVE_H
#undef HV_BEGIN
#undef HV_END
#define HV_BEGIN namespace sorvel::full {
#define HV_END }
#define hv_exp2_normal hv_exp2
#define hv_log2_normal hv_log2
#define hv_exp_normal hv_exp
#define hv_log_normal hv_log
#define hv_exp10_normal hv_exp10
#define hv_log10_normal hv_log10
#define hv_log2_abs hv_log2
#define hv_log10_abs hv_log10
#include "colour/transfer_curves.h"

namespace sorvel {
namespace {

int64_t ulpDistance(double a, double b) {
  int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  return ia > ib ? ia - ib : ib - ia;
}

int32_t ulpDistance(float a, float b) {
  int32_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  return ia > ib ? ia - ib : ib - ia;
}

float floatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Same bits, NaN for NaN (its payload and sign may differ).
bool sameResult(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : ulpDistance(a, b) == 0 && std::signbit(a) == std::signbit(b);
}

constexpr int kCurveSpaces[] = {2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Every curve but the LogC4 and S-Log3 encodes (below) gives the full forms'
// bits, over
// float inputs (every 1021st bit pattern, signs, infinities and NaN among
// them) and at the segment joins; the S-Log3 encode also below its log
// segment.
TEST(CurveFormsTest, CheaperFormsGiveTheFullFormsBits) {
  const double joins[] = {0.0, -0.0, 0.149657834105, 0.010591, 0.02740668, 0.00262409, 0.155251141552511,
                          0.0078125, 0.16736099187966763, 0.01125, 0.181, 0.01, 0.092864125, 0.097465473,
                          0.15277891, -0.013999999898758771, 0.014000001417377185, 0.100537775223865,
                          0.00089, -0.01, 0.13388378308667, 0.005, 0.20855531595464202,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (int io : kCurveSpaces) {
    for (double x : joins) {
      EXPECT_TRUE(sameResult(transfer_decode(x, io), full::transfer_decode(x, io))) << io << " decode " << x;
      if (io != 8 || x < 0.01125) {
        EXPECT_TRUE(sameResult(transfer_encode(x, io), full::transfer_encode(x, io))) << io << " encode " << x;
      }
    }
  }
  for (uint64_t b = 0; b <= 0xffffffffULL; b += 1021) {
    const double x = floatFromBits(static_cast<uint32_t>(b));
    for (int io : kCurveSpaces) {
      ASSERT_TRUE(sameResult(transfer_decode(x, io), full::transfer_decode(x, io))) << io << " decode " << x;
      if (io != 8 || !(x >= 0.01125)) {
        ASSERT_TRUE(sameResult(transfer_encode(x, io), full::transfer_encode(x, io))) << io << " encode " << x;
      }
    }
    ASSERT_TRUE(sameResult(logc4_decode(x), full::logc4_decode(x))) << "LogC4 decode " << x;
  }
}

// log2Absolute drops the compensated sums: over every float in [16, 64)
// (both halves of the mantissa reduction, twice) and a sweep up to the
// largest double it stays within an ulp of log2 and of std::log2; over every
// float in [1/4, 4), around 1 where log2 is small, and a sweep from the
// smallest normal, within 2e-16 plus half an ulp of the exact value.
TEST(VectorMathTest, Log2AbsoluteWithinItsBounds) {
  int64_t worstFull = 0, worstStd = 0, differ = 0, checked = 0;
  auto checkUlps = [&](double x) {
    const double got = vecmath::log2Absolute(x);
    const int64_t d = ulpDistance(got, vecmath::log2(x));
    worstFull = std::max(worstFull, d);
    worstStd = std::max(worstStd, ulpDistance(got, std::log2(x)));
    differ += d != 0;
    ++checked;
  };
  for (uint32_t b = 0x41800000u; b < 0x42800000u; ++b) checkUlps(floatFromBits(b));
  for (uint64_t b = 0x4030000000000000ULL; b < 0x7ff0000000000000ULL; b += (uint64_t(1) << 40) + 4097) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    checkUlps(x);
  }
  EXPECT_LE(worstFull, 1);
  EXPECT_LE(worstStd, 1);
  EXPECT_LT(differ, checked / 4);
  double worstExcess = 0.0;
  auto checkAbsolute = [&](double x) {
    const double ref = std::log2(x);
    // Half an ulp more for the rounding of std::log2 itself.
    const double bound = 2e-16 + (std::nextafter(std::fabs(ref), 2000.0) - std::fabs(ref));
    worstExcess = std::max(worstExcess, std::fabs(vecmath::log2Absolute(x) - ref) / bound);
  };
  for (uint32_t b = 0x3e800000u; b < 0x40800000u; ++b) checkAbsolute(floatFromBits(b));
  for (uint64_t b = 0x0010000000000000ULL; b < 0x4030000000000000ULL; b += (uint64_t(1) << 40) + 4097) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    checkAbsolute(x);
  }
  EXPECT_LE(worstExcess, 1.0);
  EXPECT_EQ(vecmath::log2Absolute(1.0), 0.0);
  EXPECT_EQ(vecmath::log2Absolute(16.0), 4.0);
  EXPECT_EQ(vecmath::log2Absolute(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

// The LogC4 and S-Log3 encodes on the absolute-error log: over every float
// in [2^-12, 2^12) and every 97th bit pattern elsewhere from the start of the
// log segment up, their float codes equal those on the full log except for
// rare samples, and never differ by more than one float ulp; below the start
// the linear segment gives the same bits.
TEST(CurveFormsTest, LogEncodesWithinAFloatUlpOfTheFullForms) {
  using Curve = double (*)(double);
  struct Case {
    const char* name;
    Curve curve, full;
    float start;
  };
  const Case cases[] = {
      {"LogC4", [](double x) { return logc4_encode(x); }, [](double x) { return full::logc4_encode(x); },
       static_cast<float>(kLogC4T)},
      {"S-Log3", [](double x) { return slog3_encode(x); }, [](double x) { return full::slog3_encode(x); },
       0.01125f},
  };
  for (const Case& c : cases) {
    int64_t differ = 0, checked = 0;
    int32_t worst = 0;
    auto check = [&](uint32_t bits) {
      const double x = floatFromBits(bits);
      const float got = static_cast<float>(c.curve(x));
      const float ref = static_cast<float>(c.full(x));
      worst = std::max(worst, ulpDistance(got, ref));
      differ += got != ref;
      ++checked;
    };
    const uint32_t startBits = std::bit_cast<uint32_t>(c.start);
    if (c.start < 0.0f) {
      for (uint32_t b = 0x80000000u; b <= startBits; b += 97) check(b);
      for (uint32_t b = 0; b < 0x39800000u; b += 97) check(b);
    }
    const uint32_t denseFrom = c.start < 0.0f ? 0x39800000u : startBits;  // 2^-12 or the start
    for (uint32_t b = denseFrom; b < 0x45800000u; ++b) check(b);
    for (uint32_t b = 0x45800000u; b <= 0x7f800000u; b += 97) check(b);
    EXPECT_GT(checked, 100000000) << c.name;
    EXPECT_LE(worst, 1) << c.name;
    EXPECT_LT(differ, checked / 1000000) << c.name;
    for (double x : {-1.0, -0.02, std::numeric_limits<double>::infinity()})
      EXPECT_TRUE(sameResult(c.curve(x), c.full(x))) << c.name << " " << x;
  }
}

}  // namespace
}  // namespace sorvel

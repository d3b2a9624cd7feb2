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
#define hv_log2_atleast16 hv_log2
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

// Every curve but the LogC4 encode (below) gives the full forms' bits, over
// float inputs (every 1021st bit pattern, signs, infinities and NaN among
// them) and at the segment joins.
TEST(CurveFormsTest, CheaperFormsGiveTheFullFormsBits) {
  const double joins[] = {0.0, -0.0, 0.149657834105, 0.010591, 0.02740668, 0.00262409, 0.155251141552511,
                          0.0078125, 0.16736099187966763, 0.01125, 0.181, 0.01, 0.092864125, 0.097465473,
                          0.15277891, -0.013999999898758771, 0.014000001417377185, 0.100537775223865,
                          0.00089, -0.01, 0.13388378308667, 0.005, 0.20855531595464202,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (int io : kCurveSpaces) {
    for (double x : joins) {
      EXPECT_TRUE(sameResult(transfer_decode(x, io), full::transfer_decode(x, io))) << io << " decode " << x;
      EXPECT_TRUE(sameResult(transfer_encode(x, io), full::transfer_encode(x, io))) << io << " encode " << x;
    }
  }
  for (uint64_t b = 0; b <= 0xffffffffULL; b += 1021) {
    const double x = floatFromBits(static_cast<uint32_t>(b));
    for (int io : kCurveSpaces) {
      ASSERT_TRUE(sameResult(transfer_decode(x, io), full::transfer_decode(x, io))) << io << " decode " << x;
      ASSERT_TRUE(sameResult(transfer_encode(x, io), full::transfer_encode(x, io))) << io << " encode " << x;
    }
    ASSERT_TRUE(sameResult(logc4_decode(x), full::logc4_decode(x))) << "LogC4 decode " << x;
  }
}

// log2AtLeast16 drops the compensated sums: over every float in [16, 64)
// (both halves of the mantissa reduction, twice) and a sweep up to the
// largest double it stays within an ulp of log2 and of std::log2.
TEST(VectorMathTest, Log2AtLeast16WithinAnUlpOfLog2) {
  int64_t worstFull = 0, worstStd = 0, differ = 0, checked = 0;
  auto check = [&](double x) {
    const double got = vecmath::log2AtLeast16(x);
    const int64_t d = ulpDistance(got, vecmath::log2(x));
    worstFull = std::max(worstFull, d);
    worstStd = std::max(worstStd, ulpDistance(got, std::log2(x)));
    differ += d != 0;
    ++checked;
  };
  for (uint32_t b = 0x41800000u; b < 0x42800000u; ++b) check(floatFromBits(b));
  for (uint64_t b = 0x4030000000000000ULL; b < 0x7ff0000000000000ULL; b += (uint64_t(1) << 40) + 4097) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    check(x);
  }
  EXPECT_LE(worstFull, 1);
  EXPECT_LE(worstStd, 1);
  EXPECT_LT(differ, checked / 4);
  EXPECT_EQ(vecmath::log2AtLeast16(16.0), 4.0);
  EXPECT_EQ(vecmath::log2AtLeast16(64.0), 6.0);
  EXPECT_EQ(vecmath::log2AtLeast16(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
}

// The LogC4 encode on log2AtLeast16: over every float in [2^-12, 2^12) and
// every 97th bit pattern elsewhere from the log segment's start (kLogC4T)
// up, its float codes equal those on the full log2 except for rare samples,
// and never differ by more than one float ulp; below the start the linear
// segment gives the same bits.
TEST(CurveFormsTest, LogC4EncodeWithinAFloatUlpOfTheFullForms) {
  int64_t differ = 0, checked = 0;
  int32_t worst = 0;
  auto check = [&](uint32_t bits) {
    const double x = floatFromBits(bits);
    const float got = static_cast<float>(logc4_encode(x));
    const float ref = static_cast<float>(full::logc4_encode(x));
    worst = std::max(worst, ulpDistance(got, ref));
    differ += got != ref;
    ++checked;
  };
  const uint32_t startBits = std::bit_cast<uint32_t>(static_cast<float>(kLogC4T));
  for (uint32_t b = 0x80000000u; b <= startBits; b += 97) check(b);  // -0 down to kLogC4T
  for (uint32_t b = 0; b < 0x39800000u; b += 97) check(b);           // below 2^-12
  for (uint32_t b = 0x39800000u; b < 0x45800000u; ++b) check(b);     // [2^-12, 2^12)
  for (uint32_t b = 0x45800000u; b <= 0x7f800000u; b += 97) check(b);
  EXPECT_GT(checked, 200000000);
  EXPECT_LE(worst, 1);
  EXPECT_LT(differ, checked / 1000000);
  for (double x : {-1.0, -0.02, kLogC4T, std::numeric_limits<double>::infinity()})
    EXPECT_TRUE(sameResult(logc4_encode(x), full::logc4_encode(x))) << x;
}

}  // namespace
}  // namespace sorvel

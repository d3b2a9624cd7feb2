// The LogC4 curve as inline per-sample code, for loops over planes that must
// vectorise. The colour functions, the look, the scene fit and the detail
// stage all evaluate it here, so their codes agree bit for bit.
#pragma once

#include "colour/colorspace.h"
#include "colour/vector_math.h"

namespace sorvel::logc4 {

// Literals equal to the formulas evaluated in double: s = 7 ln 2 2^(7 - 14c/b) / (a b),
// t = (2^(6 - 14c/b) - 64) / a. Constants rather than lazily computed statics
// so the per-sample loops stay free of initialisation guards.
inline constexpr double kS = 0.1135972086105891;
inline constexpr double kT = -0.01805699611991131;

// Both segments are evaluated and one is picked, so a loop compiles to
// straight-line vector code; the one not picked may be NaN or inf. Divisions
// by constants are multiplications by their reciprocals (within an ulp of
// dividing; a vector division costs as much as the rest of the curve).
[[gnu::always_inline]] inline double encodeInline(double x) {
  const double logSeg = (vecmath::log2(a * x + 64.0) - 6.0) * (b / 14.0) + c;
  const double linSeg = (x - kT) * (1.0 / kS);
  return x >= kT ? logSeg : linSeg;
}

// NaN takes the linear segment.
[[gnu::always_inline]] inline double decodeInline(double v) {
  const double logSeg = (vecmath::exp2((v - c) * (14.0 / b) + 6.0) - 64.0) * (1.0 / a);
  const double linSeg = v * kS + kT;
  return v >= 0.0 ? logSeg : linSeg;
}

}  // namespace sorvel::logc4

#pragma once

#include <cstdint>

#include "colour/logc4_curve.h"

// The I/O spaces of the "ioSpace" choice and the conversions between their code
// values and scene-linear AWG4, the working space of every effect. Double
// precision throughout; the GPU kernels evaluate the same formulas in float.

namespace sorvel {

// Value = menu index of the "ioSpace" choice; passed and stored as int32_t.
enum class IOSpace : int32_t {
  LogC4AWG4 = 0,
  LinearAWG4 = 1,
  LogC3AWG3 = 2,
  LinearAWG3 = 3,
  DaVinciIntermediateDWG = 4,
  LinearDWG = 5,
  ACEScctAP1 = 6,
  Rec709G24 = 7,
  SLog3SGamut3Cine = 8,
  VLogVGamut = 9,
  CLog2CinemaGamut = 10,
  CLog3CinemaGamut = 11,
  FLogFGamut = 12,
  Log3G10RWG = 13,
  BMDFilmGen5 = 14,
  CineonRec709 = 15,
  AppleLog = 16,
};

inline constexpr int kIOSpaceCount = 17;

namespace logc4 {

inline constexpr double a = kLogC4A;
inline constexpr double b = kLogC4B;
inline constexpr double c = kLogC4C;

// Slope and value of the log segment at code 0; the linear segment below code 0
// continues the curve with both.
double s();
double t();

// Scene-linear to LogC4 code. Decoding is transferDecode(v, IOSpace::LogC4AWG4).
double encode(double x);

}  // namespace logc4

namespace cineon {

// 10^((95 - 685) / 300): linear value of code 95/1023 before normalisation.
double bo();

}  // namespace cineon

// One channel, code value to scene-linear. A space outside the menu returns v.
double transferDecode(double v, IOSpace space);

// One channel, scene-linear to code value. A space outside the menu returns x.
double transferEncode(double x, IOSpace space);

// One source pixel's code values to linear AWG4: non-finite codes count as 0,
// non-finite results become 0. A space outside the menu is Linear/AWG4.
void decodeToLinearAWG4(double r, double g, double b, IOSpace space, double& R, double& G,
                        double& B);

// Row form of the above, in place over samples [begin, end) of three planes that
// hold code values: each sample gets exactly the per-pixel result, stored as
// float; a result too large for a float is stored as 0 so the planes stay finite.
void decodeToLinearAWG4(float* R, float* G, float* B, int64_t begin, int64_t end,
                        IOSpace space);

// Linear AWG4 to code values, in place over samples [begin, end) of three planes.
// Each non-finite input channel is zeroed before the matrix; a code that is not
// finite as a float is stored as 0.
void encodeFromLinearAWG4(float* R, float* G, float* B, int64_t begin, int64_t end,
                          IOSpace space);

}  // namespace sorvel

#include "colour/colorspace.h"

#include <algorithm>
#include <cmath>

#include "colour/gamut_matrices.h"
#include "colour/logc4_curve.h"
#include "colour/target_clones.h"
#include "colour/vector_math.h"

namespace sorvel {

namespace logc4 {

double s() { return kS; }
double t() { return kT; }
double encode(double x) { return encodeInline(x); }

}  // namespace logc4

namespace cineon {

constexpr double kBo = 0.0107977516232771;  // 10^((95 - 685) / 300) in double

double bo() { return kBo; }

}  // namespace cineon

namespace {

// The curves evaluate their segments without branching and then pick one, so
// that a loop over a plane compiles to straight-line vector code (hence also
// the forced inlining); a segment that is not picked may produce NaN or inf for
// the sample and is discarded. Branch tests compare exactly as below; a
// threshold derived from the other segment is written as its double literal,
// with the derivation beside it. Divisions by constants are multiplications
// by their reciprocals, as in the LogC4 curve.

// 0.149657834105 = 5.367655 * 0.010591 + 0.092809
[[gnu::always_inline]] inline double logc3Decode(double v) {
  const double logSeg = (vecmath::exp10((v - 0.385537) * (1.0 / 0.24719)) - 0.052272) * (1.0 / 5.555556);
  const double linSeg = (v - 0.092809) * (1.0 / 5.367655);
  return v > 0.149657834105 ? logSeg : linSeg;
}

[[gnu::always_inline]] inline double logc3Encode(double x) {
  const double logSeg = 0.24719 * vecmath::log10(5.555556 * x + 0.052272) + 0.385537;
  const double linSeg = 5.367655 * x + 0.092809;
  return x > 0.010591 ? logSeg : linSeg;
}

[[gnu::always_inline]] inline double davinciDecode(double v) {
  const double linSeg = v * (1.0 / 10.44426855);
  const double logSeg = vecmath::exp2(v * (1.0 / 0.07329248) - 7.0) - 0.0075;
  return v <= 0.02740668 ? linSeg : logSeg;
}

[[gnu::always_inline]] inline double davinciEncode(double x) {
  const double linSeg = 10.44426855 * x;
  const double logSeg = 0.07329248 * (vecmath::log2(x + 0.0075) + 7.0);
  return x <= 0.00262409 ? linSeg : logSeg;
}

// No upper clamp on decode: highlights above code 1 stay scene-linear.
[[gnu::always_inline]] inline double acescctDecode(double v) {
  const double logSeg = vecmath::exp2(17.52 * v - 9.72);
  const double linSeg = (v - 0.0729055341958355) * (1.0 / 10.5402377416545);
  return v > 0.155251141552511 ? logSeg : linSeg;
}

[[gnu::always_inline]] inline double acescctEncode(double x) {
  const double linSeg = 10.5402377416545 * x + 0.0729055341958355;
  const double logSeg = (vecmath::log2(x) + 9.72) * (1.0 / 17.52);
  return x <= 0.0078125 ? linSeg : logSeg;
}

[[gnu::always_inline]] inline double rec709Decode(double v) {
  return vecmath::powNonNegative(std::max(v, 0.0), 2.4);
}

[[gnu::always_inline]] inline double rec709Encode(double x) {
  return vecmath::powNonNegative(std::max(x, 0.0), 0.4166666666666667);
}

// 0.16736099187966763 = 171.2102946929 / 1023; 76.21029469289999 = 171.2102946929 - 95.
[[gnu::always_inline]] inline double slog3Decode(double v) {
  const double logSeg = 0.19 * vecmath::exp10((1023.0 * v - 420.0) * (1.0 / 261.5)) - 0.01;
  const double linSeg = (1023.0 * v - 95.0) * 0.01125 * (1.0 / 76.21029469289999);
  return v >= 0.16736099187966763 ? logSeg : linSeg;
}

[[gnu::always_inline]] inline double slog3Encode(double x) {
  const double logSeg = (420.0 + 261.5 * vecmath::log10((x + 0.01) * (1.0 / 0.19))) * (1.0 / 1023.0);
  const double linSeg = (x * 76.21029469289999 * (1.0 / 0.01125) + 95.0) * (1.0 / 1023.0);
  return x >= 0.01125 ? logSeg : linSeg;
}

[[gnu::always_inline]] inline double vlogDecode(double v) {
  const double linSeg = (v - 0.125) * (1.0 / 5.6);
  const double logSeg = vecmath::exp10((v - 0.598206) * (1.0 / 0.241514)) - 0.00873;
  return v < 0.181 ? linSeg : logSeg;
}

[[gnu::always_inline]] inline double vlogEncode(double x) {
  const double linSeg = 5.6 * x + 0.125;
  const double logSeg = 0.241514 * vecmath::log10(x + 0.00873) + 0.598206;
  return x < 0.01 ? linSeg : logSeg;
}

// Both C-Log curves map linear 0.9 to curve value 1: decode scales by 0.9 after
// the curve, encode divides by 0.9 before it. Their outer segments mirror each
// other, so the argument is picked first and one exp10 or log10 serves both;
// negation and the swapped subtraction are exact, the bits equal the
// two-segment formulas.
[[gnu::always_inline]] inline double clog2Decode(double v) {
  const bool low = v < 0.092864125;
  const double arg = low ? 0.092864125 - v : v - 0.092864125;
  const double mag = (vecmath::exp10(arg * (1.0 / 0.24136077)) - 1.0) * (1.0 / 87.09937546);
  return (low ? -mag : mag) * 0.9;
}

[[gnu::always_inline]] inline double clog2Encode(double x) {
  const double y = x * (1.0 / 0.9);
  const bool low = y < 0.0;
  const double arg = low ? 1.0 - 87.09937546 * y : 87.09937546 * y + 1.0;
  const double curve = 0.24136077 * vecmath::log10(arg);
  return low ? -(curve - 0.092864125) : curve + 0.092864125;
}

[[gnu::always_inline]] inline double clog3Decode(double v) {
  const bool low = v < 0.097465473;
  const double arg = low ? 0.12783901 - v : v - 0.12240537;
  const double mag = (vecmath::exp10(arg * (1.0 / 0.36726845)) - 1.0) * (1.0 / 14.98325);
  const double linSeg = (v - 0.12512219) * (1.0 / 1.9754798);
  return (low ? -mag : (v <= 0.15277891 ? linSeg : mag)) * 0.9;
}

// The linear-segment limits are the decode thresholds mapped through that
// segment: (0.097465473 - 0.12512219) / 1.9754798 and (0.15277891 - 0.12512219) / 1.9754798.
[[gnu::always_inline]] inline double clog3Encode(double x) {
  const double y = x * (1.0 / 0.9);
  const bool low = y < -0.013999999898758771;
  const double lg = vecmath::log10(low ? 1.0 - 14.98325 * y : 14.98325 * y + 1.0);
  const double linSeg = 1.9754798 * y + 0.12512219;
  const double highSeg = 0.36726845 * lg + 0.12240537;
  return low ? -0.36726845 * lg + 0.12783901 : (y <= 0.014000001417377185 ? linSeg : highSeg);
}

// The decode threshold is the log segment's code at the encode threshold
// 0.00089, not the linear segment's (0.10063871159). Codes between the two
// therefore decode on the log segment and come back exactly, while linear values
// from about 0.000878 to 0.00089 land there on encode and decode to about 0.00089.
// 0.017042386366090907 = 0.009468 / 0.555556.
[[gnu::always_inline]] inline double flogDecode(double v) {
  const double linSeg = (v - 0.092864) * (1.0 / 8.735631);
  const double logSeg =
      vecmath::exp10((v - 0.790453) * (1.0 / 0.344676)) * (1.0 / 0.555556) - 0.017042386366090907;
  return v < 0.100537775223865 ? linSeg : logSeg;
}

[[gnu::always_inline]] inline double flogEncode(double x) {
  const double linSeg = 8.735631 * x + 0.092864;
  const double logSeg = 0.344676 * vecmath::log10(0.555556 * x + 0.009468) + 0.790453;
  return x < 0.00089 ? linSeg : logSeg;
}

[[gnu::always_inline]] inline double log3g10Decode(double v) {
  const double linSeg = v * (1.0 / 15.1927) - 0.01;
  const double logSeg = (vecmath::exp10(v * (1.0 / 0.224282)) - 1.0) * (1.0 / 155.975327) - 0.01;
  return v < 0.0 ? linSeg : logSeg;
}

[[gnu::always_inline]] inline double log3g10Encode(double x) {
  const double y = x + 0.01;
  const double linSeg = 15.1927 * y;
  const double logSeg = 0.224282 * vecmath::log10(155.975327 * y + 1.0);
  return y < 0.0 ? linSeg : logSeg;
}

// 0.13388378308667 = 8.283605932402494 * 0.005 + 0.09246575342465753
[[gnu::always_inline]] inline double bmdGen5Decode(double v) {
  const double linSeg = (v - 0.09246575342465753) * (1.0 / 8.283605932402494);
  const double logSeg =
      vecmath::exp((v - 0.5300133392291939) * (1.0 / 0.08692876065491224)) - 0.005494072432257808;
  return v < 0.13388378308667 ? linSeg : logSeg;
}

[[gnu::always_inline]] inline double bmdGen5Encode(double x) {
  const double linSeg = 8.283605932402494 * x + 0.09246575342465753;
  const double logSeg =
      0.08692876065491224 * vecmath::log(x + 0.005494072432257808) + 0.5300133392291939;
  return x < 0.005 ? linSeg : logSeg;
}

// Code 95/1023 is linear 0 and 685/1023 linear 1.
[[gnu::always_inline]] inline double cineonDecode(double v) {
  using cineon::kBo;
  return (vecmath::exp10((1023.0 * v - 685.0) * (1.0 / 300.0)) - kBo) * (1.0 / (1.0 - kBo));
}

// The floor keeps the logarithm defined; it puts everything at or below
// linear -bo / (1 - bo) on code (685 - 3000) / 1023.
[[gnu::always_inline]] inline double cineonEncode(double x) {
  using cineon::kBo;
  return (685.0 + 300.0 * vecmath::log10(std::max(1e-10, x * (1.0 - kBo) + kBo))) * (1.0 / 1023.0);
}

// 0.20855531595464202 = 47.28711236 * (0.01 + 0.05641088)^2
[[gnu::always_inline]] inline double appleLogDecode(double v) {
  const double logSeg = vecmath::exp2((v - 0.69336945) * (1.0 / 0.08550479)) - 0.00964052;
  const double sqrtSeg = std::sqrt(std::max(v, 0.0) * (1.0 / 47.28711236)) - 0.05641088;
  return v >= 0.20855531595464202 ? logSeg : (v >= 0.0 ? sqrtSeg : -0.05641088);
}

[[gnu::always_inline]] inline double appleLogEncode(double x) {
  const double logSeg = 0.08550479 * vecmath::log2(x + 0.00964052) + 0.69336945;
  const double d = x + 0.05641088;
  const double squareSeg = 47.28711236 * (d * d);
  return x >= 0.01 ? logSeg : (x >= -0.05641088 ? squareSeg : 0.0);
}

template <IOSpace S>
[[gnu::always_inline]] inline double decodeCurve(double v) {
  if constexpr (S == IOSpace::LogC4AWG4) return logc4::decodeInline(v);
  else if constexpr (S == IOSpace::LogC3AWG3) return logc3Decode(v);
  else if constexpr (S == IOSpace::DaVinciIntermediateDWG) return davinciDecode(v);
  else if constexpr (S == IOSpace::ACEScctAP1) return acescctDecode(v);
  else if constexpr (S == IOSpace::Rec709G24) return rec709Decode(v);
  else if constexpr (S == IOSpace::SLog3SGamut3Cine) return slog3Decode(v);
  else if constexpr (S == IOSpace::VLogVGamut) return vlogDecode(v);
  else if constexpr (S == IOSpace::CLog2CinemaGamut) return clog2Decode(v);
  else if constexpr (S == IOSpace::CLog3CinemaGamut) return clog3Decode(v);
  else if constexpr (S == IOSpace::FLogFGamut) return flogDecode(v);
  else if constexpr (S == IOSpace::Log3G10RWG) return log3g10Decode(v);
  else if constexpr (S == IOSpace::BMDFilmGen5) return bmdGen5Decode(v);
  else if constexpr (S == IOSpace::CineonRec709) return cineonDecode(v);
  else if constexpr (S == IOSpace::AppleLog) return appleLogDecode(v);
  else return v;
}

template <IOSpace S>
[[gnu::always_inline]] inline double encodeCurve(double x) {
  if constexpr (S == IOSpace::LogC4AWG4) return logc4::encodeInline(x);
  else if constexpr (S == IOSpace::LogC3AWG3) return logc3Encode(x);
  else if constexpr (S == IOSpace::DaVinciIntermediateDWG) return davinciEncode(x);
  else if constexpr (S == IOSpace::ACEScctAP1) return acescctEncode(x);
  else if constexpr (S == IOSpace::Rec709G24) return rec709Encode(x);
  else if constexpr (S == IOSpace::SLog3SGamut3Cine) return slog3Encode(x);
  else if constexpr (S == IOSpace::VLogVGamut) return vlogEncode(x);
  else if constexpr (S == IOSpace::CLog2CinemaGamut) return clog2Encode(x);
  else if constexpr (S == IOSpace::CLog3CinemaGamut) return clog3Encode(x);
  else if constexpr (S == IOSpace::FLogFGamut) return flogEncode(x);
  else if constexpr (S == IOSpace::Log3G10RWG) return log3g10Encode(x);
  else if constexpr (S == IOSpace::BMDFilmGen5) return bmdGen5Encode(x);
  else if constexpr (S == IOSpace::CineonRec709) return cineonEncode(x);
  else if constexpr (S == IOSpace::AppleLog) return appleLogEncode(x);
  else return x;
}

// Runs fn.operator()<S>() with the space as a compile-time value, so each
// per-sample loop is compiled per space and the switch runs once per call.
// Values outside the menu take the Linear/AWG4 road: no curve, no matrix.
template <class Fn>
decltype(auto) withSpace(IOSpace space, Fn&& fn) {
  switch (space) {
    case IOSpace::LogC4AWG4: return fn.template operator()<IOSpace::LogC4AWG4>();
    case IOSpace::LogC3AWG3: return fn.template operator()<IOSpace::LogC3AWG3>();
    case IOSpace::LinearAWG3: return fn.template operator()<IOSpace::LinearAWG3>();
    case IOSpace::DaVinciIntermediateDWG:
      return fn.template operator()<IOSpace::DaVinciIntermediateDWG>();
    case IOSpace::LinearDWG: return fn.template operator()<IOSpace::LinearDWG>();
    case IOSpace::ACEScctAP1: return fn.template operator()<IOSpace::ACEScctAP1>();
    case IOSpace::Rec709G24: return fn.template operator()<IOSpace::Rec709G24>();
    case IOSpace::SLog3SGamut3Cine: return fn.template operator()<IOSpace::SLog3SGamut3Cine>();
    case IOSpace::VLogVGamut: return fn.template operator()<IOSpace::VLogVGamut>();
    case IOSpace::CLog2CinemaGamut: return fn.template operator()<IOSpace::CLog2CinemaGamut>();
    case IOSpace::CLog3CinemaGamut: return fn.template operator()<IOSpace::CLog3CinemaGamut>();
    case IOSpace::FLogFGamut: return fn.template operator()<IOSpace::FLogFGamut>();
    case IOSpace::Log3G10RWG: return fn.template operator()<IOSpace::Log3G10RWG>();
    case IOSpace::BMDFilmGen5: return fn.template operator()<IOSpace::BMDFilmGen5>();
    case IOSpace::CineonRec709: return fn.template operator()<IOSpace::CineonRec709>();
    case IOSpace::AppleLog: return fn.template operator()<IOSpace::AppleLog>();
    case IOSpace::LinearAWG4:
    default: return fn.template operator()<IOSpace::LinearAWG4>();
  }
}

[[gnu::always_inline]] inline double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

// Checked after narrowing: a double beyond the float range would otherwise
// reach the plane as inf.
[[gnu::always_inline]] inline float toPlane(double v) {
  const float f = static_cast<float>(v);
  return std::isfinite(f) ? f : 0.0f;
}

[[gnu::always_inline]] inline void applyMatrix(const double* m, double& r, double& g,
                                               double& b) {
  const double R = m[0] * r + m[1] * g + m[2] * b;
  const double G = m[3] * r + m[4] * g + m[5] * b;
  const double B = m[6] * r + m[7] * g + m[8] * b;
  r = R;
  g = G;
  b = B;
}

template <IOSpace S>
[[gnu::always_inline]] inline void decodePixel(double r, double g, double b, double& R, double& G,
                                               double& B) {
  R = finiteOr0(decodeCurve<S>(finiteOr0(r)));
  G = finiteOr0(decodeCurve<S>(finiteOr0(g)));
  B = finiteOr0(decodeCurve<S>(finiteOr0(b)));
  if constexpr (hasGamutMatrix(S)) {
    applyMatrix(gamutToAWG4(S), R, G, B);
    R = finiteOr0(R);
    G = finiteOr0(G);
    B = finiteOr0(B);
  }
}


template <IOSpace S>
HALVORN_TARGET_CLONES void decodePlanes(float* R, float* G, float* B, int64_t begin, int64_t end) {
  for (int64_t i = begin; i < end; ++i) {
    double r, g, b;
    decodePixel<S>(R[i], G[i], B[i], r, g, b);
    R[i] = toPlane(r);
    G[i] = toPlane(g);
    B[i] = toPlane(b);
  }
}

template <IOSpace S>
HALVORN_TARGET_CLONES void encodePlanes(float* R, float* G, float* B, int64_t begin, int64_t end) {
  for (int64_t i = begin; i < end; ++i) {
    double r = finiteOr0(R[i]);
    double g = finiteOr0(G[i]);
    double b = finiteOr0(B[i]);
    if constexpr (hasGamutMatrix(S)) applyMatrix(gamutFromAWG4(S), r, g, b);
    R[i] = toPlane(encodeCurve<S>(r));
    G[i] = toPlane(encodeCurve<S>(g));
    B[i] = toPlane(encodeCurve<S>(b));
  }
}

}  // namespace

double transferDecode(double v, IOSpace space) {
  return withSpace(space, [v]<IOSpace S>() { return decodeCurve<S>(v); });
}

double transferEncode(double x, IOSpace space) {
  return withSpace(space, [x]<IOSpace S>() { return encodeCurve<S>(x); });
}

void decodeToLinearAWG4(double r, double g, double b, IOSpace space, double& R, double& G,
                        double& B) {
  withSpace(space, [&]<IOSpace S>() { decodePixel<S>(r, g, b, R, G, B); });
}

void decodeToLinearAWG4(float* R, float* G, float* B, int64_t begin, int64_t end,
                        IOSpace space) {
  withSpace(space, [&]<IOSpace S>() { decodePlanes<S>(R, G, B, begin, end); });
}

void encodeFromLinearAWG4(float* R, float* G, float* B, int64_t begin, int64_t end,
                          IOSpace space) {
  withSpace(space, [&]<IOSpace S>() { encodePlanes<S>(R, G, B, begin, end); });
}

}  // namespace sorvel

#include "colour/colorspace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "colour/gamut_matrices.h"

namespace sorvel {

namespace logc4 {

double s() {
  static const double value =
      7.0 * std::log(2.0) * std::exp2(7.0 - 14.0 * c / b) / (a * b);
  return value;
}

double t() {
  static const double value = (std::exp2(6.0 - 14.0 * c / b) - 64.0) / a;
  return value;
}

double encode(double x) {
  return x >= t() ? ((std::log2(a * x + 64.0) - 6.0) / 14.0) * b + c : (x - t()) / s();
}

}  // namespace logc4

namespace cineon {

double bo() {
  static const double value = std::pow(10.0, (95.0 - 685.0) / 300.0);
  return value;
}

}  // namespace cineon

namespace {

// Branch tests compare exactly as below; a threshold derived from the other
// segment is written as its double literal, with the derivation beside it.

double logc4Decode(double v) {
  using namespace logc4;
  return v >= 0.0 ? (std::exp2(14.0 * (v - c) / b + 6.0) - 64.0) / a : v * s() + t();
}

// 0.149657834105 = 5.367655 * 0.010591 + 0.092809
double logc3Decode(double v) {
  return v > 0.149657834105 ? (std::pow(10.0, (v - 0.385537) / 0.24719) - 0.052272) / 5.555556
                            : (v - 0.092809) / 5.367655;
}

double logc3Encode(double x) {
  return x > 0.010591 ? 0.24719 * std::log10(5.555556 * x + 0.052272) + 0.385537
                      : 5.367655 * x + 0.092809;
}

double davinciDecode(double v) {
  return v <= 0.02740668 ? v / 10.44426855 : std::exp2(v / 0.07329248 - 7.0) - 0.0075;
}

double davinciEncode(double x) {
  return x <= 0.00262409 ? 10.44426855 * x : 0.07329248 * (std::log2(x + 0.0075) + 7.0);
}

// No upper clamp on decode: highlights above code 1 stay scene-linear.
double acescctDecode(double v) {
  return v > 0.155251141552511 ? std::exp2(17.52 * v - 9.72)
                               : (v - 0.0729055341958355) / 10.5402377416545;
}

double acescctEncode(double x) {
  return x <= 0.0078125 ? 10.5402377416545 * x + 0.0729055341958355
                        : (std::log2(x) + 9.72) / 17.52;
}

double rec709Decode(double v) { return std::pow(std::max(v, 0.0), 2.4); }

double rec709Encode(double x) { return std::pow(std::max(x, 0.0), 0.4166666666666667); }

// 0.16736099187966763 = 171.2102946929 / 1023; 76.21029469289999 = 171.2102946929 - 95.
double slog3Decode(double v) {
  return v >= 0.16736099187966763
             ? 0.19 * std::pow(10.0, (1023.0 * v - 420.0) / 261.5) - 0.01
             : (1023.0 * v - 95.0) * 0.01125 / 76.21029469289999;
}

double slog3Encode(double x) {
  return x >= 0.01125 ? (420.0 + 261.5 * std::log10((x + 0.01) / 0.19)) / 1023.0
                      : (x * 76.21029469289999 / 0.01125 + 95.0) / 1023.0;
}

double vlogDecode(double v) {
  return v < 0.181 ? (v - 0.125) / 5.6 : std::pow(10.0, (v - 0.598206) / 0.241514) - 0.00873;
}

double vlogEncode(double x) {
  return x < 0.01 ? 5.6 * x + 0.125 : 0.241514 * std::log10(x + 0.00873) + 0.598206;
}

// Both C-Log curves map linear 0.9 to curve value 1: decode scales by 0.9 after
// the curve, encode divides by 0.9 before it.
double clog2Decode(double v) {
  const double y = v < 0.092864125
                       ? -(std::pow(10.0, (0.092864125 - v) / 0.24136077) - 1.0) / 87.09937546
                       : (std::pow(10.0, (v - 0.092864125) / 0.24136077) - 1.0) / 87.09937546;
  return y * 0.9;
}

double clog2Encode(double x) {
  const double y = x / 0.9;
  return y < 0.0 ? -(0.24136077 * std::log10(1.0 - 87.09937546 * y) - 0.092864125)
                 : 0.24136077 * std::log10(87.09937546 * y + 1.0) + 0.092864125;
}

double clog3Decode(double v) {
  double y;
  if (v < 0.097465473) {
    y = -(std::pow(10.0, (0.12783901 - v) / 0.36726845) - 1.0) / 14.98325;
  } else if (v <= 0.15277891) {
    y = (v - 0.12512219) / 1.9754798;
  } else {
    y = (std::pow(10.0, (v - 0.12240537) / 0.36726845) - 1.0) / 14.98325;
  }
  return y * 0.9;
}

// The linear-segment limits are the decode thresholds mapped through that
// segment: (0.097465473 - 0.12512219) / 1.9754798 and (0.15277891 - 0.12512219) / 1.9754798.
double clog3Encode(double x) {
  const double y = x / 0.9;
  if (y < -0.013999999898758771) return -0.36726845 * std::log10(1.0 - 14.98325 * y) + 0.12783901;
  if (y <= 0.014000001417377185) return 1.9754798 * y + 0.12512219;
  return 0.36726845 * std::log10(14.98325 * y + 1.0) + 0.12240537;
}

// The decode threshold is the log segment's code at the encode threshold
// 0.00089, not the linear segment's (0.10063871159). Codes between the two
// therefore decode on the log segment and come back exactly, while linear values
// just below 0.00089 land there on encode and decode to about 0.00089.
// 0.017042386366090907 = 0.009468 / 0.555556.
double flogDecode(double v) {
  return v < 0.100537775223865
             ? (v - 0.092864) / 8.735631
             : std::pow(10.0, (v - 0.790453) / 0.344676) / 0.555556 - 0.017042386366090907;
}

double flogEncode(double x) {
  return x < 0.00089 ? 8.735631 * x + 0.092864
                     : 0.344676 * std::log10(0.555556 * x + 0.009468) + 0.790453;
}

double log3g10Decode(double v) {
  return v < 0.0 ? v / 15.1927 - 0.01
                 : (std::pow(10.0, v / 0.224282) - 1.0) / 155.975327 - 0.01;
}

double log3g10Encode(double x) {
  const double y = x + 0.01;
  return y < 0.0 ? 15.1927 * y : 0.224282 * std::log10(155.975327 * y + 1.0);
}

// 0.13388378308667 = 8.283605932402494 * 0.005 + 0.09246575342465753
double bmdGen5Decode(double v) {
  return v < 0.13388378308667
             ? (v - 0.09246575342465753) / 8.283605932402494
             : std::exp((v - 0.5300133392291939) / 0.08692876065491224) - 0.005494072432257808;
}

double bmdGen5Encode(double x) {
  return x < 0.005 ? 8.283605932402494 * x + 0.09246575342465753
                   : 0.08692876065491224 * std::log(x + 0.005494072432257808) + 0.5300133392291939;
}

// Code 95/1023 is linear 0 and 685/1023 linear 1.
double cineonDecode(double v) {
  const double bo = cineon::bo();
  return (std::pow(10.0, (1023.0 * v - 685.0) / 300.0) - bo) / (1.0 - bo);
}

// The floor keeps the logarithm defined; it puts everything at or below
// linear -bo / (1 - bo) on code (685 - 3000) / 1023.
double cineonEncode(double x) {
  const double bo = cineon::bo();
  return (685.0 + 300.0 * std::log10(std::max(1e-10, x * (1.0 - bo) + bo))) / 1023.0;
}

// 0.20855531595464202 = 47.28711236 * (0.01 + 0.05641088)^2
double appleLogDecode(double v) {
  if (v >= 0.20855531595464202) return std::exp2((v - 0.69336945) / 0.08550479) - 0.00964052;
  if (v >= 0.0) return std::sqrt(v / 47.28711236) - 0.05641088;
  return -0.05641088;
}

double appleLogEncode(double x) {
  if (x >= 0.01) return 0.08550479 * std::log2(x + 0.00964052) + 0.69336945;
  if (x >= -0.05641088) {
    const double d = x + 0.05641088;
    return 47.28711236 * (d * d);
  }
  return 0.0;
}

template <IOSpace S>
double decodeCurve(double v) {
  if constexpr (S == IOSpace::LogC4AWG4) return logc4Decode(v);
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
double encodeCurve(double x) {
  if constexpr (S == IOSpace::LogC4AWG4) return logc4::encode(x);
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

double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

// A double outside the float range would turn into inf in the plane, so it
// counts as non-finite as well.
float toPlane(double v) { return std::fabs(v) <= double(FLT_MAX) ? static_cast<float>(v) : 0.0f; }

void applyMatrix(const double* m, double& r, double& g, double& b) {
  const double R = m[0] * r + m[1] * g + m[2] * b;
  const double G = m[3] * r + m[4] * g + m[5] * b;
  const double B = m[6] * r + m[7] * g + m[8] * b;
  r = R;
  g = G;
  b = B;
}

template <IOSpace S>
void decodePixel(double r, double g, double b, double& R, double& G, double& B) {
  R = finiteOr0(decodeCurve<S>(finiteOr0(r)));
  G = finiteOr0(decodeCurve<S>(finiteOr0(g)));
  B = finiteOr0(decodeCurve<S>(finiteOr0(b)));
  constexpr const double* m = gamutToAWG4(S);
  if constexpr (m != nullptr) {
    applyMatrix(m, R, G, B);
    R = finiteOr0(R);
    G = finiteOr0(G);
    B = finiteOr0(B);
  }
}

template <IOSpace S>
void decodePlanes(float* R, float* G, float* B, int64_t begin, int64_t end) {
  for (int64_t i = begin; i < end; ++i) {
    double r, g, b;
    decodePixel<S>(R[i], G[i], B[i], r, g, b);
    R[i] = toPlane(r);
    G[i] = toPlane(g);
    B[i] = toPlane(b);
  }
}

template <IOSpace S>
void encodePlanes(float* R, float* G, float* B, int64_t begin, int64_t end) {
  constexpr const double* m = gamutFromAWG4(S);
  for (int64_t i = begin; i < end; ++i) {
    double r = finiteOr0(R[i]);
    double g = finiteOr0(G[i]);
    double b = finiteOr0(B[i]);
    if constexpr (m != nullptr) applyMatrix(m, r, g, b);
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

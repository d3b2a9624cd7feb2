/*
 * Converts pixels between the code values of an I/O space and linear AWG4, in both directions.
 * Decoding undoes the transfer curve per channel and then applies the gamut matrix; encoding runs
 * the same two steps in reverse, because the matrix holds only for linear light. The plane and
 * pixel entry points turn the run-time space into a template argument through withSpace, then run
 * code built for that one space. Nothing here keeps state between calls.
 */
#include "colour/colorspace.h"

#include <cmath>

#include "colour/gamut_apply.h"
#include "colour/gamut_matrices.h"
#include "colour/transfer_curves.h"
#include "colour/target_clones.h"

namespace sorvel {

namespace logc4 {

double s() { return kLogC4S; }
double t() { return kLogC4T; }
double encode(double x) { return logc4_encode(x); }

}  // namespace logc4

namespace cineon {

double bo() { return kCineonBo; }

}  // namespace cineon

namespace {

// The curve of a space fixed at compile time: the switch of transfer_decode
// folds away, so each plane loop holds one curve.
template <IOSpace S>
[[gnu::always_inline]] inline double decodeCurve(double v) {
  // The enum's number is what selects the curve, so the values of IOSpace and the cases in
  // transfer_decode must stay in step.
  return transfer_decode(v, static_cast<hv_int>(S));
}

template <IOSpace S>
[[gnu::always_inline]] inline double encodeCurve(double x) {
  return transfer_encode(x, static_cast<hv_int>(S));
}

// Runs fn.operator()<S>() with the space as a compile-time value, so each
// per-sample loop is compiled per space and the switch runs once per call.
// Values outside the menu take the Linear/AWG4 road: no curve, no matrix.
template <class Fn>
decltype(auto) withSpace(IOSpace space, Fn&& fn) {
  // A new space needs its own case here, or it falls to the default and its samples pass as
  // Linear/AWG4. The return type is deduced, so fn must return the same type for each space.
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

// Checked after narrowing: a double beyond the float range would otherwise
// reach the plane as inf.
[[gnu::always_inline]] inline float toPlane(double v) {
  // For example, 1e39 is finite as a double but becomes inf as a float, so 0 is stored.
  const float f = static_cast<float>(v);
  return std::isfinite(f) ? f : 0.0f;
}

template <IOSpace S>
[[gnu::always_inline]] inline void decodePixel(double r, double g, double b, double& R, double& G,
                                               double& B) {
  // The inner finite0 replaces a bad code before the curve, so the sample gets the curve's value
  // at code 0, not linear 0: a NaN in LogC4 decodes to kLogC4T, about -0.018. The outer one
  // catches a curve that overflows.
  R = finite0(decodeCurve<S>(finite0(r)));
  G = finite0(decodeCurve<S>(finite0(g)));
  B = finite0(decodeCurve<S>(finite0(b)));
  if constexpr (hasGamutMatrix(S)) {
    mul3(gamutToAWG4(S), &R, &G, &B);
    // Finite inputs can still overflow in the matrix sums, hence a second pass.
    R = finite0(R);
    G = finite0(G);
    B = finite0(B);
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
    // Zeroed before the matrix, since mul3 mixes the channels and one NaN would spread to all
    // three. A zeroed channel is still encoded: with LogC4, linear 0 gives (log2(64) - 6) * b / 14
    // + c = c, about 0.093.
    double r = finite0(R[i]);
    double g = finite0(G[i]);
    double b = finite0(B[i]);
    if constexpr (hasGamutMatrix(S)) mul3(gamutFromAWG4(S), &r, &g, &b);
    R[i] = toPlane(encodeCurve<S>(r));
    G[i] = toPlane(encodeCurve<S>(g));
    B[i] = toPlane(encodeCurve<S>(b));
  }
}

}  // namespace

// The curve alone: no gamut matrix and no zeroing of non-finite values, and the space is looked up
// for each sample.
double transferDecode(double v, IOSpace space) { return transfer_decode(v, static_cast<hv_int>(space)); }

double transferEncode(double x, IOSpace space) { return transfer_encode(x, static_cast<hv_int>(space)); }

void decodeToLinearAWG4(double r, double g, double b, IOSpace space, double& R, double& G,
                        double& B) {
  withSpace(space, [&]<IOSpace S>() { decodePixel<S>(r, g, b, R, G, B); });
}

void decodeToLinearAWG4(float* R, float* G, float* B, int64_t begin, int64_t end,
                        IOSpace space) {
  // Each sample depends only on its own index, so disjoint ranges can be converted in separate
  // calls; converting a range twice applies the curve twice.
  withSpace(space, [&]<IOSpace S>() { decodePlanes<S>(R, G, B, begin, end); });
}

void encodeFromLinearAWG4(float* R, float* G, float* B, int64_t begin, int64_t end,
                          IOSpace space) {
  withSpace(space, [&]<IOSpace S>() { encodePlanes<S>(R, G, B, begin, end); });
}

}  // namespace sorvel

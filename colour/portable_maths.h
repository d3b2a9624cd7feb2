#pragma once

// Transcendental functions whose bits are the same on every machine, for the
// values a frame is built from once (the weave's motion, blur weights, the
// analytic look tables). The C library picks its versions of these by CPU
// feature (with and without FMA), and they disagree in the last bit for a
// small share of arguments, so frames of one sequence rendered on different
// CPUs could differ. These work in double-double arithmetic from +, -, *
// and /, each rounded exactly as IEEE 754 prescribes, with exact steps on
// the bits (floor, exponents) and two small tables, and round the result
// once: measured against long-double references they are within
// 0.5 ulp plus a few thousandths (subnormal results of exp within one ulp),
// correctly rounded for all but the rarest arguments. They are scalar and
// some twenty times slower than the C library's (portable_maths_bench):
// per-sample loops use vector_math.h instead.

namespace sorvel::portable {

// For |x| < 2^52; larger arguments, NaN and infinities give NaN.
double sin(double x);
double cos(double x);

double exp(double x);
double exp10(double x);  // 10^x
double log10(double x);
double log1p(double x);

// x^y for x >= 0 (0^y is 0 for y > 0, infinity for y < 0, and x^0 is 1);
// negative x gives NaN.
double powNonNegative(double x, double y);

}  // namespace sorvel::portable

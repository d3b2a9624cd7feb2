// The sigma of a code value as the CPU noise rows compute it, in two forms
// with the same bits: selecting through the pieces, and fetching them by
// index from two vectors of eight. AVX-512 fetches in one permute per
// quantity, twice as fast as the selects; other vector widths emulate the
// permute lane by lane, four times slower than the selects.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "effects/grain_tables.h"

namespace sorvel::grainsigma {

// A sigma table as one linear piece per interval of code values, the two ends
// included as flat pieces, so every code value takes the same steps. The
// pieces hold what the interpolation between nodes i and i + 1 computes, so
// the results are those of the table itself.
inline constexpr int kPieces = kGrainNodeCount + 1;
inline constexpr int kLanes = 8;
struct Curve {
    // Piece p at index p; the slots past the last piece are never fetched.
    alignas(64) double base[2 * kLanes], width[2 * kLanes], value[2 * kLanes], slope[2 * kLanes];
    // A float code lies beyond piece k exactly when code > above[k]: the
    // largest float at or below node k (v > node) for all but the last node,
    // the largest float below the last (v >= node).
    float above[kGrainNodeCount];
};

inline float floatAtOrBelow(double d) {
    const float f = static_cast<float>(d);
    return static_cast<double>(f) > d ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

inline Curve curve(const double* table) {
    constexpr int last = kGrainNodeCount - 1;
    Curve c{};
    for (int i = 0; i < last; ++i) {
        c.base[i + 1] = GRAIN_NODE_Y[i];
        c.width[i + 1] = GRAIN_NODE_Y[i + 1] - GRAIN_NODE_Y[i];
        c.value[i + 1] = table[i];
        c.slope[i + 1] = table[i + 1] - table[i];
    }
    // The ends: value + 0 * t with t = v, finite.
    c.width[0] = c.width[kPieces - 1] = 1.0;
    c.value[0] = table[0];
    c.value[kPieces - 1] = table[last];
    for (int k = 0; k < last; ++k) c.above[k] = floatAtOrBelow(GRAIN_NODE_Y[k]);
    const float lastNode = floatAtOrBelow(GRAIN_NODE_Y[last]);
    c.above[last] = static_cast<double>(lastNode) == GRAIN_NODE_Y[last] ? std::nextafter(lastNode, 0.0f) : lastNode;
    return c;
}

// NaN and negative codes fail the first test; +inf passes both.
[[gnu::always_inline]] inline double clampedCode(float code) {
    return code > 0.0f ? (code < 1.0f ? static_cast<double>(code) : 1.0) : 0.0;
}

// One code: piece 0 for v <= node[0], i + 1 for node[i] < v <= node[i + 1],
// the last for v >= node[last]; chosen by selects, which vectorise without
// gathers.
[[gnu::always_inline]] inline double bySelect(float code, const Curve& c) {
    constexpr int last = kGrainNodeCount - 1;
    const double v = clampedCode(code);
    double base = c.base[0], width = c.width[0], value = c.value[0], slope = c.slope[0];
    for (int k = 1; k < kPieces; ++k) {
        const bool in = k < kPieces - 1 ? v > GRAIN_NODE_Y[k - 1] : v >= GRAIN_NODE_Y[last];
        base = in ? c.base[k] : base;
        width = in ? c.width[k] : width;
        value = in ? c.value[k] : value;
        slope = in ? c.slope[k] : slope;
    }
    return value + slope * ((v - base) / width);
}

using Doubles = double __attribute__((vector_size(kLanes * sizeof(double))));
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Ints = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
using Slots = std::int64_t __attribute__((vector_size(kLanes * sizeof(std::int64_t))));

// The quantity q of the pieces in slot (references keep vectors out of the
// calling convention).
[[gnu::always_inline]] inline void fetch(const double* q, const Slots& slot, Doubles& out) {
    Doubles lo, hi;
    std::memcpy(&lo, q, sizeof lo);
    std::memcpy(&hi, q + kLanes, sizeof hi);
    out = __builtin_shuffle(lo, hi, slot);
}

// The pieces of eight codes counted with float compares and fetched by index.
[[gnu::always_inline]] inline void byPermute(const float* codes, const Curve& c, double* sigma) {
    Floats code;
    std::memcpy(&code, codes, sizeof code);
    // NaN and codes at or below the first node count no piece; +inf all.
    Ints piece = {};
    for (int k = 0; k < kGrainNodeCount; ++k) piece -= code > c.above[k];  // a true compare is -1
    const Slots slot = __builtin_convertvector(piece, Slots);
    Doubles base, width, value, slope;
    fetch(c.base, slot, base);
    fetch(c.width, slot, width);
    fetch(c.value, slot, value);
    fetch(c.slope, slot, slope);
    const Doubles d = __builtin_convertvector(code, Doubles);
    const Doubles v = d > 0.0 ? (d < 1.0 ? d : 1.0) : 0.0;
    const Doubles s = value + slope * ((v - base) / width);
    std::memcpy(sigma, &s, sizeof s);
}

// Sigma of n codes into a buffer of n rounded up to kLanes; the last block of
// the permuted form reads a padded copy.
[[gnu::always_inline]] inline void row(const float* code, int n, const Curve& c, bool permute, double* sigma) {
    if (!permute) {
        for (int j = 0; j < n; ++j) sigma[j] = bySelect(code[j], c);
        return;
    }
    int j = 0;
    for (; j + kLanes <= n; j += kLanes) byPermute(code + j, c, sigma + j);
    if (j < n) {
        float rest[kLanes] = {};
        std::memcpy(rest, code + j, (n - j) * sizeof(float));
        byPermute(rest, c, sigma + j);
    }
}

}  // namespace sorvel::grainsigma

// The eight look tables carried inside the program. Each is a flat array of
// N^3 entries of three floats (R, G, B), red index fastest, then green, then
// blue, with no header; LogC4 codes in and out, input domain 0..1 on every
// axis. tools/look_table_generator writes them into looks/data/; the build
// assembles the files into the program as they are.
#pragma once

#include <cstddef>

namespace sorvel {

inline constexpr int kPrintTableSize = 33;
inline constexpr int kClassicP0TableSize = 65;
inline constexpr int kEmbeddedPrintTableCount = 7;

inline constexpr std::size_t tableFloatCount(int n) {
    return static_cast<std::size_t>(n) * n * n * 3;
}

}  // namespace sorvel

// Defined by the assembler; unmangled so the data files can be bound to them.
extern "C" {
extern const float LOOK_KODAK2383_33[];
extern const float LOOK_FUJI3513_33[];
extern const float LOOK_FUJI3510_33[];
extern const float LOOK_TEALORANGE_33[];
extern const float LOOK_CROSSPROC_33[];
extern const float LOOK_PUSH1_33[];
extern const float LOOK_PULL1_33[];
extern const float LOOK_ZURURAD_P0_65[];
}

namespace sorvel {

// Print tables 0..6 in the order Kodak 2383, Fuji 3513, Fuji 3510, Teal &
// Orange, Cross Processing, Push (+1), Pull (-1); any other index gives the
// Kodak 2383 table.
const float* embeddedLookDataByIndex(int index);

}  // namespace sorvel

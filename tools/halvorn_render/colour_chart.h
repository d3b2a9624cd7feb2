// Reflective colours of the test scene as scene-linear AWG4. The 24 patches
// of the classic colour rendition chart come from their published CIE 1931
// xyY values under illuminant C (McCamy, Marcus and Davidson, 1976); they
// are adapted to D65, the white of AWG4, with the Bradford transform and
// converted with the AWG4 matrix derived from its primaries. A perfect white
// reflector is 1.0, so the middle grey patch (Y = 19.77 %) is 0.1977.
#pragma once

#include <array>

namespace halvorn_render {

using Rgb = std::array<double, 3>;

struct ChartPatch {
    const char* name;
    Rgb awg4;
};

inline constexpr int kChartColumns = 6;
inline constexpr int kChartRows = 4;

// Row by row from "dark skin" to "black".
const std::array<ChartPatch, kChartColumns * kChartRows>& colourChart();

// A reflectance given by xyY under illuminant C (Y in 0..1), lit as the chart is.
Rgb awg4FromXyY(double x, double y, double Y);

}  // namespace halvorn_render

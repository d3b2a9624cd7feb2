// The light of the test scene that its looks are judged on: the sky from the
// zenith to the horizon and the skin tones of its spheres, in scene-linear
// AWG4. The scene paints them and the look measurements sample them.
#pragma once

#include "tools/halvorn_render/colour_chart.h"

#include <array>

namespace halvorn_render {

// depth 0 at the zenith, 1 at the horizon: a deep blue turning pale and brighter.
Rgb skyColour(double depth);

inline constexpr int kSkinToneCount = 5;

// Fair to deep, from the chart's light and dark skin patches.
const std::array<Rgb, kSkinToneCount>& skinTones();

// The gain on a skin tone where its sphere turns the diffuse factor d
// (0 facing away from the light, 1 facing it) towards the camera.
double skinShade(double diffuse);

}  // namespace halvorn_render

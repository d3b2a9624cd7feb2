// The built-in test scene, drawn in code in scene-linear AWG4: a sky
// gradient with the sun, the colour chart, shaded skin tones, a lamp, a neon
// line and speculars from 2 to 128 on a dark-to-mid panel, a grey ramp and
// steps over +-8 stops around 0.18, and fine detail (line pairs, small text,
// a slanted edge and a star chart). The layout is designed at 1920 x 1080
// and scaled to fit any size; line pairs and the smallest text stay pixel
// sized.
#pragma once

#include "colour/colorspace.h"
#include "tools/halvorn_render/geometry.h"
#include "tools/halvorn_render/image_io.h"

#include <vector>

namespace halvorn_render {

// Scene-linear AWG4, RGB interleaved, top row first.
struct LinearImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
};

LinearImage makeTestScene(int width, int height);

// The lamp, the neon line and the first speculars: where the stocks sheet
// looks at grain and halation.
PixelRect sceneLampCrop(int width, int height);

// The scene in an I/O space's code values, as an opaque RGB source.
void encodeScene(const LinearImage& scene, sorvel::IOSpace space, SourceImage& into, double pixelAspect = 1.0);

}  // namespace halvorn_render

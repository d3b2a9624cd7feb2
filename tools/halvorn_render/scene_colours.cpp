/*
 * Derives the scene's sky, skin and shading values from a few fixed colours; the colours are built
 * on first use and kept in function statics.
 */
#include "tools/halvorn_render/scene_colours.h"

namespace halvorn_render {

namespace {

Rgb scale(const Rgb& c, double s)
{
    return {c[0] * s, c[1] * s, c[2] * s};
}

Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

}  // namespace

Rgb skyColour(double depth)
{
    static const Rgb zenith = awg4FromXyY(0.2350, 0.2420, 0.45);
    static const Rgb horizon = awg4FromXyY(0.2950, 0.3080, 1.60);
    // Squaring holds the deep blue longer: halfway down, only 0.25 of the horizon colour is mixed
    // in.
    return mix(zenith, horizon, depth * depth);
}

const std::array<Rgb, kSkinToneCount>& skinTones()
{
    static const std::array<Rgb, kSkinToneCount> tones = [] {
        const Rgb light = colourChart()[1].awg4, dark = colourChart()[0].awg4;
        return std::array<Rgb, kSkinToneCount>{scale(light, 1.15), light, mix(light, dark, 0.5), dark,
                                               scale(dark, 0.5)};
    }();
    return tones;
}

double skinShade(double diffuse)
{
    // Runs from 0.12 facing away from the light to 1.22 facing it, so the shaded side never goes
    // black.
    return 0.12 + 1.1 * diffuse;
}

}  // namespace halvorn_render

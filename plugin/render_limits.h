// What the render action accepts of a host's render scale and pixel shape.
// A host may refuse the rest up front, saying why, instead of meeting a
// failed render.
#pragma once

namespace sorvel {

inline constexpr double kMinRenderScale = 1e-6;
inline constexpr double kMaxRenderScale = 64.0;
// Pixels at most this many times wider than tall, or the reverse.
inline constexpr double kMaxPixelShape = 64.0;

}  // namespace sorvel

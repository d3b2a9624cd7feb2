// Script names of the effect's parameters and clips: the contract between the
// description, the identity test and the render action.
#pragma once

namespace sorvel {

// onRender looks both clips up by these strings, reading pixels from this one and writing them to
// kClipOutput. If either lookup fails, the frame fails.
inline constexpr const char* kClipSource = "Source";
inline constexpr const char* kClipOutput = "Output";

// The host matches the string, not the constant's name. findParam returns null for a name the host
// doesn't know and the getters then give 0 or an empty string, so a string that differs from the
// described one shows up as a neutral setting, not an error.
inline constexpr const char* kParamNegStock = "negStock";
inline constexpr const char* kParamDetail = "detail";
inline constexpr const char* kParamGrainIntensity = "grainIntensity";
inline constexpr const char* kParamHalationIntensity = "halationIntensity";
inline constexpr const char* kParamColorProcess = "colorProcess";
inline constexpr const char* kParamColorIntensity = "colorIntensity";
inline constexpr const char* kParamGateWeave = "gateWeave";
inline constexpr const char* kParamFlicker = "flicker";
inline constexpr const char* kParamBloom = "bloom";
inline constexpr const char* kParamIOSpace = "ioSpace";
inline constexpr const char* kParamOutputLutPath = "outputLutPath";
inline constexpr const char* kParamOutputLutStrength = "outputLutStrength";
inline constexpr const char* kParamOutputLutDomain = "outputLutDomain";
inline constexpr const char* kParamBlackWhite = "blackWhite";
inline constexpr const char* kParamGroupAbout = "grpAbout";
inline constexpr const char* kParamSupportButton = "support_paypal";

}  // namespace sorvel

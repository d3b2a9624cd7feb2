// Parameter values from the command line, checked against the plug-in's own
// description (read through the API, as a host reads it): "--set name=value"
// by script name, choices by menu label or index, numbers within the
// described range. Also the --list text.
#pragma once

#include "host/param.h"
#include "host/param_set.h"
#include "host/plugin_instance.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvorn_render {

// Script names this program itself sets.
inline constexpr const char* kStockParam = "negStock";
inline constexpr const char* kLookParam = "colorProcess";
inline constexpr const char* kIOSpaceParam = "ioSpace";
inline constexpr const char* kLutPathParam = "outputLutPath";
inline constexpr const char* kLutStrengthParam = "outputLutStrength";
inline constexpr const char* kLutDomainParam = "outputLutDomain";
// The amount of every effect; 0 switches it off.
inline constexpr const char* kEffectAmountParams[] = {
    "detail", "grainIntensity", "halationIntensity", "colorIntensity", "gateWeave", "flicker", "bloom", "blackWhite"};
// The menu entry that switches the stock's grain or the look off.
inline constexpr const char* kOffLabel = "Off";

struct ParamSetting {
    std::string name;
    ofxhost::ParamValue value;
};
using ParamSettings = std::vector<ParamSetting>;

// "name=value" against the description. Throws std::invalid_argument that
// lists what is valid: the parameter names, the menu entries or the range.
ParamSetting resolveSetting(const ofxhost::ParamSet& description, std::string_view assignment);
ParamSettings resolveSettings(const ofxhost::ParamSet& description, const std::vector<std::string>& assignments);
// One choice by its label (exact), e.g. for "Off".
ParamSetting choiceSetting(const ofxhost::ParamSet& description, std::string_view name, std::string_view label);

// In order, so a later value of a name wins.
void applySettings(const ofxhost::PluginInstance& instance, const ParamSettings& settings);

// Every effect amount at 0 and stock and look "Off": the frame as it came
// in, with the I/O space and output LUT left as they are.
ParamSettings everyEffectOff(const ofxhost::ParamSet& description);

std::vector<std::string> menuLabels(const ofxhost::ParamSet& description, std::string_view name);
// The value a parameter will have: the last setting of it, else its default.
int choiceIndex(const ofxhost::ParamSet& description, const ParamSettings& settings, std::string_view name);
std::string stringValue(const ofxhost::ParamSet& description, const ParamSettings& settings, std::string_view name);

// The plug-in renders without an output LUT it cannot read; a run asked for
// one must not end without it. Throws std::invalid_argument with the
// reader's reason when outputLutPath names no readable, valid .cube file.
void checkOutputLut(const ofxhost::ParamSet& description, const ParamSettings& settings);

// Every parameter with its type, default, range, menu, label and hint, in
// definition order, as the description holds them.
std::string describeParams(const ofxhost::ParamSet& description);

}  // namespace halvorn_render

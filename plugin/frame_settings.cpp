/*
 * Reads a frame's parameters in two steps. readRawParams fetches every value from the host at the
 * same time and checks nothing; applyParams makes no host calls and brings indexes and amounts
 * into range, so later code can use them without checking again.
 */
#include "plugin/frame_settings.h"

#include <algorithm>
#include <cmath>

#include "plugin/menus.h"
#include "plugin/param_names.h"
#include "plugin/param_reader.h"

namespace sorvel {

double sanitiseUnit(double v)
{
    // NaN needs its own test: the comparisons in std::clamp are false for it, so it would come
    // back unchanged.
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, 0.0, 1.0);
}

RawParams readRawParams(OfxImageEffectHandle effect, OfxTime time)
{
    RawParams p;
    p.negStock = getChoice(effect, kParamNegStock, time);
    p.ioSpace = getChoice(effect, kParamIOSpace, time);
    p.colorProcess = getChoice(effect, kParamColorProcess, time);
    p.detail = getDouble(effect, kParamDetail, time);
    p.grainIntensity = getDouble(effect, kParamGrainIntensity, time);
    p.halationIntensity = getDouble(effect, kParamHalationIntensity, time);
    p.colorIntensity = getDouble(effect, kParamColorIntensity, time);
    p.gateWeave = getDouble(effect, kParamGateWeave, time);
    p.flicker = getDouble(effect, kParamFlicker, time);
    p.bloom = getDouble(effect, kParamBloom, time);
    p.blackWhite = getDouble(effect, kParamBlackWhite, time);
    p.outputLutPath = getString(effect, kParamOutputLutPath, time);
    p.outputLutStrength = getDouble(effect, kParamOutputLutStrength, time);
    p.outputLutDomain = getChoice(effect, kParamOutputLutDomain, time);
    return p;
}

void applyParams(const RawParams& raw, FrameSettings& s)
{
    // Indexes clamp to the nearest entry: -1 becomes 0, and 40 becomes 16, which is "Off" and
    // selects profile 0 below.
    s.stockIndex = std::clamp(raw.negStock, 0, kStockOffIndex);
    // "Off" keeps detail and halation running on the profiles of stock 0.
    s.profileStock = static_cast<NegativeStock>(s.stockIndex < kStockOffIndex ? s.stockIndex : 0);
    s.io = static_cast<IOSpace>(std::clamp(raw.ioSpace, 0, kIOSpaceMenuCount - 1));
    // Unlike the two menus above, an index out of range selects no look here instead of the
    // nearest entry.
    s.process = processForMenuIndex(raw.colorProcess);
    s.detail = sanitiseUnit(raw.detail);
    s.grainIntensity = sanitiseUnit(raw.grainIntensity);
    s.halationIntensity = sanitiseUnit(raw.halationIntensity);
    s.colorIntensity = sanitiseUnit(raw.colorIntensity);
    s.gateWeave = sanitiseUnit(raw.gateWeave);
    s.flicker = sanitiseUnit(raw.flicker);
    s.bloom = sanitiseUnit(raw.bloom);
    s.blackWhite = sanitiseUnit(raw.blackWhite);
    s.outputLutPath = raw.outputLutPath;
    s.outputLutStrength = sanitiseUnit(raw.outputLutStrength);
    // Any positive index counts as LogC4; 0 and negative ones mean the encoded I/O values.
    s.outputLutLogC4 = raw.outputLutDomain > 0;
}

}  // namespace sorvel

/*
 * Supplies the table of each look and the grain factor tied to two of them. printLut checks the
 * process and asks its slot for the table; only an empty slot calls makeLookTable, which copies
 * embedded data or evaluates an analytic model through buildPrintLut.
 */
#include "looks/print_catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "looks/embedded_tables.h"
#include "looks/film_look_model.h"
#include "looks/once_built_table.h"
#include "looks/print_model.h"

namespace sorvel {

namespace {

// Indexed by the PrintProcess value. Each slot has its own mutex, so building one look does not
// hold up another.
std::array<OnceBuiltTable, kLookCount> gLookTables;

LUT3D makeLookTable(PrintProcess process) {
    // Relies on processes 6 to 12 being consecutive and in the order of the embedded tables:
    // process 11 reads index 5.
    if (process >= kProcessKodak2383 && process <= kProcessPull1) {
        return lutFromEmbedded(embeddedLookDataByIndex(process - kProcessKodak2383), kPrintTableSize);
    }
    if (process == kProcessDureClassicP0) {
        return lutFromEmbedded(LOOK_ZURURAD_P0_65, kClassicP0TableSize);
    }
    return buildPrintLut(process, kPrintTableSize);
}

}  // namespace

const LUT3D& printLut(PrintProcess process) {
    if (process < 0 || process >= kLookCount) {
        throw std::out_of_range("no look table for this process");
    }
    return gLookTables[static_cast<std::size_t>(process)].get([process] { return makeLookTable(process); });
}

LUT3D buildPrintLut(PrintProcess process, int n) {
    switch (process) {
        case kProcessPremiere:
            return buildFilmLookLut(kFilmLookPremiere, n);
        case kProcessDureLookStandard:
            return buildFilmLookLut(kFilmLookDureLookStandard, n);
        case kProcessDureA35Modern:
            return buildFilmLookLut(kFilmLookDureA35Modern, n);
        case kProcessClassic:
            return buildPrintProfileLut(kPrintProfileClassic, n);
        case kProcessLive:
            return buildPrintProfileLut(kPrintProfileLive, n);
        case kProcessReversal:
            return buildPrintProfileLut(kPrintProfileReversal, n);
        case kProcessBleachBypass:
            return buildPrintProfileLut(kPrintProfileBleachBypass, n);
        default:
            throw std::out_of_range("this process has no analytic look");
    }
}

// The pointer carries no length, so data must hold 3 * n^3 floats, interleaved as r, g, b; n = 2
// reads 24.
LUT3D lutFromEmbedded(const float* data, int n) {
    LUT3D lut = unitCubeLut(n, true);
    const std::size_t entries = lut.data.size();
    for (std::size_t k = 0; k < entries; ++k) {
        lut.data[k] = {data[3 * k], data[3 * k + 1], data[3 * k + 2]};
    }
    return lut;
}

double processGrainScale(PrintProcess process, double colorIntensity) {
    if (colorIntensity <= 0.0 || (process != kProcessPush1 && process != kProcessPull1)) {
        return 1.0;
    }
    // NaN passes the <= 0 test above and std::min would return it, hence the explicit check. At
    // intensity 0.5 Push gives 1.1 and Pull 0.925.
    const double k = std::isnan(colorIntensity) ? 0.0 : std::min(colorIntensity, 1.0);
    return process == kProcessPush1 ? 1.0 + 0.2 * k : 1.0 - 0.15 * k;
}

}  // namespace sorvel

// The print and process looks. The value is stored as a 32-bit integer
// wherever it travels (frame settings, GPU parameter blocks); it is not the
// menu index: the menu lists the looks alphabetically.
#pragma once

#include <cstdint>

namespace sorvel {

enum PrintProcess : int32_t {
    kProcessPremiere = 0,
    kProcessClassic = 1,
    kProcessLive = 2,
    kProcessReversal = 3,
    kProcessBleachBypass = 4,
    kProcessDureLookStandard = 5,
    kProcessKodak2383 = 6,
    kProcessFuji3513 = 7,
    kProcessFuji3510 = 8,
    kProcessTealOrange = 9,
    kProcessCrossProcessing = 10,
    kProcessPush1 = 11,
    kProcessPull1 = 12,
    kProcessDureA35Modern = 13,
    kProcessDureClassicP0 = 14,
    kProcessOff = 15,
};

}  // namespace sorvel

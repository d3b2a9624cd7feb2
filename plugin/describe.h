// What the host learns before the first frame: the effect description, the
// two clips and the sixteen parameters.
#pragma once

#include "openfx/ofx_api.h"

namespace sorvel {

void onDescribe(OfxImageEffectHandle descriptor);
void onDescribeInContext(OfxImageEffectHandle descriptor);

}  // namespace sorvel

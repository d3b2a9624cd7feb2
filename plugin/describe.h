// What the host learns before the first frame: the effect description, the
// two clips and the sixteen parameters.
#pragma once

#include "plugin/ofx_api.h"

namespace sorvel {

void onDescribe(OfxImageEffectHandle descriptor);
void onDescribeInContext(OfxImageEffectHandle descriptor);

}  // namespace sorvel

#include <cstring>

#include "plugin/build_config.h"
#include "plugin/lifecycle.h"
#include "plugin/param_names.h"
#include "plugin/suites.h"
#include "plugin/url_opener.h"

namespace sorvel {

// Only the push button reacts; every other parameter is read afresh by each
// render.
OfxStatus onInstanceChanged(OfxPropertySetHandle inArgs)
{
    if (inArgs == nullptr || gPropSuite == nullptr) return kOfxStatOK;
    char* name = nullptr;
    if (gPropSuite->propGetString(inArgs, kOfxPropName, 0, &name) != kOfxStatOK || name == nullptr) return kOfxStatOK;
    if (std::strcmp(name, kParamSupportButton) == 0) openUrl(HALVORN_DONATION_URL);
    return kOfxStatOK;
}

}  // namespace sorvel

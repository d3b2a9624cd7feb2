// The bundle's front door: the two exported entry points, the plug-in record
// and the action dispatcher. No exception ever leaves this file.
#include <cstring>
#include <new>

#include "plugin/build_config.h"
#include "plugin/clip_preferences.h"
#include "plugin/describe.h"
#include "plugin/lifecycle.h"
#include "openfx/ofx_api.h"
#include "plugin/render_action.h"
#include "plugin/suites.h"

namespace sorvel {
namespace {

void setHostFunc(OfxHost* host) { gHost = host; }

OfxStatus dispatch(const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };

    if (is(kOfxActionLoad)) return onLoad();
    if (is(kOfxActionUnload)) return onUnload();
    if (is(kOfxActionPurgeCaches)) return onPurgeCaches();
    if (is(kOfxActionInstanceChanged)) return onInstanceChanged(inArgs);
    if (is(kOfxActionBeginInstanceChanged) || is(kOfxActionEndInstanceChanged) || is(kOfxActionBeginInstanceEdit) ||
        is(kOfxActionEndInstanceEdit) || is(kOfxActionCreateInstance) || is(kOfxActionDestroyInstance))
        return kOfxStatOK;
    // The describe handlers' own outcome is not passed on: a host that
    // rejects a property still gets the rest of the description.
    if (is(kOfxActionDescribe)) {
        onDescribe(effect);
        return kOfxStatOK;
    }
    if (is(kOfxImageEffectActionDescribeInContext)) {
        onDescribeInContext(effect);
        return kOfxStatOK;
    }
    if (is(kOfxImageEffectActionGetClipPreferences)) return onGetClipPreferences(effect, outArgs);
    if (is(kOfxImageEffectActionIsIdentity)) return onIsIdentity(effect, inArgs, outArgs);
    if (is(kOfxImageEffectActionRender)) return onRender(effect, inArgs);
    return kOfxStatReplyDefault;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs)
{
    if (action == nullptr) return kOfxStatErrBadHandle;
    try {
        return dispatch(action, handle, inArgs, outArgs);
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatFailed;
    }
}

OfxPlugin gPlugin = {
    kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, HALVORN_PLUGIN_ID, 7, 1, setHostFunc, mainEntry,
};

}  // namespace
}  // namespace sorvel

extern "C" {

OfxExport int OfxGetNumberOfPlugins(void) { return 1; }

OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &sorvel::gPlugin : nullptr; }

}

// Arguments and results of the instance actions. The host builds each
// action's in-arguments from these records as real hosts do, then runs the
// record's edit on them, so a test can remove or override any property
// before the plug-in reads it. Designated initialisers follow member order.
#pragma once

#include "host/opencl_device.h"
#include "host/property_set.h"
#include "openfx/ofx_api.h"

#include <optional>
#include <string>

namespace ofxhost {

class DeviceImages;

// "OfxImageEffectActionRender". In-arguments: "OfxPropTime",
// "OfxImageEffectPropFieldToRender", "OfxImageEffectPropRenderWindow",
// "OfxImageEffectPropRenderScale", the sequential and interactive render
// statuses (0), and the GPU properties only when given here.
//
// With `openCL`, the call renders on the OpenCL road: every attached image
// is uploaded into a buffer of the device's context, the in-arguments say
// "OfxImageEffectPropOpenCLEnabled" 1 with the device's queue (unless the
// two fields below say otherwise), the images hand out their buffers, and
// when the action answers kOfxStatOK the output is read back into its
// Image. `waitForDevice` false returns once the read-back is enqueued:
// the output is complete after the device's finish(); images stored
// bottom-up are always waited for. `resident` hands over images a GPU host
// keeps on the device between frames: nothing is uploaded or read back (the
// device images of `openCL` for the clips' images; waitForDevice still
// waits for the queue).
struct RenderArgs {
    double time = 0.0;
    OfxRectI window{0, 0, 0, 0};
    OfxPointD scale{1.0, 1.0};
    std::string field = kOfxImageFieldNone;
    std::optional<int> metalEnabled{};          // "OfxImageEffectPropMetalEnabled"
    std::optional<void*> metalCommandQueue{};   // "OfxImageEffectPropMetalCommandQueue"
    std::optional<int> openCLEnabled{};         // "OfxImageEffectPropOpenCLEnabled"
    std::optional<void*> openCLCommandQueue{};  // "OfxImageEffectPropOpenCLCommandQueue"
    const OpenCLDevice* openCL = nullptr;
    const DeviceImages* resident = nullptr;
    bool waitForDevice = true;
    PropertyEdit editInArgs{};
};

// "OfxImageEffectActionIsIdentity". In-arguments: time, field, render window
// and render scale. The out-arguments start as "OfxPropName" = "" and
// "OfxPropTime" = time, as hosts give them.
struct IdentityArgs {
    double time = 0.0;
    OfxRectI window{0, 0, 0, 0};
    OfxPointD scale{1.0, 1.0};
    std::string field = kOfxImageFieldNone;
    PropertyEdit editInArgs{};
};

struct IdentityResult {
    OfxStatus status = kOfxStatFailed;
    std::string clip;   // "OfxPropName" of the out-arguments; "" when absent
    double time = 0.0;  // "OfxPropTime" of the out-arguments; NaN when absent
    PropertySet outArgs{};
};

// "OfxImageEffectActionGetClipPreferences": no in-arguments; the
// out-arguments start empty (unless edited) and collect whatever the
// plug-in sets.
struct ClipPreferencesArgs {
    PropertyEdit editOutArgs{};
};

struct ClipPreferencesResult {
    OfxStatus status = kOfxStatFailed;
    PropertySet outArgs{};
};

// "OfxActionInstanceChanged". In-arguments: "OfxPropType" (type),
// "OfxPropName" (the param or clip), "OfxPropChangeReason", "OfxPropTime"
// and "OfxImageEffectPropRenderScale".
struct InstanceChangedArgs {
    std::string type = kOfxTypeParameter;
    std::string reason = kOfxChangeUserEdited;
    double time = 0.0;
    OfxPointD scale{1.0, 1.0};
    PropertyEdit editInArgs{};
};

}  // namespace ofxhost

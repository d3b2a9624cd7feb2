// The action a host thread is running, so suite calls made from inside it
// can answer in its terms: images carry the render scale being rendered
// (and, on the OpenCL road, their device buffers), paramGetValue answers at
// the action's time. Calls from threads of the
// plug-in's own see no action and fall back to scale 1 and the constant value.
#pragma once

#include "openfx/ofx_api.h"

namespace ofxhost {

class DeviceImages;

struct ActionContext {
    const void* effect = nullptr;  // the Effect the action runs on
    double time = 0.0;
    OfxPointD scale{1.0, 1.0};
    // On the OpenCL road, the buffers that stand for the clips' images.
    const DeviceImages* deviceImages = nullptr;
};

// Makes `context` the current action of this thread for the scope's lifetime.
class ActionScope {
public:
    explicit ActionScope(const ActionContext& context) noexcept;
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

    // The innermost action running on this thread, or null.
    static const ActionContext* current() noexcept;

private:
    const ActionContext* previous_;
};

}  // namespace ofxhost

/*
 * Keeps a per-thread stack of running actions, linked through the scopes themselves, so leaving a
 * nested action brings back the outer one.
 */
#include "host/action_context.h"

namespace ofxhost {

namespace {
thread_local const ActionContext* tCurrentAction = nullptr;
}  // namespace

ActionScope::ActionScope(const ActionContext& context) noexcept : previous_(tCurrentAction)
{
    tCurrentAction = &context;
}

ActionScope::~ActionScope()
{
    tCurrentAction = previous_;
}

const ActionContext* ActionScope::current() noexcept
{
    return tCurrentAction;
}

}  // namespace ofxhost

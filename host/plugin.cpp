/*
 * Takes one plug-in through its life by sending actions to its entry point, and keeps the
 * descriptors those actions fill in. The usual order is setHost, load, describe,
 * describeInContext, createInstance; the last throws if its context has not been described.
 * Everything lives in a PluginState that is shared with the instances created here.
 */
#include "host/plugin.h"

#include "host/host.h"
#include "host/plugin_state.h"

#include <cstring>
#include <stdexcept>

namespace ofxhost {

namespace {

// Refuses a record before any of its functions is called. The API name is tested first because a
// version number only has meaning within its API.
void checkRecord(const OfxPlugin& record)
{
    const std::string id = record.pluginIdentifier ? record.pluginIdentifier : "(no identifier)";
    if (!record.pluginApi || std::strcmp(record.pluginApi, kOfxImageEffectPluginApi) != 0) {
        throw BundleError(id + ": not an image-effect plug-in (API " +
                          (record.pluginApi ? record.pluginApi : "null") + ")");
    }
    if (record.apiVersion != kOfxImageEffectPluginApiVersion) {
        throw BundleError(id + ": unsupported API version " + std::to_string(record.apiVersion));
    }
    if (!record.mainEntry) throw BundleError(id + ": no main entry");
}

}  // namespace

Plugin::Plugin(Host& host, OfxPlugin& record, std::shared_ptr<Bundle> bundle)
    : state_(std::make_shared<detail::PluginState>())
{
    checkRecord(record);
    state_->bundle = std::move(bundle);
    // The host and the record are held by plain pointer, so both must outlive the state.
    state_->host = &host;
    state_->record = &record;
    state_->descriptor = Effect::makeDescriptor(&host.control());
}

const OfxPlugin& Plugin::record() const noexcept
{
    return *state_->record;
}

std::string Plugin::identifier() const
{
    return state_->record->pluginIdentifier ? state_->record->pluginIdentifier : "";
}

Host& Plugin::host() const noexcept
{
    return *state_->host;
}

void Plugin::setHost()
{
    setHost(state_->host->ofxHost());
}

void Plugin::setHost(OfxHost* host)
{
    if (state_->record->setHost) state_->record->setHost(host);
}

OfxStatus Plugin::load()
{
    const OfxStatus status = state_->call(kOfxActionLoad, nullptr, nullptr, nullptr);
    state_->loaded.store(status == kOfxStatOK);
    return status;
}

OfxStatus Plugin::unload()
{
    // Cleared before the action, so loaded() is already false while the plug-in unloads and stays
    // so whatever it answers.
    state_->loaded.store(false);
    return state_->call(kOfxActionUnload, nullptr, nullptr, nullptr);
}

bool Plugin::loaded() const noexcept
{
    return state_->loaded.load();
}

OfxStatus Plugin::describe()
{
    return state_->call(kOfxActionDescribe, state_->descriptor->handle(), nullptr, nullptr);
}

OfxStatus Plugin::describeInContext(std::string_view context, const PropertyEdit& editInArgs)
{
    auto cd = Effect::makeContextDescriptor(*state_->descriptor, context);
    Effect* described = cd.get();
    // Describing a context again keeps the older descriptor, so references to it stay valid, while
    // the lookup moves to the new one. Both are updated before the action runs and whatever its
    // status.
    state_->contextDescriptors.push_back(std::move(cd));
    state_->latestContext.insert_or_assign(std::string(context), described);
    PropertySet in(&state_->host->control());
    in.setString(kOfxImageEffectPropContext, context);
    // Runs after the context is set, so the caller can override or remove it.
    if (editInArgs) editInArgs(in);
    return state_->call(kOfxImageEffectActionDescribeInContext, described->handle(), in.handle(), nullptr);
}

Effect& Plugin::descriptor() const noexcept
{
    return *state_->descriptor;
}

Effect& Plugin::contextDescriptor(std::string_view context) const
{
    auto it = state_->latestContext.find(context);
    if (it == state_->latestContext.end()) throw std::out_of_range("context " + std::string(context) + " not described");
    return *it->second;
}

PluginInstance Plugin::createInstance(std::string_view context, const PropertyEdit& editProperties)
{
    auto it = state_->latestContext.find(context);
    if (it == state_->latestContext.end()) {
        throw std::logic_error("createInstance before describeInContext(" + std::string(context) + ")");
    }
    auto effect = Effect::makeInstance(*it->second);
    // Applied before the action, so the plug-in sees the edited properties while it creates the
    // instance.
    if (editProperties) editProperties(effect->properties());
    const OfxStatus status = state_->call(kOfxActionCreateInstance, effect->handle(), nullptr, nullptr);
    // A failed creation does not throw; the caller learns of it from the status carried by the
    // instance.
    return PluginInstance(state_, std::move(effect), status);
}

OfxStatus Plugin::action(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                         OfxPropertySetHandle outArgs) const
{
    return state_->call(action, handle, inArgs, outArgs);
}

}  // namespace ofxhost

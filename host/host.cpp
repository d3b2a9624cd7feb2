/*
 * Answers a plug-in's suite requests and ties plug-ins to the host record. A request arrives with
 * only a property-set handle, and the control pointer kept in that set leads back to the right
 * host, so several hosts can share one C callback. Omitted suites, failure rules and call counts
 * all live in that control object, and the image registry uses its address to tell one host's
 * images from another's.
 */
#include "host/host.h"

#include "host/image_registry.h"
#include "host/suites.h"

#include <cstring>
#include <stdexcept>

namespace ofxhost {

namespace {

// The plug-in calls this through a C function pointer, so no exception may leave it; a throw
// during the omission lookup becomes a null answer.
const void* fetchSuiteEntry(OfxPropertySetHandle host, const char* name, int version)
{
    PropertySet* props = PropertySet::fromHandle(host);
    if (!props || !props->control() || !name || version != 1) return nullptr;
    try {
        // Looked up on each request, so omitting a suite affects later fetches but cannot take
        // back a pointer already handed out.
        if (props->control()->suiteOmitted(name)) return nullptr;
    } catch (...) {
        return nullptr;
    }
    if (std::strcmp(name, kOfxPropertySuite) == 0) return &propertySuite();
    if (std::strcmp(name, kOfxParameterSuite) == 0) return &parameterSuite();
    if (std::strcmp(name, kOfxImageEffectSuite) == 0) return &imageEffectSuite();
    return nullptr;
}

// Turns an unknown name into an exception, so a misspelt one cannot pass as a function with no
// calls.
SuiteFunction functionNamed(std::string_view name)
{
    const auto fn = suiteFunctionByName(name);
    if (!fn) throw std::invalid_argument("no suite function " + std::string(name));
    return *fn;
}

}  // namespace

// record_ takes its handle from props_, which must therefore be constructed first; the declaration
// order in the class ensures that. Both hold addresses inside this object, which is why a host
// cannot move.
Host::Host(HostOptions options) : props_(&control_), record_{props_.handle(), &fetchSuiteEntry}
{
    props_.setString(kOfxPropType, kOfxTypeImageEffectHost);
    props_.setString(kOfxPropName, options.name);
    props_.setString(kOfxPropLabel, options.label);
    props_.setInts(kOfxPropAPIVersion, {1, 4});
    props_.setInts(kOfxPropVersion, {1, 0, 0});
    props_.setString(kOfxPropVersionLabel, "1.0");
    props_.setInt(kOfxImageEffectHostPropIsBackground, 1);
    props_.setInt(kOfxImageEffectPropSupportsTiles, 1);
    props_.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
    props_.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
    props_.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, 1);
    props_.setStrings(kOfxImageEffectPropSupportedComponents,
                      {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha});
    props_.setStrings(kOfxImageEffectPropSupportedContexts,
                      {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    props_.setStrings(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat});
    for (std::string& suite : options.omittedSuites) control_.omitSuite(std::move(suite));
}

Host::~Host()
{
    // Runs while control_ still exists, because images left in the registry would go on pointing
    // to it.
    image_registry::dropAll(&control_);
}

Plugin Host::loadPlugin(const std::filesystem::path& path, int index)
{
    auto bundle = std::make_shared<Bundle>(path);
    const int count = bundle->pluginCount();
    const std::string where = bundle->binary().string();
    // With a count of 2, indices 0 and 1 pass.
    if (index < 0 || index >= count) {
        throw BundleError(where + ": no plug-in " + std::to_string(index) + " (it has " + std::to_string(count) + ")");
    }
    OfxPlugin* record = bundle->plugin(index);
    if (!record) throw BundleError(where + ": OfxGetPlugin(" + std::to_string(index) + ") returned null");
    Plugin plugin(*this, *record, std::move(bundle));
    plugin.setHost();
    return plugin;
}

Plugin Host::usePlugin(OfxPlugin& record)
{
    Plugin plugin(*this, record);
    plugin.setHost();
    return plugin;
}

void Host::omitSuite(std::string_view suite)
{
    control_.omitSuite(std::string(suite));
}

void Host::restoreSuite(std::string_view suite)
{
    control_.restoreSuite(suite);
}

void Host::failFunction(std::string_view function, FailRule rule)
{
    control_.fail(functionNamed(function), rule);
}

void Host::clearFailures()
{
    control_.clearFailures();
}

std::uint64_t Host::callCount(std::string_view function) const
{
    return control_.calls(functionNamed(function));
}

void Host::resetCallCounts()
{
    control_.resetCalls();
}

std::size_t Host::liveImages() const
{
    return image_registry::liveCount(&control_);
}

}  // namespace ofxhost

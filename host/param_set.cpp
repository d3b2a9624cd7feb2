/*
 * Holds the parameters in definition order: a descriptor set grows through suiteDefine(), and an
 * instance set clones that list once, in its constructor. Each Param has its own allocation and is
 * not removed while the set lives, so pointers and property handles stay valid as the vector
 * grows.
 */
#include "host/param_set.h"

#include <mutex>
#include <stdexcept>

namespace ofxhost {

ParamSet::ParamSet(SuiteControl* control)
    : HandleTag(kHandleKind), control_(control), descriptor_(true), props_(control)
{
}

ParamSet::ParamSet(SuiteControl* control, const ParamSet& descriptor)
    : HandleTag(kHandleKind), control_(control), descriptor_(false), props_(control)
{
    // Locks the descriptor, where a definition could still be adding params; the set under
    // construction is not yet shared.
    std::shared_lock lock(descriptor.mu_);
    props_ = descriptor.props_;
    params_.reserve(descriptor.params_.size());
    for (const auto& p : descriptor.params_) params_.push_back(std::make_unique<Param>(control, *p));
}

Param* ParamSet::find(std::string_view name) const noexcept
{
    std::shared_lock lock(mu_);
    for (const auto& p : params_) {
        if (p->name() == name) return p.get();
    }
    return nullptr;
}

Param& ParamSet::param(std::string_view name) const
{
    Param* p = find(name);
    if (!p) throw std::out_of_range("no parameter " + std::string(name));
    return *p;
}

std::vector<std::string> ParamSet::names() const
{
    std::shared_lock lock(mu_);
    std::vector<std::string> result;
    result.reserve(params_.size());
    for (const auto& p : params_) result.push_back(p->name());
    return result;
}

OfxStatus ParamSet::suiteDefine(const char* type, const char* name, OfxPropertySetHandle* props)
{
    if (!descriptor_) return kOfxStatErrBadHandle;
    if (!type || !name) return kOfxStatErrValue;
    if (!Param::knownType(type)) return kOfxStatErrUnknown;
    // The search and the insertion share one exclusive lock, so two threads cannot both add a
    // name. Calling find() here would deadlock, as it locks the same non-recursive mutex.
    std::unique_lock lock(mu_);
    for (const auto& p : params_) {
        if (p->name() != name) continue;
        if (props && p->type() == type) *props = p->properties().handle();
        return kOfxStatErrExists;
    }
    params_.push_back(std::make_unique<Param>(control_, type, name));
    if (props) *props = params_.back()->properties().handle();
    return kOfxStatOK;
}

}  // namespace ofxhost
